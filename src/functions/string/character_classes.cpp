// is_alpha, is_alnum, is_decimal, is_digit, is_lower, is_numeric, is_space,
// is_title and is_upper: the host's str predicates over the text form.
#include <array>
#include <cstdint>

#include "framework/families.h"
#include "functions/string/text_kernels.h"

namespace tamblix::functions::string {
namespace {

using framework::Apply;
using framework::Arguments;

enum CharClass : std::uint16_t {
  ALPHA = 1,
  DECIMAL = 2,
  DIGIT = 4,
  NUMERIC = 8,
  SPACE = 16,
  LOWER = 32,
  UPPER = 64,
  TITLE = 128,
  ALNUM = ALPHA | DECIMAL | DIGIT | NUMERIC,
};

// The classes of a character by the host's Unicode database.
std::uint16_t classes_of(Py_UCS4 ch) {
  std::uint16_t c = 0;
  if (Py_UNICODE_ISALPHA(ch)) c |= ALPHA;
  if (Py_UNICODE_ISDECIMAL(ch)) c |= DECIMAL;
  if (Py_UNICODE_ISDIGIT(ch)) c |= DIGIT;
  if (Py_UNICODE_ISNUMERIC(ch)) c |= NUMERIC;
  if (Py_UNICODE_ISSPACE(ch)) c |= SPACE;
  if (Py_UNICODE_ISLOWER(ch)) c |= LOWER;
  if (Py_UNICODE_ISUPPER(ch)) c |= UPPER;
  if (Py_UNICODE_ISTITLE(ch)) c |= TITLE;
  return c;
}

// ASCII characters from a table made once from the same database.
std::uint16_t classes(Py_UCS4 ch) {
  static const std::array<std::uint16_t, 128> ASCII = [] {
    std::array<std::uint16_t, 128> table{};
    for (Py_UCS4 c = 0; c < 128; ++c)
      table[c] = classes_of(c);
    return table;
  }();
  return ch < 128 ? ASCII[ch] : classes_of(ch);
}

// Not empty, and every character in one of `Wanted` (str.isalpha and the like).
template <std::uint16_t Wanted> bool all_in(Text text) {
  if (text.size == 0) return false;
  for (std::size_t i = 0; i < text.size; ++i)
    if (!(classes(text.data[i]) & Wanted)) return false;
  return true;
}

// str.islower (Cased = LOWER) and str.isupper (Cased = UPPER): no character of
// the opposite case or title case, at least one of the case asked.
template <std::uint16_t Cased> bool only_cased_as(Text text) {
  constexpr std::uint16_t breaking = (LOWER | UPPER | TITLE) & ~Cased;
  bool cased = false;
  for (std::size_t i = 0; i < text.size; ++i) {
    const std::uint16_t c = classes(text.data[i]);
    if (c & breaking) return false;
    cased = cased || (c & Cased);
  }
  return cased;
}

// str.istitle: upper or title case only at the start of a cased run, lower
// case only inside one, and at least one cased character.
bool title_cased(Text text) {
  bool cased = false;
  bool previous_cased = false;
  for (std::size_t i = 0; i < text.size; ++i) {
    const std::uint16_t c = classes(text.data[i]);
    if (c & (UPPER | TITLE)) {
      if (previous_cased) return false;
      previous_cased = cased = true;
    } else if (c & LOWER) {
      if (!previous_cased) return false;
      previous_cased = cased = true;
    } else {
      previous_cased = false;
    }
  }
  return cased;
}

template <bool (*Predicate)(Text)> nb::object predicate_body(Arguments args) {
  return test_texts(args[0], Predicate);
}

const framework::FunctionDescriptor CHARACTER_CLASS_FUNCTIONS[] = {
    {"is_alpha",
     {{"source_string"}},
     Apply::whole_value,
     predicate_body<all_in<ALPHA>>,
     "Checks whether every character of the string is a letter.",
     nullptr,
     true},
    {"is_alnum",
     {{"source_string"}},
     Apply::whole_value,
     predicate_body<all_in<ALNUM>>,
     "Checks whether every character of the string is a letter or a numeral.",
     nullptr,
     true},
    {"is_decimal",
     {{"source_string"}},
     Apply::whole_value,
     predicate_body<all_in<DECIMAL>>,
     "Checks whether every character of the string is a decimal digit.",
     nullptr,
     true},
    {"is_digit",
     {{"source_string"}},
     Apply::whole_value,
     predicate_body<all_in<DIGIT>>,
     "Checks whether every character of the string is a digit.",
     nullptr,
     true},
    {"is_lower",
     {{"source_string"}},
     Apply::whole_value,
     predicate_body<only_cased_as<LOWER>>,
     "Checks whether every cased character of the string is lowercase.",
     nullptr,
     true},
    {"is_numeric",
     {{"source_string"}},
     Apply::whole_value,
     predicate_body<all_in<NUMERIC>>,
     "Checks whether every character of the string is a numeral.",
     nullptr,
     true},
    {"is_space",
     {{"source_string"}},
     Apply::whole_value,
     predicate_body<all_in<SPACE>>,
     "Checks whether every character of the string is whitespace.",
     nullptr,
     true},
    {"is_title",
     {{"source_string"}},
     Apply::whole_value,
     predicate_body<title_cased>,
     "Checks whether the string is in title case.",
     nullptr,
     true},
    {"is_upper",
     {{"source_string"}},
     Apply::whole_value,
     predicate_body<only_cased_as<UPPER>>,
     "Checks whether every cased character of the string is uppercase.",
     nullptr,
     true},
};

TAMBLIX_FORMULA_FAMILY(string, CHARACTER_CLASS_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::string
