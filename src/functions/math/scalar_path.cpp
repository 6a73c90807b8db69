/*
 * Reads a lone host or NumPy number into a Number, builds the NumPy float64 and int64 scalars the
 * native paths return, and gives exact powers of ten for scaling.
 */
#include "functions/math/scalar_path.h"

#include <cmath>

#include "common/numpy.h"
#include "common/python_calls.h"

namespace tamblix::functions::math {

bool read_number(nb::handle value, Number &number) {
  PyObject *v = value.ptr();
  PyTypeObject *type = Py_TYPE(v);
  // Types are compared exactly, so subclasses of float or int are declined.
  if (type == &PyFloat_Type) {
    number = {false, PyFloat_AS_DOUBLE(v), 0};
    return true;
  }
  if (type == &PyDoubleArrType_Type) {
    number = {false, PyArrayScalar_VAL(v, Double), 0};
    return true;
  }
  long long integer;
  if (type == &PyLong_Type) {
    int overflow = 0;
    integer = PyLong_AsLongLongAndOverflow(v, &overflow);
    // An int beyond 64 bits declines rather than raising.
    if (overflow) return false;
    if (integer == -1 && PyErr_Occurred()) throw nb::python_error();
  } else if (type == &PyLongArrType_Type && sizeof(npy_long) == sizeof(long long)) {
    integer = PyArrayScalar_VAL(v, Long);
  } else {
    return false;
  }
  number = {true, static_cast<double>(integer), integer};
  return true;
}

nb::object float64_or_none(double value) {
  // NaN becomes none, while infinities stay as float64 scalars.
  if (std::isnan(value)) return nb::none();
  nb::object scalar = checked(PyArrayScalar_New(Double));
  PyArrayScalar_ASSIGN(scalar.ptr(), Double, value);
  return scalar;
}

nb::object int64_scalar(long long value) {
  nb::object scalar = checked(PyArrayScalar_New(Long));
  PyArrayScalar_ASSIGN(scalar.ptr(), Long, static_cast<npy_long>(value));
  return scalar;
}

bool exact_power_of_ten(long long exponent, double &power) {
  // Each step multiplies exactly; for example, exponent 3 gives 1.0·10·10·10 = 1000.0.
  if (exponent < 0 || exponent > 22) return false;
  double p = 1.0;
  for (long long i = 0; i < exponent; ++i)
    p *= 10.0;
  power = p;
  return true;
}

} // namespace tamblix::functions::math
