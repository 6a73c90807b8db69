/*
 * Gives the UTF-8 bytes of a Python str, read in place from the str when it can be encoded
 * strictly, and otherwise encoded by utf8_of into an owned copy.
 */
#include "parser/text.h"
#include "common/python_calls.h"

namespace tamblix::parser {

Utf8Text::Utf8Text(nb::handle text) {
  if (!PyUnicode_Check(text.ptr())) throw nb::type_error("a formula must be a str");
  Py_ssize_t size = 0;
  if (const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size)) {
    view_ = std::string_view(data, static_cast<std::size_t>(size));
    return;
  }
  PyErr_Clear(); // lone surrogates, encoded below
  encoded_ = utf8_of(text);
  view_ = encoded_;
}

} // namespace tamblix::parser
