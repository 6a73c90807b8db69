// Native paths over one-dimensional arrays of fixed-width text (NumPy's '<U'
// element type), read straight from their buffers, and the text arrays the
// string functions build.  Each path gives exactly what the general path gives
// (NumPy's array constructor and text operations over the same texts, the
// framework's text coercion), or an empty object to decline; none of them runs
// Python code while it reads a buffer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/code_points.h"
#include "common/limits.h"
#include "common/numpy.h"
#include "common/trailing_nuls.h"
#include "functions/string/plain_text.h"

namespace tamblix::functions::string {

namespace nb = nanobind;

using Text = std::u32string_view;

// The texts of a one-dimensional, aligned, native-order '<U' array, each read
// as NumPy reads it (without its trailing NUL characters).  The column keeps
// the array's layout as it was read, and the caller keeps the array alive:
// after a call that can run Python code, which may reshape or retype the
// array, the column reads the texts as they lay when it was made, in memory
// that only a resize without NumPy's reference check moves.
class TextColumn {
public:
  // A column over `value`, or an invalid one (declined) for any other value.
  explicit TextColumn(nb::handle value);
  bool valid() const { return data_ != nullptr; }
  npy_intp size() const { return size_; }
  // Characters of each element's buffer, trailing NULs included.
  std::size_t width() const { return width_; }
  const char32_t *raw(npy_intp i) const {
    return reinterpret_cast<const char32_t *>(data_ + i * stride_);
  }
  // Inline: the searches' loops over short texts are mostly this.
  Text operator[](npy_intp i) const {
    const char32_t *text = raw(i);
    return Text(text, length_without_nuls(text, width_));
  }
  // Whether the elements lie back to back (one copy moves them all).
  bool contiguous() const { return stride_ == static_cast<npy_intp>(width_ * 4); }

private:
  const char *data_ = nullptr;
  npy_intp stride_ = 0, size_ = 0;
  std::size_t width_ = 0;
};

// A new zero-filled one-dimensional '<U' array of `size` texts of `width`
// characters (at least 1).  Raises ValueError above the size ceiling, unless
// no larger than `largest_given`, the size of what it is made from.
nb::object new_text_array(npy_intp size, std::int64_t width, ValueSize largest_given = 0);
// The same, never refused when no larger than the largest of `made_from` as
// the ceiling counts it (value_size), measured only for a size over the ceiling.
nb::object new_text_array(npy_intp size, std::int64_t width,
                          std::initializer_list<nb::handle> made_from);

// Writes `text` into element `i` of an array made by new_text_array.
void store_text(nb::handle array, npy_intp i, Text text);

// np.array(texts) for a non-empty list of host texts: a '<U' array as wide as
// the longest text (at least 1), made from the value `made_from` (see
// new_text_array).
nb::object text_array_of(const std::vector<nb::object> &texts, nb::handle made_from);

// A host text holding `text`.
nb::object host_text_of(Text text);

// string_vectorize(np.array, default_value, value) for a '<U' array, for a
// one-dimensional object array holding only texts (str or NumPy str) and none,
// and for a single text, integer, float or boolean of the host (a NumPy str).
nb::object texts_as_text_array(nb::handle value, nb::handle default_value);

} // namespace tamblix::functions::string
