// cast_float and drop_nan: reading values as finite numbers.
#include "functions/math/cast.h"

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

// A new float64 array: `source` with every non-finite entry replaced.
nb::object finite_copy(PyArrayObject *source, double replacement) {
  const npy_intp n = PyArray_DIM(source, 0);
  nb::object copy = checked(PyArray_SimpleNew(1, &n, NPY_FLOAT64));
  const auto *in = static_cast<const double *>(PyArray_DATA(source));
  auto *out = static_cast<double *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(copy.ptr())));
  for (npy_intp i = 0; i < n; ++i)
    out[i] = std::isfinite(in[i]) ? in[i] : replacement;
  return copy;
}

} // namespace

nb::object cast_float_to_read(nb::handle value, nb::handle default_value) {
  PyObject *v = value.ptr();
  if (plain_vector_of(v, NPY_INT64) || plain_vector_of(v, NPY_BOOL)) return nb::borrow(value);
  if (!plain_vector_of(v, NPY_FLOAT64)) return cast_float(value, default_value);
  auto *arr = reinterpret_cast<PyArrayObject *>(v);
  const auto *data = static_cast<const double *>(PyArray_DATA(arr));
  const npy_intp n = PyArray_DIM(arr, 0);
  if (all_finite(data, n)) return nb::borrow(value);
  const double replacement = PyFloat_AsDouble(default_value.ptr());
  if (replacement == -1.0 && PyErr_Occurred()) throw nb::python_error();
  return finite_copy(arr, replacement);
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
