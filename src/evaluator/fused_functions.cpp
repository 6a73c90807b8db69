#include "evaluator/fused_functions.h"

#include <cfenv>
#include <cmath>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/numpy.h"
#include "common/python_calls.h"
#include "framework/descriptor.h"
#include "framework/families.h"
#include "framework/coercion.h"

#include <numpy/ufuncobject.h>

namespace tamblix::evaluator::fused {

namespace {

constexpr MathFunction FUNCTIONS[] = {
    {"sqrt", Form::kernel, "sqrt", Op::sqrt, 1},
    {"abs", Form::kernel, "fabs", Op::abs, 1},
    {"square", Form::kernel, "square", Op::square, 1},
    {"exp", Form::loop, "exp", Op::numpy_unary, 1},
    {"log", Form::loop, "log", Op::numpy_unary, 1},
    {"log2", Form::loop, "log2", Op::numpy_unary, 1},
    {"log10", Form::loop, "log10", Op::numpy_unary, 1},
    {"cbrt", Form::loop, "cbrt", Op::numpy_unary, 1},
    {"sign", Form::loop, "sign", Op::numpy_unary, 1},
    {"rint", Form::loop, "rint", Op::numpy_unary, 1},
    {"round", Form::round, "round", Op::rint, 2},
    {"floor", Form::scaled, "floor", Op::floor, 2},
    {"ceil", Form::scaled, "ceil", Op::ceil, 2},
    {"fix", Form::scaled, "trunc", Op::trunc, 2},
    {"clip", Form::clip, "clip", Op::numpy_ternary, 3},
    {"power", Form::power, "power", Op::numpy_binary, 2},
};

PyObject *umath() {
  static PyObject *const module = nb::module_::import_("numpy._core.umath").release().ptr();
  return module; // kept for the process
}

// The numpy names that the body of `f` looks up at every call.
bool body_numpy_names_are_original(const MathFunction &f) {
  using framework::numpy_function_is_original;
  if (!numpy_function_is_original("isnan") || !numpy_function_is_original(f.numpy_name))
    return false;
  return f.form != Form::scaled ||
         (numpy_function_is_original("multiply") && numpy_function_is_original("true_divide"));
}

} // namespace

const MathFunction *math_function_named(std::string_view name, std::size_t arguments) {
  for (const MathFunction &f : FUNCTIONS)
    if (name == f.name) return arguments >= 1 && arguments <= f.max_arguments ? &f : nullptr;
  return nullptr;
}

const MathFunction *original_math_function(nb::handle function) {
  const framework::NativeFunction *native = framework::as_native_function(function);
  if (!native) return nullptr;
  static const std::vector<const framework::FunctionDescriptor *> descriptors = [] {
    std::vector<const framework::FunctionDescriptor *> found;
    for (const MathFunction &f : FUNCTIONS)
      found.push_back(framework::registered_function("math", f.name));
    return found;
  }();
  for (std::size_t i = 0; i < std::size(FUNCTIONS); ++i)
    if (&native->descriptor() == descriptors[i])
      return body_numpy_names_are_original(FUNCTIONS[i]) ? &FUNCTIONS[i] : nullptr;
  return nullptr;
}

bool float64_loop(const char *name, NumpyLoop &loop) {
  static_assert(std::is_same_v<npy_intp, std::intptr_t>);
  static std::vector<std::pair<std::string, NumpyLoop>> found; // read and written under the GIL
  for (const auto &[known, known_loop] : found)
    if (known == name) {
      loop = known_loop;
      return loop.function != nullptr;
    }
  NumpyLoop made;
  nb::object ufunc = attribute_or_empty(umath(), name);
  nb::object add = attribute_or_empty(umath(), "add");
  if (ufunc.is_valid() && add.is_valid() && Py_IS_TYPE(ufunc.ptr(), Py_TYPE(add.ptr()))) {
    const auto *u = reinterpret_cast<const PyUFuncObject *>(ufunc.ptr());
    for (int i = 0; i < u->ntypes && !made.function; ++i) {
      const char *types = u->types + static_cast<std::size_t>(i) * u->nargs;
      bool float64 = u->nout == 1;
      for (int k = 0; k < u->nargs; ++k)
        float64 = float64 && types[k] == NPY_DOUBLE;
      if (float64) {
        made.function = u->functions[i];
        made.data = u->data ? u->data[i] : nullptr;
      }
    }
  }
  found.emplace_back(name, made);
  loop = made;
  return made.function != nullptr;
}

Op clip_like_numpy() {
  static const Op op = [] { // found under the GIL
    NumpyLoop loop;
    if (!float64_loop("clip", loop)) return Op::numpy_ternary;
    // A tie with the lower bound, then one with the upper bound.
    double values[] = {-0.0, 0.0}, lows[] = {0.0, -1.0}, highs[] = {1.0, -0.0}, out[2];
    const std::intptr_t one = 1, steps[] = {0, 0, 0, 0};
    fexcept_t flags; // the loop's comparisons may raise or clear some
    fegetexceptflag(&flags, FE_ALL_EXCEPT);
    for (int i = 0; i < 2; ++i) {
      char *args[] = {reinterpret_cast<char *>(values + i), reinterpret_cast<char *>(lows + i),
                      reinterpret_cast<char *>(highs + i), reinterpret_cast<char *>(out + i)};
      loop.function(args, &one, steps, loop.data);
    }
    fesetexceptflag(&flags, FE_ALL_EXCEPT);
    const bool value_low = std::signbit(out[0]), value_high = !std::signbit(out[1]);
    if (value_low && value_high) return Op::clip;
    if (!value_low && !value_high) return Op::clip_to_bound;
    return Op::numpy_ternary;
  }();
  return op;
}

} // namespace tamblix::evaluator::fused
