// Reading host texts for identifier and code checks, whose valid forms are
// ASCII: any other character (lone surrogates included) stands as one byte
// NON_ASCII, which no check accepts, so no text fails to be read.
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include <nanobind/nanobind.h>

namespace tamblix::services {

inline constexpr char NON_ASCII = '\x80';

// The characters of `value` when it is a text (a subclass included).
inline std::optional<std::u32string> code_points(nanobind::handle value) {
  if (!PyUnicode_Check(value.ptr())) return std::nullopt;
  PyObject *text = value.ptr();
  Py_ssize_t size = PyUnicode_GET_LENGTH(text);
  int kind = PyUnicode_KIND(text);
  const void *data = PyUnicode_DATA(text);
  std::u32string out(static_cast<std::size_t>(size), U'\0');
  for (Py_ssize_t i = 0; i < size; ++i)
    out[static_cast<std::size_t>(i)] = PyUnicode_READ(kind, data, i);
  return out;
}

inline std::string ascii_of(const std::u32string &characters) {
  std::string out(characters.size(), NON_ASCII);
  for (std::size_t i = 0; i < characters.size(); ++i)
    if (characters[i] < 0x80) out[i] = static_cast<char>(characters[i]);
  return out;
}

// The text `value` with every character outside ASCII as NON_ASCII; nothing
// when `value` is not a text or has more than `max_length` characters (longer
// texts are never read).
inline std::optional<std::string> short_ascii_text(nanobind::handle value, Py_ssize_t max_length) {
  if (!PyUnicode_Check(value.ptr()) || PyUnicode_GET_LENGTH(value.ptr()) > max_length)
    return std::nullopt;
  return ascii_of(*code_points(value));
}

inline nanobind::str text_of(const std::u32string &characters) {
  PyObject *text = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, characters.data(),
                                             static_cast<Py_ssize_t>(characters.size()));
  if (!text) throw nanobind::python_error();
  return nanobind::steal<nanobind::str>(text);
}

} // namespace tamblix::services
