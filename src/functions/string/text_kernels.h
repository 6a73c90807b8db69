// Native operations over fixed-width text arrays, behind the framework's text
// wrapper: what the string functions of case, classes, layout, trimming, length
// and replacement share.
//
// Every entry point gives exactly what
//   string_vectorize(<operation>, None, value)
// gives (framework/coercion.h): the value's text form as a text array, none
// positions back as none, a scalar for a scalar.  The operation runs natively
// over the text array.  A host text array (NumPy 'U', native byte order,
// C-contiguous, at least one dimension) goes to the operation as it is: the
// wrapper would only copy it into the same texts, with no none and no date.
//
// Result widths never cut a text: a text result is as wide as its longest text
// (and as the rules of each operation below ask), at least one character.
// Every result is checked against the size ceiling before it is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <Python.h>

#include <nanobind/nanobind.h>

namespace tamblix::functions::string {

namespace nb = nanobind;

// One text of a text array: its code points without the trailing NUL padding.
struct Text {
  const Py_UCS4 *data;
  std::size_t size;

  bool ascii() const;
};

// A text-to-text operation in two passes over the texts, in order: `length`
// for every text (the size of its result), then `write` for every text (exactly
// that many code points).
class TextMap {
public:
  virtual ~TextMap() = default;
  virtual std::size_t length(Text text) = 0;
  virtual void write(Text text, Py_UCS4 *out) = 0;
  // True when `length` may run Python code; the texts are then a private copy,
  // never the caller's array.
  virtual bool runs_python() const { return false; }
};

// Least widths of a mapped text array, beyond its longest result.
struct ResultWidth {
  std::size_t least = 1;       // never narrower than this
  bool at_least_input = false; // never narrower than the longest text given
  std::size_t when_empty = 0;  // the width of a result without texts (0: `least`)
};

// The text array of `map` over every text of `value`'s text form.
nb::object map_texts(nb::handle value, TextMap &map, ResultWidth width = {});

// The boolean array of `predicate` over every text of `value`'s text form.
nb::object test_texts(nb::handle value, bool (*predicate)(Text));

// The 64-bit integer array of the lengths of the texts of `value`'s text form.
nb::object measure_texts(nb::handle value);

// The host's `str.<method>()` of a text: a new str (runs no code but the
// host's own text method).
nb::object host_text_method(Text text, PyObject *method_name);

// A host str as code points (its own copy).
std::vector<Py_UCS4> code_points(nb::handle str);

// The host's whitespace test of one character (str.isspace, str.strip).
bool is_whitespace(Py_UCS4 ch);

// A width, tab size or other count from a formula through the host's int()
// (the host's errors pass through), clamped into [lowest, MAX_VALUE_SIZE + 1]
// so that a count beyond the ceiling is refused where it is used.
std::int64_t count_argument(nb::handle value, std::int64_t lowest);

} // namespace tamblix::functions::string
