// cast_float and drop_nan: reading values as finite numbers.
#include "functions/math/cast.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/array_layout.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "framework/coercion.h"
#include "framework/families.h"
#include "functions/math/aggregate_support.h"
#include "functions/math/clean_vectors.h"
#include "functions/math/math_support.h"

namespace tamblix::functions::math {

// Booleans come back as booleans: the cast hands numbers back as they are.
nb::object cast_float(nb::handle value, nb::handle default_value) {
  nb::object clean = clean_cast(value);
  if (clean.is_valid()) return clean;
  nb::object array = framework::numpy_function("array");
  return framework::float_vectorize(framework::call_with(array), Py_True, default_value, value,
                                    framework::Booleans::kept);
}

namespace {

// out[i] = in[i] where it is finite, else `replacement`; `in` in the machine's
// byte order or the other.
template <bool Swapped>
void replaced(const std::uint64_t *in, double *out, npy_intp n, double replacement) {
  for (npy_intp i = 0; i < n; ++i) {
    const std::uint64_t bits = Swapped ? __builtin_bswap64(in[i]) : in[i];
    double x;
    std::memcpy(&x, &bits, sizeof x);
    out[i] = std::isfinite(x) ? x : replacement;
  }
}

// A new float64 array: `value`, a float64 vector in either byte order, with
// every non-finite entry replaced, as cast_float gives it.  One changed by
// another thread during the allocation goes the general way.
nb::object finite_copy(nb::handle value, nb::handle default_value, bool swapped) {
  const double replacement = PyFloat_AsDouble(default_value.ptr());
  if (replacement == -1.0 && PyErr_Occurred()) throw nb::python_error();
  auto *source = reinterpret_cast<PyArrayObject *>(value.ptr());
  const ArrayLayout layout(source);
  npy_intp n = layout.extent(0);
  nb::object copy = checked(PyArray_SimpleNew(1, &n, NPY_FLOAT64));
  if (!layout.holds(source)) return cast_float(value, default_value);
  const auto *in = reinterpret_cast<const std::uint64_t *>(layout.data());
  auto *out = static_cast<double *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(copy.ptr())));
  (swapped ? replaced<true> : replaced<false>)(in, out, n, replacement);
  return copy;
}

} // namespace

// A vector in the other byte order reads as the general cast gives it:
// integers and finite floats as they are (the cast's copy keeps the byte
// order), floats with entries to replace as a new native vector.
nb::object cast_float_to_read(nb::handle value, nb::handle default_value) {
  PyObject *v = value.ptr();
  bool swapped = false;
  if (!plain_vector_of(v, NPY_FLOAT64)) {
    if (plain_vector_of(v, NPY_INT64) || plain_vector_of(v, NPY_BOOL) ||
        swapped_vector_of(v, NPY_INT64))
      return nb::borrow(value);
    swapped = swapped_vector_of(v, NPY_FLOAT64);
    if (!swapped) return cast_float(value, default_value);
  }
  auto *arr = reinterpret_cast<PyArrayObject *>(v);
  const auto *data = static_cast<const double *>(PyArray_DATA(arr));
  const npy_intp n = PyArray_DIM(arr, 0);
  if (swapped ? all_finite_swapped(data, n) : all_finite(data, n)) return nb::borrow(value);
  return finite_copy(value, default_value, swapped);
}

namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

nb::object cast_float_body(Arguments args) {
  return cast_float(args[0], args[1]);
}

// Indexing the cast value by its finiteness mask keeps the finite entries; a
// scalar gives an array of one entry or an empty one.
nb::object drop_nan_body(Arguments args) {
  nb::object finite = finite_entries(args[0]);
  if (finite.is_valid()) return finite;
  nb::object cast = cast_float(args[0], nan_object());
  nb::object mask = framework::numpy_function("isfinite")(cast);
  return checked(PyObject_GetItem(cast.ptr(), mask.ptr()));
}

const framework::FunctionDescriptor CAST_FUNCTIONS[] = {
    {"cast_float",
     {{"value"}, {"default", Default::none()}},
     Apply::whole_value,
     cast_float_body,
     "Casts the given value to a float."},
    {"drop_nan",
     {{"value"}},
     Apply::whole_value,
     drop_nan_body,
     "Drops NaN values from the input array."},
};

TAMBLIX_FORMULA_FAMILY(math, CAST_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
