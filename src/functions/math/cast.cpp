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

namespace {

// A number the general route writes as the same float64 wherever an entry is
// replaced: a host float, or a host int within int64 (NumPy's test of the
// default reads a wider one as an object, and the default then makes an
// object array).
bool float_default(nb::handle default_value, double &replacement) {
  PyObject *d = default_value.ptr();
  if (PyFloat_CheckExact(d)) {
    replacement = PyFloat_AS_DOUBLE(d);
    return true;
  }
  if (!PyLong_CheckExact(d)) return false;
  int overflow = 0;
  const long long integer = PyLong_AsLongLongAndOverflow(d, &overflow);
  if (integer == -1 && PyErr_Occurred()) throw nb::python_error();
  replacement = static_cast<double>(integer);
  return overflow == 0;
}

// A float64 vector's entries that are not finite replaced natively by none
// (in an object vector of host floats) or by a number (in a native float64
// vector), as the general route replaces them; empty for any other value or
// default, and when there is nothing to replace.
nb::object replaced_natively(nb::handle value, nb::handle default_value) {
  if (default_value.is_none()) return objects_or_none(value);
  double replacement;
  return float_default(default_value, replacement) ? replaced_vector(value, replacement)
                                                   : nb::object();
}

} // namespace

// Booleans come back as booleans: the cast hands numbers back as they are.
nb::object cast_float(nb::handle value, nb::handle default_value) {
  if (nb::object clean = clean_cast(value); clean.is_valid()) return clean;
  if (nb::object replaced = replaced_natively(value, default_value); replaced.is_valid())
    return replaced;
  nb::object array = framework::numpy_function("array");
  return framework::float_vectorize(framework::call_with(array), Py_True, default_value, value,
                                    framework::Booleans::kept);
}

// A vector in the other byte order reads as the general cast gives it:
// integers and finite floats as they are (the cast's copy keeps the byte
// order), floats with entries to replace as a new native vector.
nb::object cast_float_to_read(nb::handle value, nb::handle default_value) {
  PyObject *v = value.ptr();
  if (!dense_vector_of(v, NPY_FLOAT64)) {
    if (plain_vector_of(v, NPY_INT64) || plain_vector_of(v, NPY_BOOL) ||
        swapped_vector_of(v, NPY_INT64))
      return nb::borrow(value);
    return cast_float(value, default_value);
  }
  if (finite_vector(value)) return nb::borrow(value);
  const double replacement = PyFloat_AsDouble(default_value.ptr());
  if (replacement == -1.0 && PyErr_Occurred()) throw nb::python_error();
  // One changed meanwhile (by another thread, or a signal handler at a poll)
  // goes the general way.
  nb::object copy = replaced_vector(value, replacement);
  return copy.is_valid() ? copy : cast_float(value, default_value);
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
