// Native operations over fixed-width text arrays, behind the framework's text
// wrapper: what the string functions of case, classes, layout, trimming, length
// and replacement share.
//
// Every entry point gives exactly what
//   string_vectorize(<operation>, None, value)
// gives (framework/coercion.h): the value's text form as a text array, none
// positions back as none, a scalar for a scalar.  The operation runs natively
// over the text array.  A host text array (NumPy 'U', native byte order,
// C-contiguous, at least one dimension) goes to the operation as it is, an
// exact str or NumPy str as a text array of one element, and a one-dimensional
// object array of such texts as the text array the wrapper makes: the wrapper
// would only copy them into the same texts, with no date.  Where such an array
// also holds nones, the wrapper's result is an object array (the results as
// host objects, none put back), so each text goes from its str straight to its
// result, without the text arrays in between: "None" for none still counts
// towards the widths and the checks of the arrays the wrapper would make.
//
// Result widths never cut a text: a text result is as wide as its longest text
// (and as the rules of each operation below ask), at least one character.
// Every result is checked against the size ceiling before it is allocated,
// and never refused when it is no larger than the value given (an object
// array counting the characters of its texts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <Python.h>

#include <nanobind/nanobind.h>

#include "common/trailing_nuls.h"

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

// The texts of a native, C-contiguous text array, read in place: text `i` is
// the first of `width` code points from `base + i * width`, followed by NUL
// padding.
class TextRows {
public:
  TextRows(const Py_UCS4 *base, std::size_t width, std::size_t count)
      : base_(base), width_(width), count_(count) {}

  std::size_t size() const { return count_; }
  std::size_t width() const { return width_; }
  // Text `i` with its padding.
  const Py_UCS4 *row(std::size_t i) const { return base_ + i * width_; }

  // The length of the longest text: the width itself as soon as one text
  // fills it (usual for arrays built from texts), else the longest found.
  std::size_t longest() const;

  Text operator[](std::size_t i) const { return {row(i), length_without_nuls(row(i), width_)}; }

  // Text `i` when its size is known already.
  Text sized(std::size_t i, std::size_t size) const { return {row(i), size}; }

private:
  const Py_UCS4 *base_;
  std::size_t width_;
  std::size_t count_;
};

// A text-to-text operation over all the texts at once, for operations whose
// speed rests on a loop of their own over the whole array.  The same rules as
// for TextMap below hold for the Python code it may run.
class TextArrayMap {
public:
  virtual ~TextArrayMap() = default;
  // The length of the longest result (at least 0); it may keep what it
  // learns of each text for `write`.
  virtual std::size_t longest_result(const TextRows &texts) = 0;
  // Writes the result of every text into `out` (all NUL), `width` code
  // points a text, with `width` at least longest_result(texts).
  virtual void write(const TextRows &texts, Py_UCS4 *out, std::size_t width) = 0;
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
  // For a map that makes of every ASCII text, character by character, an ASCII
  // text of the same length (NUL only of NUL), as `write` would: writes the
  // result of the ASCII text `text` to `out` (room for `size` bytes) and
  // returns true.  Any other map returns false, whatever the text.
  virtual bool write_ascii(const Py_UCS1 *, std::size_t, Py_UCS1 *) { return false; }
  // True for a map that maps every ASCII character on its own, wherever it
  // stands (NUL to NUL), as `write` would: the rows of an ASCII text array are
  // then mapped whole, padding included, by `map_ascii_characters`.
  virtual bool maps_ascii_characters() const { return false; }
  // Writes the mapping of `size` ASCII code points to `out`.
  virtual void map_ascii_characters(const Py_UCS4 *, std::size_t, Py_UCS4 *) {}
};

// The text array of `map` over every text of `value`'s text form.
nb::object map_texts(nb::handle value, TextMap &map);
nb::object map_texts(nb::handle value, TextArrayMap &map);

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
// (the host's errors pass through), clamped into [lowest, INT64_MAX]; a count
// beyond the ceiling is refused where the size it makes is known.  A width
// beyond 64 bits is refused at once, naming it: every text would be as wide.
std::int64_t count_argument(nb::handle value, std::int64_t lowest, bool width = false);

} // namespace tamblix::functions::string
