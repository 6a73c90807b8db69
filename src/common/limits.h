// The one ceiling on the size of any value a formula builds (elements of an
// array, characters of a text).  Checked before allocating, so that no formula
// can exhaust the host's memory.  A value no larger than one the host handed
// in is never refused: the ceiling bounds what a formula makes, not what it is
// given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include <nanobind/nanobind.h>

#include "common/numpy.h"

namespace tamblix {

namespace nb = nanobind;

inline constexpr std::int64_t MAX_VALUE_SIZE = 100'000'000;

// A size in elements or characters, counted in 128 bits: the product of two
// 64-bit sizes, and the sum of any number of them, is exact, so that a refusal
// names the size asked for.
using ValueSize = __int128;

// Raises ValueError("Value too large: <size> elements or characters exceed the
// limit of 100000000") when `size` is above MAX_VALUE_SIZE and above
// `largest_given`, the size of the largest value the result is made from (0
// when it is made from nothing the host handed in).
void check_value_size(ValueSize size, ValueSize largest_given = 0);

// The same for `count` copies of something of size `each`, `count` a host int
// of any size (negative counts nothing): the refusal names the exact product.
void check_repeated_size(nb::handle count, ValueSize each, ValueSize largest_given = 0);

// The same for a size held by a host int of any size.
void check_host_size(nb::handle size);

// a × b and a + b for sizes; negative factors count as 0.  Exact for any sizes
// that 64-bit values make; saturated at the 128-bit maximum beyond.
ValueSize size_product(ValueSize a, ValueSize b);
ValueSize size_sum(ValueSize a, ValueSize b);

// The length of a text, bytes, list or tuple (the values the host repeats and
// joins), or -1 for any other value.
Py_ssize_t sequence_length(PyObject *value);

// The length of a text or bytes value, or -1 for any other value.
Py_ssize_t text_length(PyObject *value);

// `count` × `each`, `count` a host int of any size (negative counts nothing);
// a count beyond 64 bits counts as the largest 64-bit one.
ValueSize repeated_size(nb::handle count, ValueSize each);

// The characters of the first `count` elements (C order; every one when
// negative) of a text array: a fixed-width array's width each, a
// variable-width array's (StringDType) the lengths of its texts, an object
// array's the lengths of the texts, bytes, lists and tuples it holds; -1 for
// any other array, or for no array.
ValueSize text_characters(nb::handle array, npy_intp count = -1);

// The size of an array of `elements` elements of the element type `descr`:
// its characters for a fixed-width text type (the type's width each), else its
// elements.
ValueSize array_size(ValueSize elements, PyArray_Descr *descr);

// check_value_size of a value of `size` made from the values `made_from`, the
// largest of them as value_size counts it; they are measured only for a size
// over the ceiling.
void check_size_made_from(ValueSize size, std::initializer_list<nb::handle> made_from);

// The same for an array of `elements` elements of the element type `descr`
// (as array_size counts it).
void check_array_size(ValueSize elements, PyArray_Descr *descr,
                      std::initializer_list<nb::handle> made_from);

// The size of a value as the ceiling counts it: a text or bytes its length, an
// array its elements or, holding texts, its characters when they are more (as
// text_characters counts them), anything else one element.
ValueSize value_size(nb::handle value);

// The size of one array made of several values, added one by one, as NumPy's
// array constructor makes it from a list of them or its concatenation joins
// them: all their elements in the element type common to them, a fixed-width
// text type counting its width for every element.
class BuiltSize {
public:
  void add(nb::handle value);
  // add() of a date (of the host's date type or a subtype), without looking
  // at it: no date is also text, bytes, an array or a number.
  void add_date() {
    elements_ += 1;
    kinds_ |= object;
    largest_ = std::max<ValueSize>(largest_, 1);
  }

  // The size of the array: its elements, or its characters when it holds texts.
  ValueSize size() const;
  // A bound below size() that grows as values are added, cheap to read (a
  // gathering asks after every value).
  ValueSize at_least() const { return std::max(elements_, characters_); }
  // The size of the largest value added.
  ValueSize largest() const { return largest_; }

private:
  // Host scalars the constructor reads as one element type each.
  enum Kind : unsigned { boolean = 1, integer = 2, floating = 4, complex = 8, object = 16 };

  ValueSize elements_ = 0;
  ValueSize characters_ = 0; // of the texts, each its own length
  ValueSize largest_ = 0;
  Py_ssize_t longest_text_ = -1, longest_bytes_ = -1;
  unsigned kinds_ = 0;
  bool variable_width_ = false;
  bool unrelated_ = false;   // element types without a common one: NumPy refuses them
  nb::object common_;        // common element type of the arrays and NumPy scalars
};

// The longest formula text accepted, in characters.  Parsing needs memory in
// proportion to the text (up to about 160 bytes a character), so longer texts
// are refused before they are read.
inline constexpr std::int64_t MAX_FORMULA_LENGTH = 16'000'000;

// Raises ValueError("Formula too long: <length> characters exceed the limit of
// 16000000") when `length` is above MAX_FORMULA_LENGTH.
void check_formula_length(std::int64_t length);

} // namespace tamblix
