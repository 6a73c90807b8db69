// replace: every occurrence of one text replaced by another in the text form.
#include <algorithm>
#include <cwchar>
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

// The host's str.replace without a count: occurrences found from left to
// right, never overlapping; an empty old text matches before every character
// and at the end.  The search is linear in the text whatever the old text
// (a prefix table, so long or repetitive old texts cannot stall it).
class Replace final : public TextMap {
public:
  Replace(std::vector<Py_UCS4> old_text, std::vector<Py_UCS4> new_text)
      : old_(std::move(old_text)), new_(std::move(new_text)), border_(old_.size(), 0) {
    for (std::size_t i = 1, k = 0; i < old_.size(); ++i) {
      while (k > 0 && old_[i] != old_[k])
        k = border_[k - 1];
      if (old_[i] == old_[k]) ++k;
      border_[i] = k;
    }
  }

  std::size_t least_width(std::size_t, std::size_t) const override { return 1; }
  bool usually_fits() const override { return false; }

  std::size_t length(Text text) override {
    std::int64_t matches = 0;
    each_match(text, [&](std::size_t) { ++matches; });
    const auto size = static_cast<std::int64_t>(text.size);
    const auto grown = saturating_size_product(matches, static_cast<std::int64_t>(new_.size()));
    const auto removed = matches * static_cast<std::int64_t>(old_.size());
    return static_cast<std::size_t>(
        std::min<std::int64_t>(size - removed + grown, MAX_VALUE_SIZE + 1));
  }

  std::size_t write(Text text, Py_UCS4 *out, std::size_t) override {
    Py_UCS4 *const start_of_out = out;
    std::size_t copied = 0;
    each_match(text, [&](std::size_t start) {
      out = std::copy(text.data + copied, text.data + start, out);
      out = std::copy(new_.begin(), new_.end(), out);
      copied = start + old_.size();
    });
    out = std::copy(text.data + copied, text.data + text.size, out);
    return static_cast<std::size_t>(out - start_of_out);
  }

private:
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
  std::vector<std::size_t> border_; // longest proper border of each prefix of old_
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
     "Replaces every occurrence of old_value in the string by new_value."},
};

TAMBLIX_FORMULA_FAMILY(string, REPLACEMENT_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::string
