#include "common/code_points.h"

#include <algorithm>

#include "common/python_calls.h"

namespace tamblix {
namespace {

bool holds_beyond_last(const Py_UCS4 *data, std::size_t size) {
  return std::any_of(data, data + size, [](Py_UCS4 code) { return code > LAST_CHARACTER; });
}

} // namespace

void raise_beyond_last_character() {
  PyErr_SetString(PyExc_ValueError, "chr() arg not in range(0x110000)");
  throw nb::python_error();
}

nb::object text_of_code_points(const Py_UCS4 *data, std::size_t size) {
  PyObject *text =
      PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, data, static_cast<Py_ssize_t>(size));
  // The host's search for the widest code point stops at the first past
  // U+FFFF: a str of four bytes a character may hold one past the last.
  if ((!text || PyUnicode_KIND(text) == PyUnicode_4BYTE_KIND) && holds_beyond_last(data, size)) {
    Py_XDECREF(text);
    PyErr_Clear();
    raise_beyond_last_character();
  }
  return checked(text);
}

void throw_text_error(PyObject *text) {
  // Only a str of four bytes a character can hold a code point past the last.
  if (PyUnicode_Check(text) && PyUnicode_KIND(text) == PyUnicode_4BYTE_KIND &&
      PyErr_ExceptionMatches(PyExc_SystemError) &&
      holds_beyond_last(PyUnicode_4BYTE_DATA(text),
                        static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)))) {
    PyErr_Clear();
    raise_beyond_last_character();
  }
  throw nb::python_error();
}

} // namespace tamblix
