// Equality of two host texts by their characters, which runs no Python code:
// CPython keeps one representation per text (the narrowest kind that holds
// its characters), so equal texts have equal kinds and equal bytes.
#pragma once

#include <cstring>

#include <Python.h>

namespace tamblix {

// Whether two str (exact or not) hold the same characters.
inline bool same_text(PyObject *a, PyObject *b) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(a);
  if (length != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return false;
  return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b),
                     static_cast<std::size_t>(length) * PyUnicode_KIND(a)) == 0;
}

} // namespace tamblix
