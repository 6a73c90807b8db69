/*
 * Converts values into host ints, floats, strings and numbers, unwrapping NumPy scalars and
 * zero-dimensional arrays before the conversion.
 */
#include "framework/host_conversions.h"

#include <limits>

#include "common/printed_copy.h"
#include "common/numpy.h"
#include "common/python_calls.h"

namespace tamblix::framework {

nb::object host_int(nb::handle value) {
  // An exact int is returned as is; a subclass or any other value goes through the host's int().
  if (PyLong_CheckExact(value.ptr())) return nb::borrow(value);
  return checked(PyNumber_Long(value.ptr()));
}

std::int64_t clamped_int64(nb::handle host_integer) {
  int overflow = 0;
  // For example, 2**70 sets overflow to 1 and gives the int64 maximum, and -2**70 gives the
  // minimum.
  const long long v = PyLong_AsLongLongAndOverflow(host_integer.ptr(), &overflow);
  // -1 is also a valid result, so only a pending error marks a failure.
  if (v == -1 && PyErr_Occurred()) throw nb::python_error();
  if (overflow > 0) return std::numeric_limits<std::int64_t>::max();
  if (overflow < 0) return std::numeric_limits<std::int64_t>::min();
  return v;
}

nb::object host_float(nb::handle value) {
  return checked(PyNumber_Float(value.ptr()));
}

namespace {

// The host number of a NumPy number scalar; an empty object for anything else.
nb::object host_number_of_scalar(PyObject *v) {
  if (PyArray_IsScalar(v, Bool)) return nb::bool_(PyArrayScalar_VAL(v, Bool) != 0);
  if (PyArray_IsScalar(v, Integer)) return checked(PyNumber_Index(v));
  if (PyArray_IsScalar(v, Floating)) return checked(PyNumber_Float(v));
  return {};
}

} // namespace

nb::object host_number(nb::handle value) {
  PyObject *v = value.ptr();
  nb::object entry;
  // A zero-dimensional array is read as its scalar first: np.array(2.5) becomes a float64 scalar
  // and then 2.5.
  if (PyArray_Check(v) && PyArray_NDIM(reinterpret_cast<PyArrayObject *>(v)) == 0) {
    auto *arr = reinterpret_cast<PyArrayObject *>(v);
    entry = checked(PyArray_ToScalar(PyArray_DATA(arr), arr));
    v = entry.ptr();
  }
  nb::object number = host_number_of_scalar(v);
  // A value that is not a number scalar comes back as the original value, not as the unwrapped
  // entry: a zero-dimensional string array is returned as the array itself.
  return number.is_valid() ? number : nb::borrow(value);
}

nb::object host_str(nb::handle value) {
  return checked(PyObject_Str(held_to_print(value).ptr()));
}

} // namespace tamblix::framework
