#include "framework/host_conversions.h"

#include <limits>

#include "common/python_calls.h"

namespace tamblix::framework {

nb::object host_int(nb::handle value) {
  if (PyLong_CheckExact(value.ptr())) return nb::borrow(value);
  return checked(PyNumber_Long(value.ptr()));
}

std::int64_t clamped_int64(nb::handle host_integer) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(host_integer.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw nb::python_error();
  if (overflow > 0) return std::numeric_limits<std::int64_t>::max();
  if (overflow < 0) return std::numeric_limits<std::int64_t>::min();
  return v;
}

nb::object host_float(nb::handle value) {
  return checked(PyNumber_Float(value.ptr()));
}

nb::object host_str(nb::handle value) {
  return checked(PyObject_Str(value.ptr()));
}

} // namespace tamblix::framework
