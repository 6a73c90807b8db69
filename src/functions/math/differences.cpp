// diff, ma and return: each entry against its neighbours, with invalid entries
// counted as 0.0.
#include <algorithm>
#include <cstring>

#include "common/array_layout.h"
#include "common/limits.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "common/sliced_pass.h"
#include "framework/descriptor.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "functions/math/aggregate_support.h"
#include "functions/math/cast.h"

namespace tamblix::functions::math {
namespace {

using framework::Apply;
using framework::Arguments;

nb::object counted_as_zero(nb::handle value) {
  return cast_float_to_read(value, nb::float_(0.0));
}

Py_ssize_t entry_count(nb::handle cast) {
  if (!PyArray_Check(cast.ptr())) return 1; // a scalar counts as one entry
  return PyArray_SIZE(reinterpret_cast<PyArrayObject *>(cast.ptr()));
}

nb::object empty_float_array() {
  return call_numpy("empty", {nb::int_(0)});
}

// out[i] = later[i] - earlier[i], as NumPy's subtract rounds it; false when a
// difference is not finite (the caller then takes NumPy's path, which gives
// the same numbers and NumPy's warnings).  An AVX2 clone where available.
__attribute__((target_clones("avx2", "default"),
               optimize("tree-vectorize", "vect-cost-model=dynamic"))) bool
finite_differences(const double *later, const double *earlier, double *out, npy_intp n) {
  constexpr npy_intp BLOCK = 1024; // checked while still in the first-level cache
  for (npy_intp start = 0; start < n; start += BLOCK) {
    const npy_intp count = std::min(BLOCK, n - start);
    for (npy_intp i = start; i < start + count; ++i)
      out[i] = later[i] - earlier[i];
    if (!all_finite(out + start, count)) return false;
  }
  return true;
}

double *float64_data(nb::object &vector) {
  return static_cast<double *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(vector.ptr())));
}

nb::object float64_vector(npy_intp n) {
  return checked(PyArray_EMPTY(1, &n, NPY_FLOAT64, 0));
}

// finite_differences of n + 1 doubles stored in the other byte order, read
// into the machine's order a block at a time (the differences are the same
// numbers: NumPy also subtracts them in the machine's order).
bool finite_swapped_differences(const double *x, double *out, npy_intp n) {
  constexpr npy_intp BLOCK = 1024;
  double native[BLOCK + 1];
  for (npy_intp start = 0; start < n; start += BLOCK) {
    const npy_intp count = std::min(BLOCK, n - start);
    to_native_order(x + start, native, count + 1);
    if (!finite_differences(native + 1, native, out + start, count)) return false;
  }
  return true;
}

// Every difference of a float64 vector (in either byte order) with finite
// differences, in one native pass a slice at a time: then every entry taking
// part was finite, and the cast changes nothing.
nb::object finite_diff(nb::handle value) {
  PyObject *v = value.ptr();
  if (!dense_vector_of(v, NPY_FLOAT64)) return {};
  auto *array = reinterpret_cast<PyArrayObject *>(v);
  const bool swapped = PyArray_ISBYTESWAPPED(array);
  const ArrayLayout layout(array);
  const auto *x = reinterpret_cast<const double *>(layout.data());
  const npy_intp n = layout.extent(0);
  if (n < 2) return {};
  nb::object out = float64_vector(n - 1);
  double *differences = float64_data(out);
  // Each slice of the entries gives the differences at its places.
  const bool finite =
      passed_in_slices(array, layout, WORD_SLICE, [&](npy_intp start, npy_intp stop) {
        const npy_intp count = std::min(stop, n - 1) - start;
        return swapped ? finite_swapped_differences(x + start, differences + start, count)
                       : finite_differences(x + start + 1, x + start, differences + start, count);
      });
  return finite ? out : nb::object();
}

nb::object diff_body(Arguments args) {
  if (nb::object clean = finite_diff(args[0]); clean.is_valid()) return clean;
  return call_numpy("diff", {counted_as_zero(args[0])});
}

// Sums of `window` neighbours by convolution with ones, over the true window.
// A window longer than the array has no full window: no averages at all
// (NumPy's convolve would swap its operands and average windows that do not
// exist).  Zero, negative windows and empty arrays are NumPy's to refuse.
nb::object ma_body(Arguments args) {
  nb::object cast = counted_as_zero(args[0]);
  nb::object window = framework::host_int(args[1]);
  int overflow = 0;
  const long long length = PyLong_AsLongLongAndOverflow(window.ptr(), &overflow);
  if (length == -1 && PyErr_Occurred()) throw nb::python_error();
  const Py_ssize_t entries = entry_count(cast);
  const bool longer = overflow > 0 || (overflow == 0 && length > entries);
  if (entries > 0 && longer) return empty_float_array();
  if (overflow == 0 && length > 0) check_value_size(length);
  nb::object kernel = call_numpy("ones", {window});
  nb::object sums = call_numpy("convolve", {cast, kernel, nb::str("valid")});
  return checked(PyNumber_TrueDivide(sums.ptr(), window.ptr()));
}

// The window clamped to the array's length (either way).
Py_ssize_t clamped_window(nb::handle window, Py_ssize_t n) {
  int overflow = 0;
  long long w = PyLong_AsLongLongAndOverflow(window.ptr(), &overflow);
  if (w == -1 && PyErr_Occurred()) throw nb::python_error();
  if (overflow > 0 || w > n) return n;
  if (overflow < 0 || w < -n) return -n;
  return static_cast<Py_ssize_t>(w);
}

// The list function shift as the math module holds it now; the native one is
// computed here directly, with what its object result turned to floats holds.
bool native_shift(nb::handle shift) {
  const framework::NativeFunction *native = framework::as_native_function(shift);
  if (!native) return false;
  return std::strcmp(native->descriptor().name, "shift") == 0;
}

nb::slice span(Py_ssize_t start, Py_ssize_t stop) {
  return nb::slice(nb::int_(start), nb::int_(stop), nb::none());
}

// `cast` moved `window` places along its one axis, vacated places NaN.
nb::object shifted_as_float(nb::handle cast, nb::handle window) {
  nb::object shift = math_module_global("func_shift_");
  const bool one_axis =
      PyArray_Check(cast.ptr()) && PyArray_NDIM(reinterpret_cast<PyArrayObject *>(cast.ptr())) == 1;
  if (!one_axis || !native_shift(shift)) return shift(cast, window).attr("astype")("float");
  const Py_ssize_t n = entry_count(cast);
  const Py_ssize_t w = clamped_window(window, n);
  nb::object values = nb::borrow(cast).attr("astype")("float64");
  nb::object shifted = call_numpy("full", {nb::int_(n), nb::float_(NAN)});
  const Py_ssize_t step = static_cast<Py_ssize_t>(w < 0 ? -w : w);
  if (w >= 0)
    shifted[span(step, n)] = values[span(0, n - step)];
  else
    shifted[span(0, n - step)] = values[span(step, n)];
  return shifted;
}

// return over a float64 vector (a plain one) whose differences are all finite, in one native
// pass, while the math module's shift is the native one: zeros where an entry
// has no partner.  The value is looked at here, after the window's conversion
// (Python code, which may have reshaped or retyped it).
nb::object finite_return(nb::handle value, nb::handle window) {
  if (!native_shift(math_module_global("func_shift_")) ||
      !plain_vector_of(value.ptr(), NPY_FLOAT64))
    return {};
  auto *array = reinterpret_cast<PyArrayObject *>(value.ptr());
  const ArrayLayout layout(array);
  const npy_intp n = layout.extent(0);
  const Py_ssize_t w = clamped_window(window, n);
  const npy_intp step = w < 0 ? -w : w;
  nb::object out = float64_vector(n);
  double *unpartnered = float64_data(out) + (w >= 0 ? 0 : n - step);
  std::fill(unpartnered, unpartnered + (w == 0 ? n : step), 0.0);
  if (w == 0 || step == n) return out;
  const auto *x = reinterpret_cast<const double *>(layout.data());
  double *partnered = float64_data(out) + (w > 0 ? step : 0);
  const double *later = w > 0 ? x + step : x;
  const double *earlier = w > 0 ? x : x + step;
  // Each slice of the entries gives the differences at its places.
  const bool finite =
      passed_in_slices(array, layout, WORD_SLICE, [&](npy_intp start, npy_intp stop) {
        const npy_intp count = std::min(stop, n - step) - start;
        return count <= 0 ||
               finite_differences(later + start, earlier + start, partnered + start, count);
      });
  return finite ? out : nb::object();
}

// Each entry minus the entry `window` places earlier (later, for a negative
// window); places without a partner and non-finite differences give 0.0.
nb::object return_body(Arguments args) {
  if (host_length(args[0]) == 0) return empty_float_array();
  // The cast (which can fail) comes before the window is read; a plain float64
  // vector casts to itself, so its cast may wait for the native attempt.
  const bool plain = plain_vector_of(args[0].ptr(), NPY_FLOAT64);
  nb::object cast = plain ? nb::object() : counted_as_zero(args[0]);
  nb::object window = framework::host_int(args[1]);
  if (plain) {
    if (nb::object clean = finite_return(args[0], window); clean.is_valid()) return clean;
    cast = counted_as_zero(args[0]);
  }
  nb::object shifted = shifted_as_float(cast, window);
  nb::object result = call_numpy("subtract", {cast, shifted});
  nb::object invalid = call_numpy("logical_not", {call_numpy("isfinite", {result})});
  result[invalid] = nb::float_(0.0);
  return result;
}

const framework::FunctionDescriptor DIFFERENCE_FUNCTIONS[] = {
    {"diff",
     {{"value"}},
     Apply::whole_value,
     diff_body,
     "Calculates the differences between consecutive entries of the input array."},
    {"ma",
     {{"arr"}, {"window"}},
     Apply::whole_value,
     ma_body,
     "Calculates the moving average of the input array over the given window."},
    {"return",
     {{"arr"}, {"window"}},
     Apply::whole_value,
     return_body,
     "Calculates each entry minus the entry the given window of places earlier."},
};

TAMBLIX_FORMULA_FAMILY(math, DIFFERENCE_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
