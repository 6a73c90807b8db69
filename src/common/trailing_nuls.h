// NumPy reads a fixed-width text entry without its trailing NULs: the padding
// of a shorter text, and any NULs a text itself ended with, are all left out.
// The lengths of texts as NumPy reads them; inlined, as the loops over whole
// columns read little else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <Python.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamblix {

namespace trailing_nuls_detail {

#if defined(__SSE2__)
// The length of a text of at most 64 code points: the last one that is not
// NUL, from a mask of them all, with the same steps for every text (no branch
// that depends on the text).
inline std::size_t short_text_length(const void *text, std::size_t width) {
  const auto *p = static_cast<const std::uint32_t *>(text);
  std::uint64_t used = 0;
  std::size_t j = 0;
  for (; j + 4 <= width; j += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
    const int nul = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(four, _mm_setzero_si128())));
    used |= static_cast<std::uint64_t>(~nul & 0xF) << j;
  }
  for (; j < width; ++j)
    used |= static_cast<std::uint64_t>(p[j] != 0) << j;
  return used ? 64 - static_cast<std::size_t>(__builtin_clzll(used)) : 0;
}
#endif

// Whether four code points in a row are all NUL (two word-sized reads).
inline bool all_nul(const std::uint32_t *four) {
  std::uint64_t words[2];
  std::memcpy(words, four, sizeof words);
  return (words[0] | words[1]) == 0;
}

} // namespace trailing_nuls_detail

// The length of the `width` code points at `text` (Py_UCS4 or char32_t)
// without their trailing NULs, read back from the last code point: one test for
// a text that fills its width, then the padding four code points at a time.
// Its branches follow the texts, so it suits a column whose texts mostly share
// their length (dates of one form) and long rows.
template <class CodePoint>
inline std::size_t length_without_nuls_walking_back(const CodePoint *text, std::size_t width) {
  static_assert(sizeof(CodePoint) == 4, "code points of four bytes");
  const auto *p = reinterpret_cast<const std::uint32_t *>(text);
  if (width == 0 || p[width - 1] != 0) return width;
  --width;
  while (width >= 4 && trailing_nuls_detail::all_nul(p + width - 4))
    width -= 4;
  while (width > 0 && p[width - 1] == 0)
    --width;
  return width;
}

// The same for texts of any lengths: rows of at most 64 code points without a
// branch that depends on the text.
template <class CodePoint>
inline std::size_t length_without_nuls(const CodePoint *text, std::size_t width) {
  static_assert(sizeof(CodePoint) == 4, "code points of four bytes");
#if defined(__SSE2__)
  if (width <= 64) return trailing_nuls_detail::short_text_length(text, width);
#endif
  return length_without_nuls_walking_back(text, width);
}

// The length of a host str without its trailing NULs.
inline __attribute__((always_inline)) std::size_t length_without_nuls(PyObject *text) {
  auto size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
  if (PyUnicode_IS_COMPACT_ASCII(text)) { // the usual str: one test, then its bytes
    const Py_UCS1 *chars = PyUnicode_1BYTE_DATA(text);
    while (size > 0 && chars[size - 1] == 0)
      --size;
    return size;
  }
  const int kind = PyUnicode_KIND(text);
  const void *data = PyUnicode_DATA(text);
  while (size > 0 && PyUnicode_READ(kind, data, static_cast<Py_ssize_t>(size - 1)) == 0)
    --size;
  return size;
}

// The same for a column whose texts mostly fill their entries (codes of one
// length, the labels of a category): one test for such a text.
template <class CodePoint>
inline std::size_t length_without_nuls_filled_first(const CodePoint *text, std::size_t width) {
  return width && text[width - 1] ? width : length_without_nuls(text, width);
}

} // namespace tamblix
