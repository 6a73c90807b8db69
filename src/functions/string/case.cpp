// capitalize, lower, upper, title and swapcase, element by element over the
// text form; to_lower and to_upper, deprecated, over the whole value's text.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/limits.h"
#include "common/python_calls.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "framework/modules.h"
#include "functions/string/string_support.h"
#include "functions/string/text_kernels.h"

namespace tamblix::functions::string {
namespace {

using framework::Apply;
using framework::Arguments;

enum class Case { capitalize, lower, upper, title, swapcase };

Py_UCS4 ascii_upper(Py_UCS4 c) {
  return c >= 'a' && c <= 'z' ? c - 32 : c;
}
Py_UCS4 ascii_lower(Py_UCS4 c) {
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// The host's case rules on ASCII text, where every mapping is one character
// to one character and only letters are cased: writes the text mapped by
// them and tells whether it is ASCII (a text that is not is mapped by the
// host, which writes over all of it: no mapping shortens a text).  No branch
// looks at the characters: the loop runs in vectors, and title, whose case
// follows the character before, never guesses wrong at a word's start.
template <Case Kind, class In, class Out>
bool mapped_as_ascii(const In *text, std::size_t size, Out *out) {
  if (size == 0) return true;
  Py_UCS4 any = 0; // the bits of every character
  std::size_t i = 0;
  if constexpr (Kind == Case::capitalize || Kind == Case::title) {
    any = text[0];
    out[i++] = static_cast<Out>(ascii_upper(text[0])); // nothing is cased before it
  }
  for (; i < size; ++i) {
    const Py_UCS4 c = text[i];
    any |= c;
    Py_UCS4 mapped = c;
    if constexpr (Kind == Case::capitalize || Kind == Case::lower) mapped = ascii_lower(c);
    if constexpr (Kind == Case::upper) mapped = ascii_upper(c);
    if constexpr (Kind == Case::swapcase) mapped = ascii_upper(c) ^ ascii_lower(c) ^ c;
    if constexpr (Kind == Case::title) {
      const bool cased_before = (text[i - 1] | 0x20u) - 'a' < 26u; // a letter
      mapped = cased_before ? ascii_lower(c) : ascii_upper(c);
    }
    out[i] = static_cast<Out>(mapped);
  }
  return any < 0x80;
}

// Lower, upper or swapcase of ASCII bytes held in a word: each letter of the
// case that changes gets its 0x20 bit flipped.  No byte is at or above 0x80,
// so no sum below carries into the next byte.
template <Case Kind, class Word> Word mapped_word(Word bytes) {
  constexpr Word ONES = static_cast<Word>(0x0101010101010101u);
  const auto marks = [&](int first, int last) {
    const Word from_first = bytes + ONES * static_cast<Word>(0x80 - first);
    const Word past_last = bytes + ONES * static_cast<Word>(0x80 - last - 1);
    return ((from_first ^ past_last) & ONES * 0x80) >> 2;
  };
  Word flips = 0;
  if constexpr (Kind != Case::lower) flips |= marks('a', 'z');
  if constexpr (Kind != Case::upper) flips |= marks('A', 'Z');
  return bytes ^ flips;
}

// The word of `Word` bytes from `text`, mapped, written to `out`.
template <Case Kind, class Word> void map_word_at(const Py_UCS1 *text, Py_UCS1 *out) {
  Word bytes;
  std::memcpy(&bytes, text, sizeof bytes);
  bytes = mapped_word<Kind>(bytes);
  std::memcpy(out, &bytes, sizeof bytes);
}

// The same over an ASCII text, a word at a time; the last word of a text
// whose length is no multiple of it overlaps the one before (its bytes map
// alike twice).
template <Case Kind> void map_ascii_words(const Py_UCS1 *text, std::size_t size, Py_UCS1 *out) {
  if (size >= 8) {
    for (std::size_t done = 0; done + 8 <= size; done += 8)
      map_word_at<Kind, std::uint64_t>(text + done, out + done);
    if (size % 8) map_word_at<Kind, std::uint64_t>(text + size - 8, out + size - 8);
  } else if (size >= 4) {
    map_word_at<Kind, std::uint32_t>(text, out);
    map_word_at<Kind, std::uint32_t>(text + size - 4, out + size - 4);
  } else {
    for (std::size_t i = 0; i < size; ++i)
      out[i] = mapped_word<Kind, std::uint8_t>(text[i]);
  }
}

// ASCII texts natively; any other text through the host's own str method,
// whose full mappings may lengthen it (ß -> SS) and whose rules look at the
// whole text (the final sigma), kept whole in the result.
template <Case Kind> class CaseMap final : public TextMap {
public:
  explicit CaseMap(PyObject *method_name) : method_name_(method_name) {}

  // A mapping never shortens a text, and seldom lengthens one.
  std::size_t least_width(std::size_t longest, std::size_t) const override { return longest; }
  bool usually_fits() const override { return true; }

  std::size_t length(Text text) override {
    if (text.ascii()) return text.size;
    measured_.push_back(host_text_method(text, method_name_));
    return static_cast<std::size_t>(PyUnicode_GET_LENGTH(measured_.back().ptr()));
  }

  std::size_t write(Text text, Py_UCS4 *out, std::size_t room) override {
    if (mapped_as_ascii<Kind>(text.data, text.size, out)) return text.size;
    // After the lengths were taken, the results are the ones kept then.
    nb::object str = next_ < measured_.size() ? measured_[next_++]
                                              : host_text_method(text, method_name_);
    const int kind = PyUnicode_KIND(str.ptr());
    const void *data = PyUnicode_DATA(str.ptr());
    const auto size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(str.ptr()));
    if (size > room) return NO_ROOM;
    for (std::size_t i = 0; i < size; ++i)
      out[i] = PyUnicode_READ(kind, data, static_cast<Py_ssize_t>(i));
    return size;
  }

  bool write_ascii(const Py_UCS1 *text, std::size_t size, Py_UCS1 *out) override {
    if constexpr (Kind == Case::capitalize || Kind == Case::title)
      return mapped_as_ascii<Kind>(text, size, out);
    map_ascii_words<Kind>(text, size, out);
    return true;
  }

  // Capitalize and title look at the characters before.
  bool maps_ascii_characters() const override {
    return Kind != Case::capitalize && Kind != Case::title;
  }

  // One character at a time: a vector loop.
  void map_ascii_characters(const Py_UCS4 *text, std::size_t size, Py_UCS4 *out) override {
    mapped_as_ascii<Kind>(text, size, out);
  }

private:
  PyObject *method_name_;
  std::vector<nb::object> measured_; // results of the non-ASCII texts, in order
  std::size_t next_ = 0;
};

// Method names live for the whole process.
PyObject *method_name(const char *name) {
  return interned(name).release().ptr();
}

template <Case Kind> nb::object case_body(Arguments args) {
  static PyObject *const names[] = {method_name("capitalize"), method_name("lower"),
                                    method_name("upper"), method_name("title"),
                                    method_name("swapcase")};
  CaseMap<Kind> map(names[static_cast<int>(Kind)]);
  return map_texts(args[0], map);
}

// The host text of the whole value, not element by element.
template <const char *Message, const char *Method>
nb::object deprecated_case_body(Arguments args) {
  log_deprecated(Message);
  nb::object text = framework::host_str(args[0]);
  nb::object mapped = text.attr(Method)();
  // A full case mapping lengthens a text up to 3 times (U+FB03 to "FFI"): the
  // length is known only once it is made.
  check_value_size(PyUnicode_GET_LENGTH(mapped.ptr()), PyUnicode_GET_LENGTH(text.ptr()));
  return mapped;
}

constexpr char TO_LOWER_MESSAGE[] =
    "Expression Engine 'to_lower' is deprecated use 'lower' instead.";
constexpr char TO_UPPER_MESSAGE[] =
    "Expression Engine 'to_upper' is deprecated use 'upper' instead.";
constexpr char LOWER[] = "lower";
constexpr char UPPER[] = "upper";

const framework::FunctionDescriptor CASE_FUNCTIONS[] = {
    {"capitalize",
     {{"value"}},
     Apply::whole_value,
     case_body<Case::capitalize>,
     "Capitalizes the first character of the input value, element by element.",
     nullptr,
     true},
    {"lower",
     {{"source_string"}},
     Apply::whole_value,
     case_body<Case::lower>,
     "Converts the input string or array of strings to lowercase.",
     nullptr,
     true},
    {"upper",
     {{"source_string"}},
     Apply::whole_value,
     case_body<Case::upper>,
     "Converts the input string or array of strings to uppercase.",
     nullptr,
     true},
    {"title",
     {{"source_string"}},
     Apply::whole_value,
     case_body<Case::title>,
     "Converts the input string or array of strings to title case.",
     nullptr,
     true},
    {"swapcase",
     {{"source_string"}},
     Apply::whole_value,
     case_body<Case::swapcase>,
     "Swaps the case of every letter of the input string or array of strings.",
     nullptr,
     true},
    {"to_lower",
     {{"value"}},
     Apply::whole_value,
     deprecated_case_body<TO_LOWER_MESSAGE, LOWER>,
     "Deprecated: converts the text of the whole value to lowercase; use lower."},
    {"to_upper",
     {{"value"}},
     Apply::whole_value,
     deprecated_case_body<TO_UPPER_MESSAGE, UPPER>,
     "Deprecated: converts the text of the whole value to uppercase; use upper."},
};

TAMBLIX_FORMULA_FAMILY(string, CASE_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::string
