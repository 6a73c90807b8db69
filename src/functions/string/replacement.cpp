// replace: every occurrence of one text replaced by another in the text form.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/limits.h"
#include "framework/casts.h"
#include "framework/errors.h"
#include "framework/families.h"
#include "functions/string/text_kernels.h"

namespace tamblix::functions::string {
namespace {

using framework::Apply;
using framework::Arguments;

// Copies `n` code points and returns the end of the copy: a loop here rather
// than a library call, as texts are mostly short and a call per text costs
// more than the copy.
Py_UCS4 *copy_points(const Py_UCS4 *from, std::size_t n, Py_UCS4 *to) {
  for (; n >= 4; n -= 4, from += 4, to += 4)
    std::memcpy(to, from, 4 * sizeof(Py_UCS4));
  for (; n > 0; --n)
    *to++ = *from++;
  return to;
}

// The host's str.replace without a count: occurrences found from left to
// right, never overlapping; an empty old text matches before every character
// and at the end.  The search is linear in the text whatever the old text
// (a prefix table, so long or repetitive old texts cannot stall it).
//
// Two passes over the array: the occurrences of each text are counted (which
// gives the result width), then the results are written; a text without an
// occurrence is copied as it is, with its padding.
class Replace final : public TextArrayMap {
public:
  Replace(std::vector<Py_UCS4> old_text, std::vector<Py_UCS4> new_text)
      : old_(std::move(old_text)), new_(std::move(new_text)), border_(old_.size(), 0),
        growth_(static_cast<std::int64_t>(new_.size()) - static_cast<std::int64_t>(old_.size())) {
    for (std::size_t i = 1, k = 0; i < old_.size(); ++i) {
      while (k > 0 && old_[i] != old_[k])
        k = border_[k - 1];
      if (old_[i] == old_[k]) ++k;
      border_[i] = k;
    }
  }

  std::size_t longest_result(const TextRows &texts) override {
    matches_.resize(texts.size());
    // A result is never shorter than its text when the new text is not
    // shorter than the old, and a text without an occurrence is its own
    // result: the longest text bounds those from below, and only texts with
    // an occurrence need their length.
    const bool shrinks = growth_ < 0;
    std::size_t longest = shrinks ? 0 : texts.longest();
    if (!first_point_in_padding())
      for (std::size_t i = 0; i < texts.size(); ++i)
        matches_[i] = count(texts[i]);
    else if (old_.size() == 1)
      for (std::size_t i = 0; i < texts.size(); ++i)
        matches_[i] = count_in_row(texts.row(i), texts.width());
    else // only texts holding the first character of the old text are searched
      for (std::size_t i = 0; i < texts.size(); ++i)
        matches_[i] = count_in_row(texts.row(i), texts.width()) == 0 ? 0 : count(texts[i]);
    // Each occurrence changes the length by the same amount; a text cannot
    // lose more than it has.
    const auto change = static_cast<std::size_t>(shrinks ? -growth_ : growth_);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::size_t found = matches_[i];
      if (found == 0 && !shrinks) continue;
      const std::size_t size = texts[i].size;
      longest = std::max(longest, shrinks ? size - found * change
                                          : static_cast<std::size_t>(std::min<ValueSize>(
                                                size_sum(size, size_product(found, change)),
                                                SIZE_MAX)));
    }
    return longest;
  }

  void write(const TextRows &texts, Py_UCS4 *out, std::size_t width) override {
    const std::size_t with_padding = std::min(texts.width(), width);
    for (std::size_t i = 0; i < texts.size(); ++i, out += width) {
      if (matches_[i] == 0)
        copy_points(texts.row(i), with_padding, out);
      else if (old_.size() == 1)
        write_one_point(texts[i], out);
      else
        write_any(texts[i], out);
    }
  }

private:
  // Whether the old text starts with a character that the padding (NUL)
  // cannot match: that character can then be counted over a whole row.
  bool first_point_in_padding() const { return !old_.empty() && old_[0] != 0; }

  // The characters of a row equal to the first of the old text: branch-free
  // 32-bit counts, which the compiler vectorises, over blocks too short for
  // them to overflow.
  std::size_t count_in_row(const Py_UCS4 *row, std::size_t width) const {
    constexpr std::size_t BLOCK = std::size_t{1} << 31;
    const Py_UCS4 wanted = old_[0];
    std::size_t found = 0;
    for (std::size_t begin = 0; begin < width; begin += BLOCK) {
      const std::size_t end = std::min(width, begin + BLOCK);
      std::uint32_t in_block = 0;
      for (std::size_t j = begin; j < end; ++j)
        in_block += row[j] == wanted;
      found += in_block;
    }
    return found;
  }

  std::size_t count(Text text) const {
    if (old_.empty()) return text.size + 1;
    std::size_t found = 0;
    each_match(text, [&](std::size_t) { ++found; });
    return found;
  }

  Py_UCS4 *write_one_point(Text text, Py_UCS4 *out) const {
    const Py_UCS4 wanted = old_[0];
    for (std::size_t j = 0; j < text.size; ++j) {
      if (text.data[j] == wanted)
        out = copy_points(new_.data(), new_.size(), out);
      else
        *out++ = text.data[j];
    }
    return out;
  }

  Py_UCS4 *write_any(Text text, Py_UCS4 *out) const {
    std::size_t copied = 0;
    each_match(text, [&](std::size_t start) {
      out = copy_points(text.data + copied, start - copied, out);
      out = copy_points(new_.data(), new_.size(), out);
      copied = start + old_.size();
    });
    return copy_points(text.data + copied, text.size - copied, out);
  }

  // Calls found(start) for every occurrence, in order.
  template <class Found> void each_match(Text text, Found &&found) const {
    const std::size_t m = old_.size();
    if (m == 0) {
      for (std::size_t i = 0; i <= text.size; ++i)
        found(i);
      return;
    }
    if (m == 1) { // one character: every equal character is an occurrence
      for (std::size_t i = 0; i < text.size; ++i)
        if (text.data[i] == old_[0]) found(i);
      return;
    }
    std::size_t k = 0; // characters of the old text matched so far
    for (std::size_t i = 0; i < text.size; ++i) {
      if (k == 0) { // skip to the next possible start
        i = next_start(text, i);
        if (i == text.size) return;
      }
      while (k > 0 && text.data[i] != old_[k])
        k = border_[k - 1];
      if (text.data[i] == old_[k]) ++k;
      if (k == m) {
        found(i + 1 - m);
        k = 0; // the next occurrence starts after this one
      }
    }
  }

  // The position of the next first character of the old text from `from` on,
  // or the end (the C library's wide search where its characters are code points).
  std::size_t next_start(Text text, std::size_t from) const {
    constexpr std::size_t SHORT = 32; // below this a plain loop beats the library call
    if constexpr (sizeof(wchar_t) == sizeof(Py_UCS4)) {
      if (text.size - from >= SHORT) {
        const auto *hit = std::wmemchr(reinterpret_cast<const wchar_t *>(text.data + from),
                                       static_cast<wchar_t>(old_[0]), text.size - from);
        return hit ? static_cast<std::size_t>(reinterpret_cast<const Py_UCS4 *>(hit) - text.data)
                   : text.size;
      }
    }
    while (from < text.size && text.data[from] != old_[0])
      ++from;
    return from;
  }

  std::vector<Py_UCS4> old_;
  std::vector<Py_UCS4> new_;
  std::vector<std::size_t> border_;  // longest proper border of each prefix of old_
  std::int64_t growth_;              // the new text's length less the old text's
  std::vector<std::size_t> matches_; // occurrences in each text, from longest_result
};

// The old or new text as the host's text conversion gives it; none is refused
// with the host's str.replace text, as there is no text to find or to insert.
std::vector<Py_UCS4> replacement_text(nb::handle value, int position) {
  nb::object text = framework::cast_string(value, Py_None);
  if (text.is_none())
    framework::raise_type_error("replace() argument " + std::to_string(position) +
                                " must be str, not None");
  return code_points(text);
}

nb::object replace_body(Arguments args) {
  std::vector<Py_UCS4> old_text = replacement_text(args[1], 1);
  Replace map(std::move(old_text), replacement_text(args[2], 2));
  return map_texts(args[0], map);
}

const framework::FunctionDescriptor REPLACEMENT_FUNCTIONS[] = {
    {"replace",
     {{"source_string"}, {"old_value"}, {"new_value"}},
     Apply::whole_value,
     replace_body,
     "Replaces every occurrence of old_value in the string by new_value.",
     nullptr,
     true},
};

TAMBLIX_FORMULA_FAMILY(string, REPLACEMENT_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::string
