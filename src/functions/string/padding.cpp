// center, ljust, rjust, zfill and expand_tabs: laying texts out in a width.
//
// Padding never cuts: a text longer than the width comes back whole, and the
// result is as wide as the width or its longest text, whichever is larger.
#include <algorithm>
#include <string>

#include "common/limits.h"
#include "common/python_calls.h"
#include "framework/errors.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "functions/string/text_kernels.h"

namespace tamblix::functions::string {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// The fill character; the texts of the refusals are the host's str.center ones.
Py_UCS4 fill_character(nb::handle fill) {
  if (!PyUnicode_Check(fill.ptr()))
    framework::raise_type_error(
        std::string("The fill character must be a unicode character, not ") +
        Py_TYPE(fill.ptr())->tp_name);
  if (PyUnicode_GET_LENGTH(fill.ptr()) != 1)
    framework::raise_type_error("The fill character must be exactly one character long");
  return PyUnicode_READ_CHAR(fill.ptr(), 0);
}

enum class Side { center, left, right };

// A text padded to the width, or whole when it is longer.
class PadToWidth : public TextMap {
public:
  explicit PadToWidth(std::int64_t width) : width_(static_cast<std::size_t>(width)) {}

  std::size_t least_width(std::size_t longest, std::size_t) const override {
    return std::max(longest, width_);
  }
  bool usually_fits() const override { return true; }
  std::size_t length(Text text) override { return std::max(text.size, width_); }

protected:
  std::size_t width_;
};

// str.center, str.ljust and str.rjust: the text with the fill around it, on
// the right of it or on the left of it.
class Justify final : public PadToWidth {
public:
  Justify(Side side, std::int64_t width, Py_UCS4 fill)
      : PadToWidth(width), side_(side), fill_(fill) {}

  std::size_t write(Text text, Py_UCS4 *out, std::size_t) override {
    const std::size_t margin = length(text) - text.size;
    std::size_t left = 0;
    if (side_ == Side::right) left = margin;
    // The odd fill character goes right of an odd-length text, left of an even one.
    if (side_ == Side::center) left = margin / 2 + (margin & width_ & 1);
    std::fill(out, out + left, fill_);
    std::copy(text.data, text.data + text.size, out + left);
    std::fill(out + left + text.size, out + margin + text.size, fill_);
    return margin + text.size;
  }

private:
  Side side_;
  Py_UCS4 fill_;
};

// str.zfill: zeros in front, after a leading sign.
class ZeroFill final : public PadToWidth {
public:
  using PadToWidth::PadToWidth;

  std::size_t write(Text text, Py_UCS4 *out, std::size_t) override {
    const std::size_t zeros = length(text) - text.size;
    std::fill(out, out + zeros, Py_UCS4{'0'});
    std::copy(text.data, text.data + text.size, out + zeros);
    if (zeros > 0 && text.size > 0 && (text.data[0] == '+' || text.data[0] == '-')) {
      out[0] = text.data[0];
      out[zeros] = '0';
    }
    return zeros + text.size;
  }
};

// str.expandtabs: a tab becomes blanks up to the next multiple of the tab size
// in its line; a line feed or carriage return starts a new line.  A tab size
// of zero or below drops the tabs.
class ExpandTabs final : public TextMap {
public:
  explicit ExpandTabs(std::int64_t tab_size) : tab_size_(static_cast<std::size_t>(tab_size)) {}

  // An array without texts comes back eight characters wide, whatever the tab size.
  std::size_t least_width(std::size_t, std::size_t count) const override {
    return count == 0 ? 8 : 1;
  }
  bool usually_fits() const override { return false; }

  std::size_t length(Text text) override {
    std::size_t total = 0;
    expand(text, [&](Py_UCS4, std::size_t count) {
      total = std::min<std::size_t>(total + count, INT64_MAX); // both at most INT64_MAX
    });
    return total;
  }

  std::size_t write(Text text, Py_UCS4 *out, std::size_t) override {
    Py_UCS4 *const start_of_out = out;
    expand(text, [&](Py_UCS4 c, std::size_t count) { out = std::fill_n(out, count, c); });
    return static_cast<std::size_t>(out - start_of_out);
  }

private:
  // Calls emit(character, count) for every run of the result, in order.
  template <class Emit> void expand(Text text, Emit &&emit) const {
    std::size_t column = 0;
    for (std::size_t i = 0; i < text.size; ++i) {
      const Py_UCS4 c = text.data[i];
      if (c == '\t') {
        if (tab_size_ == 0) continue;
        const std::size_t blanks = tab_size_ - column % tab_size_;
        column += blanks;
        emit(Py_UCS4{' '}, blanks);
      } else {
        column = c == '\n' || c == '\r' ? 0 : column + 1;
        emit(c, 1);
      }
    }
  }

  std::size_t tab_size_;
};

template <Side S> nb::object justify_body(Arguments args) {
  const std::int64_t width = count_argument(args[1], 0, true);
  // ljust and rjust take the text form of the fill; center takes the fill as given.
  nb::object fill = S == Side::center ? nb::borrow(args[2]) : framework::host_str(args[2]);
  Justify map(S, width, fill_character(fill));
  return map_texts(args[0], map);
}

nb::object zfill_body(Arguments args) {
  const std::int64_t width = count_argument(args[1], 0, true);
  ZeroFill map(width);
  return map_texts(args[0], map);
}

nb::object expand_tabs_body(Arguments args) {
  ExpandTabs map(count_argument(args[1], 0));
  return map_texts(args[0], map);
}

const framework::FunctionDescriptor PADDING_FUNCTIONS[] = {
    {"center",
     {{"source_string"}, {"width"}, {"fillchar", Default::text(" ")}},
     Apply::whole_value,
     justify_body<Side::center>,
     "Centers the string in a field of the given width, padded with the fill character.",
     nullptr,
     true},
    {"ljust",
     {{"source_string"}, {"width"}, {"fillchar", Default::text(" ")}},
     Apply::whole_value,
     justify_body<Side::left>,
     "Left-justifies the string in a field of the given width, padded with the fill character.",
     nullptr,
     true},
    {"rjust",
     {{"source_string"}, {"width"}, {"fillchar", Default::text(" ")}},
     Apply::whole_value,
     justify_body<Side::right>,
     "Right-justifies the string in a field of the given width, padded with the fill character.",
     nullptr,
     true},
    {"zfill",
     {{"source_string"}, {"width"}},
     Apply::whole_value,
     zfill_body,
     "Pads the string on the left with zeros to the given width, keeping a leading sign first.",
     nullptr,
     true},
    {"expand_tabs",
     {{"source_string"}, {"tab_size", Default::integer(4)}},
     Apply::whole_value,
     expand_tabs_body,
     "Replaces every tab character of the string by blanks up to the next tab stop.",
     nullptr,
     true},
};

TAMBLIX_FORMULA_FAMILY(string, PADDING_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::string
