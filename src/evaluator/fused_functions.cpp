/*
 * Describes each function a fused program can compute, and finds NumPy's float64 inner loops for
 * them. function_named matches a call by name and argument count while the tree is classified.
 * original_function matches a function-table entry by its registered descriptor, and accepts it
 * only while the numpy names its body uses are still NumPy's own. float64_loop pulls loops out of
 * umath's ufunc objects and caches them. clip_like_numpy probes NumPy's clip loop once to pick the
 * kernel clip that breaks ties the same way.
 */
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

// Names are unique here, and original_function builds a descriptor list whose indices follow this
// table's order. round takes a value and a precision, clip one to three arguments, and where_np
// exactly three.
constexpr FusedFunction FUNCTIONS[] = {
    {"math", "sqrt", Form::kernel, "sqrt", Op::sqrt, 1, 1},
    {"math", "abs", Form::kernel, "fabs", Op::abs, 1, 1},
    {"math", "square", Form::kernel, "square", Op::square, 1, 1},
    {"math", "exp", Form::loop, "exp", Op::numpy_unary, 1, 1},
    {"math", "log", Form::loop, "log", Op::numpy_unary, 1, 1},
    {"math", "log2", Form::loop, "log2", Op::numpy_unary, 1, 1},
    {"math", "log10", Form::loop, "log10", Op::numpy_unary, 1, 1},
    {"math", "cbrt", Form::loop, "cbrt", Op::numpy_unary, 1, 1},
    {"math", "sign", Form::loop, "sign", Op::numpy_unary, 1, 1},
    {"math", "rint", Form::loop, "rint", Op::numpy_unary, 1, 1},
    {"math", "round", Form::round, "round", Op::rint, 1, 2},
    {"math", "floor", Form::scaled, "floor", Op::floor, 1, 2},
    {"math", "ceil", Form::scaled, "ceil", Op::ceil, 1, 2},
    {"math", "fix", Form::scaled, "trunc", Op::trunc, 1, 2},
    {"math", "clip", Form::clip, "clip", Op::numpy_ternary, 1, 3},
    {"math", "power", Form::power, "power", Op::numpy_binary, 1, 2},
    {"list", "where_np", Form::select, "where", Op::select, 3, 3},
};

PyObject *umath() {
  static PyObject *const module = nb::module_::import_("numpy._core.umath").release().ptr();
  return module; // kept for the process
}

// The numpy names that the body of `f` looks up at every call.
bool body_numpy_names_are_original(const FusedFunction &f) {
  using framework::numpy_function_is_original;
  if (!numpy_function_is_original(f.numpy_name)) return false;
  if (f.form == Form::select) return true; // where_np calls numpy.where alone
  // Every form but select also looks up isnan; the scaled forms also look up multiply and
  // true_divide.
  if (!numpy_function_is_original("isnan")) return false;
  return f.form != Form::scaled ||
         (numpy_function_is_original("multiply") && numpy_function_is_original("true_divide"));
}

} // namespace

const FusedFunction *function_named(std::string_view name, std::size_t arguments) {
  for (const FusedFunction &f : FUNCTIONS)
    if (name == f.name) return f.takes(arguments) ? &f : nullptr;
  return nullptr;
}

const FusedFunction *original_function(nb::handle function) {
  const framework::NativeFunction *native = framework::as_native_function(function);
  if (!native) return nullptr;
  // Built on the first call, holding one descriptor per table entry at the same index.
  static const std::vector<const framework::FunctionDescriptor *> descriptors = [] {
    std::vector<const framework::FunctionDescriptor *> found;
    for (const FusedFunction &f : FUNCTIONS)
      found.push_back(framework::registered_function(f.family, f.name));
    return found;
  }();
  // Descriptors are compared by identity, so an entry whose native function has another descriptor
  // matches nothing.
  for (std::size_t i = 0; i < std::size(FUNCTIONS); ++i)
    if (&native->descriptor() == descriptors[i])
      return body_numpy_names_are_original(FUNCTIONS[i]) ? &FUNCTIONS[i] : nullptr;
  return nullptr;
}

bool float64_loop(const char *name, NumpyLoop &loop) {
  static_assert(std::is_same_v<npy_intp, std::intptr_t>);
  // Failures are cached too, as a null function, so a name without a float64 loop is never
  // searched again.
  static std::vector<std::pair<std::string, NumpyLoop>> found; // read and written under the GIL
  for (const auto &[known, known_loop] : found)
    if (known == name) {
      loop = known_loop;
      return loop.function != nullptr;
    }
  NumpyLoop made;
  nb::object ufunc = attribute_or_empty(umath(), name);
  nb::object add = attribute_or_empty(umath(), "add");
  // Only an object of the same type as add is treated as a PyUFuncObject.
  if (ufunc.is_valid() && add.is_valid() && Py_IS_TYPE(ufunc.ptr(), Py_TYPE(add.ptr()))) {
    const auto *u = reinterpret_cast<const PyUFuncObject *>(ufunc.ptr());
    for (int i = 0; i < u->ntypes && !made.function; ++i) {
      // types holds ntypes rows of nargs type codes. A row is taken when it has one output and
      // every code is NPY_DOUBLE, and the first such row wins.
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

namespace {

// Values a probe of NumPy's clip loop gives it: vector steps of any width,
// and a rest.
constexpr std::size_t PROBED = 67;

// How many values NumPy's clip loop keeps (rather than a bound that compares
// equal) of PROBED copies of `value` between the numbers `low` and `high`,
// called as the fused program calls it.
std::size_t values_kept(const NumpyLoop &loop, double value, double low, double high) {
  double values[PROBED], out[PROBED];
  for (double &v : values)
    v = value;
  char *args[] = {reinterpret_cast<char *>(values), reinterpret_cast<char *>(&low),
                  reinterpret_cast<char *>(&high), reinterpret_cast<char *>(out)};
  // The bounds have stride 0, so every element is compared with the same two numbers, as the
  // kernel broadcasts them.
  const std::intptr_t n = PROBED, steps[] = {sizeof(double), 0, 0, sizeof(double)};
  loop.function(args, &n, steps, loop.data);
  std::size_t kept = 0;
  for (double r : out)
    kept += std::signbit(r) == std::signbit(value);
  return kept;
}

} // namespace

Op clip_like_numpy() {
  static const Op op = [] { // found under the GIL
    NumpyLoop loop;
    if (!float64_loop("clip", loop)) return Op::numpy_ternary;
    fexcept_t flags; // the loop's comparisons may raise or clear some
    fegetexceptflag(&flags, FE_ALL_EXCEPT);
    // Ties with the lower bound, then with the upper one.
    const std::size_t low = values_kept(loop, -0.0, 0.0, 1.0);
    const std::size_t high = values_kept(loop, 0.0, -1.0, -0.0);
    // The probe's comparisons leave the caller's status flags as they were.
    fesetexceptflag(&flags, FE_ALL_EXCEPT);
    // Ties kept in every element and for both bounds map to Op::clip, and ties never kept map to
    // clip_to_bound. Any mix, such as a difference between the vector steps and the rest, falls
    // back to calling NumPy's loop.
    if (low == PROBED && high == PROBED) return Op::clip;
    if (low == 0 && high == 0) return Op::clip_to_bound;
    return Op::numpy_ternary;
  }();
  return op;
}

} // namespace tamblix::evaluator::fused
