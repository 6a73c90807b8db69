#include "parser/lexer.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parser/parse_table.h"

namespace tamblix::parser {

namespace {

using table::TerminalMatch;
using table::TERMINALS;
using table::TERMINAL_COUNT;

constexpr TerminalMask bit(int terminal) { return TerminalMask{1} << terminal; }

// For each first byte, the terminals that can start with it.
std::array<TerminalMask, 256> first_byte_masks() {
  std::array<TerminalMask, 256> masks{};
  for (int t = 0; t < TERMINAL_COUNT; ++t)
    for (const char *c = TERMINALS[t].first; *c; ++c)
      masks[static_cast<unsigned char>(*c)] |= bit(t);
  return masks;
}
const std::array<TerminalMask, 256> FIRST = first_byte_masks();

std::array<std::size_t, TERMINAL_COUNT> literal_lengths() {
  std::array<std::size_t, TERMINAL_COUNT> lengths{};
  for (int t = 0; t < TERMINAL_COUNT; ++t) lengths[t] = std::strlen(TERMINALS[t].literal);
  return lengths;
}
const std::array<std::size_t, TERMINAL_COUNT> LITERAL_LENGTHS = literal_lengths();

constexpr TerminalMask starting_with(char c) {
  TerminalMask mask = 0;
  for (int t = 0; t < TERMINAL_COUNT; ++t)
    for (const char *first = TERMINALS[t].first; *first; ++first)
      if (*first == c) mask |= bit(t);
  return mask;
}
static_assert((starting_with(' ') | starting_with('\t')) == bit(table::BLANK),
              "the lexer skips blanks before trying any terminal");

// The literal terminals by length, the last entry holding all the longer ones
// (a filter before comparing lengths exactly).
constexpr std::size_t LENGTH_CLASSES = 16;
std::size_t length_class(std::size_t n) {
  return std::min(n, LENGTH_CLASSES - 1);
}
std::array<TerminalMask, LENGTH_CLASSES> literal_length_masks() {
  std::array<TerminalMask, LENGTH_CLASSES> masks{};
  for (int t = 0; t < TERMINAL_COUNT; ++t)
    if (TERMINALS[t].match == TerminalMatch::literal)
      masks[length_class(LITERAL_LENGTHS[t])] |= bit(t);
  return masks;
}
const std::array<TerminalMask, LENGTH_CLASSES> LITERALS_BY_LENGTH = literal_length_masks();

constexpr TerminalMask ALL_TERMINALS = (TerminalMask{1} << TERMINAL_COUNT) - 1;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::array<bool, 256> word_chars() {
  std::array<bool, 256> word{};
  for (int c = 0; c < 256; ++c)
    word[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9');
  return word;
}
const std::array<bool, 256> WORD_CHARS = word_chars();
bool is_word_char(char c) { return WORD_CHARS[static_cast<unsigned char>(c)]; }

std::size_t digits(std::string_view s, std::size_t i) {
  std::size_t start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i - start;
}

// Number forms: digits; digits and an exponent; digits, a point and optional
// digits, or a point and digits, then an optional exponent.  The longest form.
std::size_t match_number(std::string_view s, std::size_t pos) {
  std::size_t i = pos;
  std::size_t whole = digits(s, i);
  i += whole;
  if (i < s.size() && s[i] == '.') {
    std::size_t fraction = digits(s, i + 1);
    if (whole == 0 && fraction == 0) return 0;
    i += 1 + fraction;
  } else if (whole == 0) {
    return 0;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t exponent = digits(s, j);
    if (exponent) i = j + exponent;
  }
  return i - pos;
}

// A quoted text ends at the first later quote of the same kind that follows an
// even number of backslashes; it cannot hold a line feed.
std::size_t match_quoted(std::string_view s, std::size_t pos) {
  char quote = s[pos];
  std::size_t backslashes = 0;
  for (std::size_t i = pos + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\n') return 0;
    if (c == quote && backslashes % 2 == 0) return i + 1 - pos;
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  return 0;
}

// Whether `literal` (of `n` characters) stands in `s` at `pos`.
bool literal_at(std::string_view s, std::size_t pos, const char *literal, std::size_t n) {
  if (s.size() - pos < n) return false;
  for (std::size_t k = 0; k < n; ++k)
    if (s[pos + k] != literal[k]) return false;
  return true;
}

// The length of the word that starts at `pos` (its first byte is a word byte).
std::size_t word_length(std::string_view s, std::size_t pos) {
  std::size_t i = pos + 1;
#if defined(__SSE2__)
  // Sixteen bytes at a time, without a branch per byte: names are short.
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + i));
    // Signed comparisons of bytes moved so that the range starts at -128.
    auto in_range = [](__m128i v, char low, int count) {
      const __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(-128 - low)));
      return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + count)));
    };
    const __m128i letter = in_range(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), 'a', 26);
    const __m128i digit = in_range(bytes, '0', 10);
    const __m128i underscore = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('_'));
    const unsigned word = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), underscore)));
    if (word != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~word)) - pos;
  }
#endif
  while (i < s.size() && is_word_char(s[i])) ++i;
  return i - pos;
}

std::size_t match_terminal(int t, std::string_view s, std::size_t pos) {
  switch (TERMINALS[t].match) {
  case TerminalMatch::word:
    return word_length(s, pos);
  case TerminalMatch::number:
    return match_number(s, pos);
  case TerminalMatch::quoted:
    return match_quoted(s, pos);
  case TerminalMatch::blank: {
    std::size_t i = pos;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i - pos;
  }
  case TerminalMatch::literal:
    return literal_at(s, pos, TERMINALS[t].literal, LITERAL_LENGTHS[t]) ? LITERAL_LENGTHS[t] : 0;
  case TerminalMatch::end:
    break;
  }
  return 0;
}

std::uint32_t code_points(std::string_view s) {
  std::uint32_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// How a token is read by its first byte without trying every terminal in
// turn: what match() would find, for the bytes whose terminals have one of
// these simple shapes (checked when the rules are made).
enum class Start : std::uint8_t {
  other,   // through match()
  word,    // the word terminal, then up to two literals (keywords) it may read as
  pattern, // one number or quoted terminal
  literal, // up to two literals, tried in order
};

struct ByteRule {
  Start start = Start::other;
  std::int8_t terminals[2] = {-1, -1}; // the pattern, or the literals in lark's order
};

std::array<ByteRule, 256> byte_rules() {
  std::array<ByteRule, 256> rules{};
  for (int b = 0; b < 256; ++b) {
    TerminalMask candidates = FIRST[b];
    if (!candidates) continue;
    ByteRule rule;
    const int first = __builtin_ctzll(candidates);
    const TerminalMatch kind = TERMINALS[first].match;
    TerminalMask literals = candidates;
    if (kind == TerminalMatch::word && first == table::WORD) {
      // Any other terminal starting with the byte must be a literal the word
      // reads as (match() tries the word first, and it always matches).
      literals &= literals - 1;
      if ((literals & ~table::EMBEDDED[first]) != 0) continue;
      rule.start = Start::word;
    } else if ((kind == TerminalMatch::number || kind == TerminalMatch::quoted) &&
               candidates == bit(first) && table::EMBEDDED[first] == 0) {
      rule.start = Start::pattern;
      rule.terminals[0] = static_cast<std::int8_t>(first);
      rules[b] = rule;
      continue;
    } else {
      rule.start = Start::literal;
    }
    // At most two literals, kept in the order match() tries them; a byte
    // with any other terminal left over keeps the general path.
    for (int count = 0; literals && count < 2; ++count) {
      const int t = __builtin_ctzll(literals);
      if (TERMINALS[t].match != TerminalMatch::literal) break;
      rule.terminals[count] = static_cast<std::int8_t>(t);
      literals &= literals - 1;
    }
    if (!literals) rules[b] = rule;
  }
  return rules;
}
const std::array<ByteRule, 256> BYTE_RULES = byte_rules();

} // namespace

int Lexer::read(TerminalMask allowed, std::uint32_t &length) const {
  const ByteRule &rule = BYTE_RULES[static_cast<unsigned char>(text_[pos_])];
  switch (rule.start) {
  case Start::word:
    if (allowed & bit(table::WORD)) {
      const std::size_t n = word_length(text_, pos_);
      length = static_cast<std::uint32_t>(n);
      // A literal that the word is in full is read as that literal.
      for (int t : rule.terminals)
        if (t >= 0 && (allowed & bit(t)) && n == LITERAL_LENGTHS[t] &&
            literal_at(text_, pos_, TERMINALS[t].literal, n))
          return t;
      return table::WORD;
    }
    [[fallthrough]];
  case Start::literal:
    for (int t : rule.terminals)
      if (t >= 0 && (allowed & bit(t)) &&
          literal_at(text_, pos_, TERMINALS[t].literal, LITERAL_LENGTHS[t])) {
        length = static_cast<std::uint32_t>(LITERAL_LENGTHS[t]);
        return t;
      }
    return -1;
  case Start::pattern:
    if (allowed & bit(rule.terminals[0]))
      if (const std::size_t n = match_terminal(rule.terminals[0], text_, pos_)) {
        length = static_cast<std::uint32_t>(n);
        return rule.terminals[0];
      }
    return -1;
  case Start::other:
    break;
  }
  return match(allowed, length);
}

int Lexer::match(TerminalMask allowed, std::uint32_t &length) const {
  // Terminals are tried in lark's order, the first that matches wins.
  TerminalMask candidates = FIRST[static_cast<unsigned char>(text_[pos_])] & allowed;
  while (candidates) {
    int t = __builtin_ctzll(candidates);
    candidates &= candidates - 1;
    if (std::size_t n = match_terminal(t, text_, pos_)) {
      length = static_cast<std::uint32_t>(n);
      // A literal that the pattern matches in full is read as that literal.
      TerminalMask embedded = table::EMBEDDED[t] & allowed & LITERALS_BY_LENGTH[length_class(n)];
      while (embedded) {
        int literal = __builtin_ctzll(embedded);
        embedded &= embedded - 1;
        if (n == LITERAL_LENGTHS[literal] && literal_at(text_, pos_, TERMINALS[literal].literal, n))
          return literal;
      }
      return t;
    }
  }
  return -1;
}

void Lexer::fill(int terminal, std::uint32_t length, Lexeme &out) const {
  out.terminal = terminal;
  out.begin = pos_;
  out.end = pos_ + length;
  out.cp_begin = cp_;
  out.cp_end = cp_ + (ascii_ ? length : code_points(text_.substr(pos_, length)));
}

bool Lexer::is_ascii(std::string_view text) {
  // Eight bytes at a time, then the rest.
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    any |= word;
  }
  for (; i < text.size(); ++i)
    any |= static_cast<unsigned char>(text[i]);
  return (any & HIGH_BITS) == 0;
}

Lexer::Result Lexer::next(TerminalMask allowed, Lexeme &out) {
  // Blanks are read in every state and no other terminal starts with one, so
  // they are skipped before any terminal is tried.
  while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) {
    ++pos_;
    ++cp_;
  }
  if (pos_ == text_.size()) return Result::end;
  std::uint32_t length = 0;
  const int t = read(allowed, length);
  if (t < 0) return Result::no_match;
  fill(t, length, out);
  pos_ = out.end;
  cp_ = out.cp_end;
  return Result::token;
}

bool Lexer::reread(Lexeme &out) const {
  std::uint32_t length = 0;
  int t = match(ALL_TERMINALS, length);
  if (t < 0 || t == table::BLANK) return false;
  fill(t, length, out);
  return true;
}

} // namespace tamblix::parser
