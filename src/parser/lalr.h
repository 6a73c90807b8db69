// The LALR(1) driver of the formula grammar: runs the grammar's table over the
// tokens of the lexer and builds the native tree.  Iterative, so any depth of
// nesting only grows its heap-allocated stacks.
#pragma once

#include <memory>
#include <string_view>

#include "parser/lexer.h"
#include "parser/tree.h"

namespace tamblix::parser {

// What the parser knows about a syntax error, for raising lark's exception.
struct SyntaxError {
  enum class Kind { unexpected_token, unexpected_characters } kind = Kind::unexpected_token;
  // The token that does not fit (for unexpected_token).  The end-of-input
  // token borrows the position of the token before it, if any.
  Lexeme token;
  bool token_has_position = true;
  // True when the lexer found no token the parser could use here and the
  // token was named by re-reading the text with every terminal.
  bool reread = false;
  // Parser errors: the terminals of the failing state.  Lexer errors: the
  // terminals the lexer tried (those it reads through a pattern left out).
  TerminalMask expected = 0;
  // The terminals that the parser would really accept at the failing point.
  TerminalMask accepts = 0;
  // The token read before the error, if any.
  bool has_last = false;
  Lexeme last;
  // The code point position of an unexpected character.
  std::int64_t char_pos = 0;
};

// Parses `source` (UTF-8).  Returns the formula, or null after filling `error`.
// Runs Python code only to poll for interrupts (common/interrupts.h): a
// signal handler's exception leaves as nb::python_error.
std::shared_ptr<Formula> run_parser(std::string_view source, SyntaxError &error);

} // namespace tamblix::parser
