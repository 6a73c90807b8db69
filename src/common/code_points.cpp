#include "common/code_points.h"

#include <algorithm>
#include <cstdint>

#include "common/fresh_memory.h"
#include "common/interrupts.h"
#include "common/python_calls.h"
#include "common/trailing_nuls.h"

namespace tamblix {
namespace {

bool holds_beyond_last(const Py_UCS4 *data, std::size_t size) {
  return std::any_of(data, data + size, [](Py_UCS4 code) { return code > LAST_CHARACTER; });
}

// The bits of `n` code points, in a loop the compiler vectorises.
Py_UCS4 bits_of(const Py_UCS4 *data, std::int64_t n) {
  Py_UCS4 bits = 0;
  for (std::int64_t i = 0; i < n; ++i)
    bits |= data[i];
  return bits;
}

// `n` code points into characters of the str's kind, none wider than it.
template <class Char>
void copied(const Py_UCS4 *__restrict from, Char *__restrict to, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i)
    to[i] = static_cast<Char>(from[i]);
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

nb::object polled_text_of_code_points(const Py_UCS4 *data, std::size_t size) {
  // Up to a mebibyte, made at once as any other.
  if (size <= (std::size_t{1} << 18)) return text_of_code_points(data, size);
  const auto n = static_cast<std::int64_t>(size);
  const auto always = [] { return true; };
  // The bits of every code point: under 128, 256 or 65,536 (the host's bounds of
  // its kinds of str) exactly when the widest one is.
  Py_UCS4 bits = 0;
  polled_ranges_while(n, READS_PER_UNIT, always, [&](std::int64_t start, std::int64_t end) {
    bits |= bits_of(data + start, end - start);
  });
  if (bits > LAST_CHARACTER && holds_beyond_last(data, size)) raise_beyond_last_character();
  nb::object text =
      checked(PyUnicode_New(static_cast<Py_ssize_t>(size), std::min(bits, LAST_CHARACTER)));
  const int kind = PyUnicode_KIND(text.ptr());
  void *out = PyUnicode_DATA(text.ptr());
  fault_in(out, size * static_cast<std::size_t>(kind));
  polled_ranges_while(n, READS_PER_UNIT, always, [&](std::int64_t start, std::int64_t end) {
    if (kind == PyUnicode_4BYTE_KIND)
      copied(data + start, static_cast<Py_UCS4 *>(out) + start, end - start);
    else if (kind == PyUnicode_2BYTE_KIND)
      copied(data + start, static_cast<Py_UCS2 *>(out) + start, end - start);
    else
      copied(data + start, static_cast<Py_UCS1 *>(out) + start, end - start);
  });
  return text;
}

void copy_code_points(Py_UCS4 *out, nb::handle text, Py_ssize_t n) {
  PyObject *t = text.ptr();
  if (n < 0) n = PyUnicode_GET_LENGTH(t);
  const int kind = PyUnicode_KIND(t);
  const void *data = PyUnicode_DATA(t);
  for (Py_ssize_t i = 0; i < n; ++i)
    out[i] = PyUnicode_READ(kind, data, i);
}

std::u32string code_points(nb::handle text, bool as_numpy) {
  std::u32string out;
  code_points_into(text, as_numpy, out);
  return out;
}

void code_points_into(nb::handle text, bool as_numpy, std::u32string &out) {
  const Py_ssize_t n = as_numpy ? static_cast<Py_ssize_t>(length_without_nuls(text.ptr()))
                                : PyUnicode_GET_LENGTH(text.ptr());
  out.resize(static_cast<std::size_t>(n));
  copy_code_points(reinterpret_cast<Py_UCS4 *>(out.data()), text, n);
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
