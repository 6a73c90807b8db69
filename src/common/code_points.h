// Host texts made of the 32-bit code points of NumPy's text arrays, and the
// code points of a host text.
//
// A text array's code points may lie past the last character, U+10FFFF: an
// array of numbers retyped to text, or a text array read in the other byte
// order, holds such values.  NumPy hands them out in strs, and the host makes
// strs of them when asked, but the host's own text methods cannot copy such a
// str (they fail with a SystemError).  No text the engine makes holds one: it
// raises the ValueError that chr() raises for such a code point.
#pragma once

#include <cstddef>
#include <string>

#include <Python.h>

#include <nanobind/nanobind.h>

namespace tamblix {

namespace nb = nanobind;

constexpr Py_UCS4 LAST_CHARACTER = 0x10FFFF;

// Raises chr()'s ValueError for a code point past the last character.
[[noreturn]] void raise_beyond_last_character();

// A new str of `size` code points; chr()'s ValueError for one past the last
// character.
nb::object text_of_code_points(const Py_UCS4 *data, std::size_t size);

// The same for code points of the caller's own (no other code may move them):
// a text of megabytes is made with polls, its widest character sought and its
// characters copied a piece at a time.  Polls: can run Python code.
nb::object polled_text_of_code_points(const Py_UCS4 *data, std::size_t size);

// Copies the first `n` code points of the str `text` (all of them by default)
// to `out`.
void copy_code_points(Py_UCS4 *out, nb::handle text, Py_ssize_t n = -1);

// The code points of a str, as NumPy reads a text argument (without trailing
// NUL characters) when `as_numpy` is true, or all of them.
std::u32string code_points(nb::handle text, bool as_numpy);
// The same into `out`, whose room is kept from text to text.
void code_points_into(nb::handle text, bool as_numpy, std::u32string &out);

// Throws the pending error of a host call over the str `text`, but chr()'s
// ValueError in place of the host's SystemError where `text` holds a code
// point past the last character.
[[noreturn]] void throw_text_error(PyObject *text);

} // namespace tamblix
