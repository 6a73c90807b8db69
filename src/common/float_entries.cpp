#include "common/float_entries.h"

#include <limits>

#include "common/float_conditions.h"
#include "common/followed_entries.h"
#include "common/python_calls.h"

namespace tamblix {

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// The host's float() of an exact int or text: CPython's own conversion, which
// runs no host code; false, with no error set, where it raises.
bool host_float_of(PyObject *entry, double &to) {
  const nb::object held = nb::borrow(entry); // an error's allocation may run other code
  if (PyLong_CheckExact(entry)) {
    to = PyLong_AsDouble(entry);
    if (to != -1.0 || !PyErr_Occurred()) return true;
  } else {
    count_work(units_of_bytes(static_cast<std::size_t>(PyUnicode_GET_LENGTH(entry))));
    if (PyObject *number = PyFloat_FromString(entry)) {
      to = PyFloat_AS_DOUBLE(number);
      Py_DECREF(number);
      return true;
    }
  }
  PyErr_Clear();
  return false;
}

} // namespace

nb::object cast_to_floats(nb::handle value) {
  nb::object cast;
  // NumPy's cast reports the floating-point conditions a conversion raises.
  const bool quiet = ran_quietly([&] {
    cast = walked_into_floats(value, [](npy_intp, PyObject *entry, double &to) {
      if (PyFloat_CheckExact(entry)) {
        to = PyFloat_AS_DOUBLE(entry);
        return true;
      }
      if (entry == Py_None) {
        to = NOT_A_NUMBER;
        return true;
      }
      if (PyBool_Check(entry)) {
        to = entry == Py_True ? 1.0 : 0.0;
        return true;
      }
      if (PyLong_CheckExact(entry) || PyUnicode_CheckExact(entry)) return host_float_of(entry, to);
      return false;
    });
    return cast.is_valid();
  });
  return quiet ? cast : nb::object();
}

} // namespace tamblix
