#include "functions/string/bounded_find.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "common/array_layout.h"
#include "common/interrupts.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "functions/string/fixed_width_text.h"
#include "functions/string/text_search.h"

namespace tamblix::functions::string {
namespace {

// An entry of an integer or boolean array as NumPy's cast to int64 makes it.
using EntryReader = std::int64_t (*)(const char *);

template <class Integer, bool Swapped> std::int64_t integer_entry(const char *at) {
  using Word = std::make_unsigned_t<Integer>;
  Word word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (Swapped && sizeof(Word) == 2) word = __builtin_bswap16(word);
  if constexpr (Swapped && sizeof(Word) == 4) word = __builtin_bswap32(word);
  if constexpr (Swapped && sizeof(Word) == 8) word = __builtin_bswap64(word);
  return static_cast<std::int64_t>(static_cast<Integer>(word));
}

std::int64_t boolean_entry(const char *at) {
  return *at != 0;
}

template <class Signed> EntryReader integer_reader(bool is_signed, bool swapped) {
  using Unsigned = std::make_unsigned_t<Signed>;
  if (is_signed) return swapped ? integer_entry<Signed, true> : integer_entry<Signed, false>;
  return swapped ? integer_entry<Unsigned, true> : integer_entry<Unsigned, false>;
}

// The reader of the entries of an array of `descr`, or null for an element
// type that is no integer nor boolean.
EntryReader entry_reader(PyArray_Descr *descr) {
  if (descr->kind == 'b') return boolean_entry;
  if (descr->kind != 'i' && descr->kind != 'u') return nullptr;
  const bool is_signed = descr->kind == 'i', swapped = !PyArray_ISNBO(descr->byteorder);
  switch (PyDataType_ELSIZE(descr)) {
  case 1:
    return integer_reader<std::int8_t>(is_signed, false);
  case 2:
    return integer_reader<std::int16_t>(is_signed, swapped);
  case 4:
    return integer_reader<std::int32_t>(is_signed, swapped);
  case 8:
    return integer_reader<std::int64_t>(is_signed, swapped);
  default:
    return nullptr;
  }
}

// A start or an end of the searches: one value for every text, or the entry
// of a one-dimensional array for each.  An array's layout is read once, when
// the bound is made; `unchanged` tells whether it still holds.
class Bound {
public:
  // A host integer within 64 bits, none (no end) where `none_allowed`, or an
  // array of integers or booleans of no dimension (read now) or of one;
  // nothing for any other value.
  static std::optional<Bound> of(nb::handle value, bool none_allowed) {
    Bound bound;
    if (value.is_none()) {
      if (!none_allowed) return std::nullopt;
      return bound;
    }
    if (std::optional<Range> range = range_of(value, nb::none(), false)) {
      bound.value_ = range->start;
      return bound;
    }
    if (!PyArray_CheckExact(value.ptr())) return std::nullopt;
    auto *array = reinterpret_cast<PyArrayObject *>(value.ptr());
    bound.read_ = entry_reader(PyArray_DESCR(array));
    if (!bound.read_ || PyArray_NDIM(array) > 1) return std::nullopt;
    if (PyArray_NDIM(array) == 0) {
      bound.value_ = bound.read_(PyArray_BYTES(array));
      bound.read_ = nullptr;
      return bound;
    }
    bound.array_ = array;
    bound.layout_.emplace(array);
    // A single entry meets every text.
    bound.stride_ = bound.layout_->extent(0) == 1 ? 0 : bound.layout_->stride(0);
    return bound;
  }

  // The entries of its array; -1 for one value for every text.
  npy_intp length() const { return layout_ ? layout_->extent(0) : -1; }

  // The bound of text `i`: nothing for no end.
  std::optional<std::int64_t> operator[](npy_intp i) const {
    if (read_) return read_(layout_->data() + i * stride_);
    return value_;
  }

  bool unchanged() const { return !array_ || layout_->holds(array_); }

private:
  Bound() = default;

  std::optional<std::int64_t> value_;
  EntryReader read_ = nullptr;
  PyArrayObject *array_ = nullptr; // held by the caller
  std::optional<ArrayLayout> layout_;
  npy_intp stride_ = 0;
};

// The length that arrays of lengths `a` and `b` broadcast to (-1 for a single
// value), or nothing when they do not broadcast.
std::optional<npy_intp> broadcast_length(npy_intp a, npy_intp b) {
  if (a < 0) return b;
  if (b < 0 || a == b || b == 1) return a;
  if (a == 1) return b;
  return std::nullopt;
}

// The positions of `needle` in text_at(0) to text_at(count - 1) (texts of at
// most `text_bytes` bytes), each text within its own bounds, as a new int64
// array; an empty object when `unchanged` finds that an array changed after
// a call that may have let other code run (the result's allocation, a poll).
template <class TextAt, class Unchanged>
nb::object positions(npy_intp count, std::size_t text_bytes, TextAt text_at, const Bound &from,
                     const Bound &to, const std::u32string &needle, bool last,
                     Unchanged unchanged) {
  nb::object result = checked(PyArray_SimpleNew(1, &count, NPY_INT64));
  if (!unchanged()) return nb::object();
  auto *out =
      static_cast<std::int64_t *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(result.ptr())));
  // Short texts are searched a piece at a time, long ones each with a poll
  // that counts its bytes.
  const std::int32_t text_work = units_of_bytes(text_bytes);
  const npy_intp piece = text_work ? 1 : STEPS_PER_PIECE;
  const std::int32_t work = text_work ? text_work : STEPS_PER_PIECE / READS_PER_UNIT;
  for (npy_intp i = 0; i < count;) {
    for (const npy_intp piece_end = std::min(count, i + piece); i < piece_end; ++i)
      out[i] = position(text_at(i), needle, Range{*from[i], to[i]}, last);
    poll_interrupts(work);
    if (!unchanged()) return nb::object();
  }
  return result;
}

} // namespace

nb::object numpy_find_in_bound_arrays(nb::handle source, nb::handle target, nb::handle start,
                                      nb::handle end, bool last) {
  if (!is_plain_text(target)) return nb::object();
  const std::optional<Bound> from = Bound::of(start, false), to = Bound::of(end, true);
  if (!from || !to) return nb::object();
  // One array at least: single values are numpy_find's.
  const std::optional<npy_intp> bounds = broadcast_length(from->length(), to->length());
  if (!bounds || *bounds < 0) return nb::object();
  const std::u32string needle = code_points(target, true);
  const auto bounds_unchanged = [&] { return from->unchanged() && to->unchanged(); };
  if (is_plain_text(source)) {
    const std::u32string text = code_points(source, true);
    return positions(
        *bounds, text.size() * sizeof(char32_t), [&](npy_intp) { return Text(text); }, *from,
        *to, needle, last, bounds_unchanged);
  }
  const TextColumn column(source);
  if (!column.valid() || broadcast_length(column.size(), *bounds) != column.size())
    return nb::object();
  auto *array = reinterpret_cast<PyArrayObject *>(source.ptr());
  const ArrayLayout read(array); // as the column read it
  return positions(
      column.size(), column.width() * sizeof(char32_t), [&](npy_intp i) { return column[i]; },
      *from, *to, needle, last, [&] { return read.holds(array) && bounds_unchanged(); });
}

} // namespace tamblix::functions::string
