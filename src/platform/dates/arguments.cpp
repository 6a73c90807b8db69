#include "platform/dates/arguments.h"

#include <nanobind/nanobind.h>

#include <string>

#include "platform/dates/errors.h"

namespace tamblix::dates {

void read_arguments(const char *function, std::initializer_list<const char *> names,
                    size_t required, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                    PyObject **values) {
  const size_t count = names.size();
  const std::string prefix = std::string(function) + "() ";
  if (static_cast<size_t>(nargs) > count)
    raise(PyExc_TypeError, prefix + "takes at most " + std::to_string(count) +
                               " positional arguments (" + std::to_string(nargs) + " given)");
  for (size_t i = 0; i < count; ++i)
    values[i] = i < static_cast<size_t>(nargs) ? args[i] : nullptr;
  const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject *key = PyTuple_GET_ITEM(kwnames, k);
    size_t index = 0;
    for (const char *name : names) {
      if (PyUnicode_CompareWithASCIIString(key, name) == 0) break;
      ++index;
    }
    const std::string key_text = PyUnicode_AsUTF8(key);
    if (index == count)
      raise(PyExc_TypeError, prefix + "got an unexpected keyword argument '" + key_text + "'");
    if (values[index])
      raise(PyExc_TypeError, prefix + "got multiple values for argument '" + key_text + "'");
    values[index] = args[nargs + k];
  }
  size_t index = 0;
  for (const char *name : names) {
    if (index < required && !values[index])
      raise(PyExc_TypeError,
            prefix + "missing required argument '" + std::string(name) + "'");
    ++index;
  }
}

std::int64_t bounded_integer(PyObject *value, std::int64_t limit) {
  nanobind::object index = nanobind::steal(PyNumber_Index(value));
  if (!index.is_valid()) throw nanobind::python_error();
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (number == -1 && PyErr_Occurred()) throw nanobind::python_error();
  if (overflow > 0 || number > limit) return limit;
  if (overflow < 0 || number < -limit) return -limit;
  return number;
}

bool truth(PyObject *value) {
  if (!value) return false;
  const int result = PyObject_IsTrue(value);
  if (result < 0) throw nanobind::python_error();
  return result == 1;
}

} // namespace tamblix::dates
