// The formula lexer: reads one token at a time, considering only the
// terminals that the parser can use at its current state, exactly as lark's
// contextual lexer does for the formula grammar.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamblix::parser {

// A token read from the text: its terminal (an index into table::TERMINALS)
// and where it stands, in bytes of the UTF-8 text and in code points.
struct Lexeme {
  int terminal = 0;
  std::uint32_t begin = 0, end = 0;
  std::uint32_t cp_begin = 0, cp_end = 0;
};

// The terminals a lexer considers, as a bit mask over table::TERMINALS.
using TerminalMask = std::uint64_t;

class Lexer {
public:
  explicit Lexer(std::string_view text) : text_(text), ascii_(is_ascii(text)) {}

  enum class Result { token, end, no_match };

  // Skips blanks, then reads the next token among `allowed`.  On no_match the
  // position stays at the character where nothing could be read.
  Result next(TerminalMask allowed, Lexeme &out);

  // Reads the token at the current position among every terminal of the
  // language, without moving (the re-read that names an unexpected token).
  bool reread(Lexeme &out) const;

  std::uint32_t position() const { return pos_; }
  std::uint32_t code_point_position() const { return cp_; }

private:
  // The terminal and byte length of the token at the current position, or -1.
  int match(TerminalMask allowed, std::uint32_t &length) const;
  // The same, by the rule of its first byte where it has one.
  int read(TerminalMask allowed, std::uint32_t &length) const;
  void fill(int terminal, std::uint32_t length, Lexeme &out) const;

  static bool is_ascii(std::string_view text);

  std::string_view text_;
  bool ascii_; // then code points are bytes
  std::uint32_t pos_ = 0;
  std::uint32_t cp_ = 0; // a formula has at most MAX_FORMULA_LENGTH characters
};

} // namespace tamblix::parser
