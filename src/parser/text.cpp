#include "parser/text.h"
#include "common/python_calls.h"

namespace tamblix::parser {

std::string utf8_of(nb::handle text) {
  if (!PyUnicode_Check(text.ptr())) throw nb::type_error("a formula must be a str");
  Py_ssize_t size = 0;
  if (const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size)) return std::string(data, size);
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw nb::python_error();
  PyErr_Clear();
  nb::object bytes = checked(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
  return std::string(PyBytes_AS_STRING(bytes.ptr()), PyBytes_GET_SIZE(bytes.ptr()));
}

Utf8Text::Utf8Text(nb::handle text) {
  Py_ssize_t size = 0;
  const char *data =
      PyUnicode_Check(text.ptr()) ? PyUnicode_AsUTF8AndSize(text.ptr(), &size) : nullptr;
  if (data) {
    view_ = std::string_view(data, static_cast<std::size_t>(size));
    return;
  }
  if (PyErr_Occurred()) PyErr_Clear(); // lone surrogates, encoded (or refused) below
  encoded_ = utf8_of(text);
  view_ = encoded_;
}

nb::str str_of(std::string_view utf8) {
  PyObject *str = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()),
                                       "surrogatepass");
  if (!str) throw nb::python_error();
  return nb::steal<nb::str>(str);
}

} // namespace tamblix::parser
