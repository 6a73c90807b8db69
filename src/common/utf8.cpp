/*
 * Converts between a host str and a UTF-8 std::string in both directions, using the surrogatepass
 * handler both ways so that lone surrogates are kept.
 */
#include "common/utf8.h"

#include <Python.h>

#include "common/python_calls.h"

namespace tamblix {

std::string utf8_of(nb::handle text) {
  if (!PyUnicode_Check(text.ptr())) {
    const std::string message = "expected a str, not " + std::string(Py_TYPE(text.ptr())->tp_name);
    throw nb::type_error(message.c_str());
  }
  Py_ssize_t size = 0;
  if (const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size)) return std::string(data, size);
  // The fast UTF-8 view fails on lone surrogates. Only that error falls back to an encoding with
  // surrogatepass; any other error propagates.
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw nb::python_error();
  PyErr_Clear();
  nb::object bytes = checked(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
  return std::string(PyBytes_AS_STRING(bytes.ptr()), PyBytes_GET_SIZE(bytes.ptr()));
}

nb::str str_of(std::string_view utf8) {
  PyObject *str = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()),
                                       "surrogatepass");
  if (!str) throw nb::python_error();
  return nb::steal<nb::str>(str);
}

} // namespace tamblix
