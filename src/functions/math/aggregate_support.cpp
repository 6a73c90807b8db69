/*
 * Helpers shared by the math family's whole-array functions: the host length, calling NumPy
 * functions by name, byte-order handling and finiteness scans of float64 vectors, and a trial
 * reduction. reduced_when_finite calls NumPy on a large dense float64 vector with float errors
 * ignored. It keeps the result only when finite_result, through all_finite, finds every number
 * finite; otherwise it returns empty. The scans and byte swaps are built as several target clones,
 * one chosen at load time.
 */
#include "functions/math/aggregate_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/float_bits.h"
#include "common/float_errors.h"
#include "common/module_names.h"
#include "common/python_calls.h"
#include "common/sliced_copy.h"
#include "framework/coercion.h"
#include "framework/modules.h"

namespace tamblix::functions::math {

Py_ssize_t host_length(nb::handle value) {
  // PyObject_Length gives -1 with an exception set when the value has no length.
  const Py_ssize_t length = PyObject_Length(value.ptr());
  if (length < 0) throw nb::python_error();
  return length;
}

nb::object call_numpy(const char *name, std::initializer_list<nb::handle> args, nb::handle kwargs) {
  nb::object function = framework::numpy_function(name);
  nb::object positional = checked(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  Py_ssize_t i = 0;
  // PyTuple_SET_ITEM steals a reference, so each argument gets a new one that the tuple then owns.
  for (nb::handle arg : args)
    PyTuple_SET_ITEM(positional.ptr(), i++, nb::borrow(arg).release().ptr());
  // An invalid handle becomes a null dict, meaning no keyword arguments.
  PyObject *kw = kwargs.is_valid() ? kwargs.ptr() : nullptr;
  return checked(PyObject_Call(function.ptr(), positional.ptr(), kw));
}

nb::object native_vector_of(nb::handle value, int type) {
  if (PyArray_CheckExact(value.ptr())) {
    auto *arr = reinterpret_cast<PyArrayObject *>(value.ptr());
    // Only an exact one-dimensional swapped array of `type` is copied; when in_native_order gives
    // nothing, the value comes back unchanged.
    if (PyArray_NDIM(arr) == 1 && PyArray_TYPE(arr) == type && PyArray_ISBYTESWAPPED(arr))
      if (nb::object native = in_native_order(value); native.is_valid()) return native;
  }
  return nb::borrow(value);
}

namespace {

// Finiteness by the exponent bits (`exponent` as they lie in memory), in
// blocks.  The baseline target does not vectorise this loop, so an AVX2 clone
// is chosen at load time where the processor has it.
__attribute__((target_clones("avx2", "default"),
               optimize("tree-vectorize", "vect-cost-model=dynamic"))) bool
all_exponents_below(const double *data, npy_intp n, std::uint64_t exponent) {
  // The early exit is checked once per block, keeping the inner loop branch-free; n = 2500 scans
  // 0–1023, 1024–2047, then 2048–2499.
  constexpr npy_intp BLOCK = 1024;
  const auto *bits = reinterpret_cast<const std::uint64_t *>(data);
  for (npy_intp start = 0; start < n; start += BLOCK) {
    const npy_intp stop = std::min(n, start + BLOCK);
    npy_intp non_finite = 0;
    for (npy_intp i = start; i < stop; ++i)
      non_finite += (bits[i] & exponent) == exponent;
    if (non_finite) return false;
  }
  return true;
}

} // namespace

bool all_finite(const double *data, npy_intp n) {
  return all_exponents_below(data, n, FLOAT64_EXPONENT);
}

bool all_finite_swapped(const double *data, npy_intp n) {
  // Swapping the mask lets the same test read swapped data without swapping each entry.
  return all_exponents_below(data, n, __builtin_bswap64(FLOAT64_EXPONENT));
}

__attribute__((target_clones("avx2", "default"),
               optimize("tree-vectorize", "vect-cost-model=dynamic"))) void
to_native_order(const double *in, double *out, npy_intp n) {
  const auto *bits = reinterpret_cast<const std::uint64_t *>(in);
  for (npy_intp i = 0; i < n; ++i) {
    const std::uint64_t native = __builtin_bswap64(bits[i]);
    std::memcpy(out + i, &native, sizeof native);
  }
}

namespace {

// Below this many entries the cast costs less than the trial's error state.
constexpr npy_intp TRIAL_LENGTH = 65536;

bool finite_result(nb::handle result) {
  PyObject *r = result.ptr();
  if (PyFloat_Check(r)) return std::isfinite(PyFloat_AS_DOUBLE(r));
  // Any result that is not a native dense float64 vector counts as not finite, so the trial
  // declines.
  if (!plain_vector_of(r, NPY_FLOAT64)) return false;
  auto *arr = reinterpret_cast<PyArrayObject *>(r);
  return all_finite(static_cast<const double *>(PyArray_DATA(arr)), PyArray_DIM(arr, 0));
}

} // namespace

nb::object reduced_when_finite(const char *numpy_name, nb::handle value) {
  if (!dense_vector_of(value.ptr(), NPY_FLOAT64)) return {};
  // Vectors shorter than 65536 entries decline.
  if (PyArray_DIM(reinterpret_cast<PyArrayObject *>(value.ptr()), 0) < TRIAL_LENGTH) return {};
  nb::object result;
  {
    // The error state lasts only for this block, so finite_result runs under the caller's
    // settings.
    FloatErrorState quiet({{"over", "ignore"}, {"invalid", "ignore"}, {"divide", "ignore"}});
    result = call_numpy(numpy_name, {value});
  }
  if (!finite_result(result)) return {};
  return result;
}

nb::object math_module_global(const char *name) {
  return framework::loaded_module(modules::MATH_FUNCTIONS).attr(name);
}

} // namespace tamblix::functions::math
