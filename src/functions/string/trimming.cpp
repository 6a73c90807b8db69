// strip, lstrip and rstrip: whitespace off the ends of the text form.
//
// The result keeps the width of the longest text given, however short the
// trimmed texts are.
#include "framework/families.h"
#include "functions/string/text_kernels.h"

namespace tamblix::functions::string {
namespace {

using framework::Apply;
using framework::Arguments;

// Which ends lose their whitespace (the host's str.isspace).
template <bool Start, bool End> class Trim final : public TextMap {
public:
  std::size_t least_width(std::size_t longest, std::size_t) const override { return longest; }
  bool usually_fits() const override { return true; }
  std::size_t length(Text text) override { return trimmed(text).size; }

  std::size_t write(Text text, Py_UCS4 *out, std::size_t) override {
    const Text kept = trimmed(text);
    std::copy(kept.data, kept.data + kept.size, out);
    return kept.size;
  }

private:
  static Text trimmed(Text text) {
    std::size_t begin = 0;
    std::size_t end = text.size;
    if (Start)
      while (begin < end && is_whitespace(text.data[begin]))
        ++begin;
    if (End)
      while (end > begin && is_whitespace(text.data[end - 1]))
        --end;
    return {text.data + begin, end - begin};
  }
};

template <bool Start, bool End> nb::object trim_body(Arguments args) {
  Trim<Start, End> map;
  return map_texts(args[0], map);
}

const framework::FunctionDescriptor TRIMMING_FUNCTIONS[] = {
    {"strip",
     {{"source_string"}},
     Apply::whole_value,
     trim_body<true, true>,
     "Removes the whitespace at both ends of the string."},
    {"lstrip",
     {{"source_string"}},
     Apply::whole_value,
     trim_body<true, false>,
     "Removes the whitespace at the start of the string."},
    {"rstrip",
     {{"source_string"}},
     Apply::whole_value,
     trim_body<false, true>,
     "Removes the whitespace at the end of the string."},
};

TAMBLIX_FORMULA_FAMILY(string, TRIMMING_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::string
