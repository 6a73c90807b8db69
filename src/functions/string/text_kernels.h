// Native operations over fixed-width text arrays, behind the framework's text
// wrapper: what the string functions of case, classes, layout, trimming, length
// and replacement share.
//
// Every entry point gives exactly what
//   string_vectorize(<operation>, None, value)
// gives (framework/coercion.h): the value's text form as a text array, none
// positions back as none, a scalar for a scalar.  The operation runs natively
// over the text array.  A host text array (NumPy 'U', native byte order,
// C-contiguous, at least one dimension) goes to the operation as it is, and an
// exact str as a text array of one element: the wrapper would only copy them
// into the same texts, with no none and no date.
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

  bool ascii() const {
    Py_UCS4 any = 0;
    for (std::size_t i = 0; i < size; ++i)
      any |= data[i];
    return any < 0x80;
  }
};

// A text-to-text operation.  Besides its own work it may call the host's text
// methods on exact strs (host_text_method) and nothing else that can run Python
// code: the texts it reads may be the caller's own array.
class TextMap {
public:
  // What `write` returns when a result needs more room than it was given.
  static constexpr std::size_t NO_ROOM = static_cast<std::size_t>(-1);

  virtual ~TextMap() = default;
  // The least width of the result, given the length of the longest text given
  // and the number of texts.
  virtual std::size_t least_width(std::size_t longest, std::size_t count) const = 0;
  // True when the results usually fit in least_width: the texts are then
  // mapped in one pass of `write`, and only when a write finds no room, again
  // in two.  Two passes: `length` for every text, in order, then `write` for
  // every text in the same order, with room for its length.
  virtual bool usually_fits() const = 0;
  virtual std::size_t length(Text text) = 0;
  // Writes the result of `text` to `out`, which has room for `room` code
  // points, and returns its length (or NO_ROOM, having written nothing that
  // counts).
  virtual std::size_t write(Text text, Py_UCS4 *out, std::size_t room) = 0;
};

// The text array of `map` over every text of `value`'s text form.
nb::object map_texts(nb::handle value, TextMap &map);

// The boolean array of `predicate` over every text of `value`'s text form.
nb::object test_texts(nb::handle value, bool (*predicate)(Text));

// The 64-bit integer array of the lengths of the texts of `value`'s text form.
nb::object measure_texts(nb::handle value);

// The host's `str.<method>()` of a text: a new str.  Runs no Python code but
// the host's own text method, which allocates no object that the collector
// tracks (so no finaliser can run either).
nb::object host_text_method(Text text, PyObject *method_name);

// A host str as code points (its own copy).
std::vector<Py_UCS4> code_points(nb::handle str);

// The host's whitespace test of one character (str.isspace, str.strip).
inline bool is_whitespace(Py_UCS4 ch) {
  return Py_UNICODE_ISSPACE(ch);
}

// A width, tab size or other count from a formula through the host's int()
// (the host's errors pass through), clamped into [lowest, MAX_VALUE_SIZE + 1]
// so that a count beyond the ceiling is refused where it is used.
std::int64_t count_argument(nb::handle value, std::int64_t lowest);

} // namespace tamblix::functions::string
