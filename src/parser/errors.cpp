/*
 * Turns a native SyntaxError into the exception lark's own parser would raise for the same text.
 * It builds lark Tokens from lexemes, whose positions are code-point offsets on a single line, and
 * name sets from terminal bit masks. raise_syntax_error raises UnexpectedCharacters when the lexer
 * matched nothing at a position, and UnexpectedToken otherwise. In both cases the exception is set
 * as Python's pending error and carried out as nb::python_error.
 */
#include "parser/errors.h"

#include "parser/lark_objects.h"
#include "parser/service.h"
#include "parser/text.h"

namespace tamblix::parser {

namespace {

// Columns are one-based code-point offsets, while the token's value is sliced from `source` by
// byte offsets.
nb::object lexeme_token(const LarkLink &lark, const Lexeme &lexeme, std::string_view source) {
  TokenPosition position;
  position.start_pos = lexeme.cp_begin;
  position.column = lexeme.cp_begin + 1; // a formula is one line
  position.end_line = 1;
  position.end_column = lexeme.cp_end + 1;
  position.end_pos = lexeme.cp_end;
  nb::str value = str_of(source.substr(lexeme.begin, lexeme.end - lexeme.begin));
  return make_lark_token(lark, lark.terminal_names[lexeme.terminal], value, position);
}

// The token of the error; the end-of-input token borrows the position of the
// token before it, or stands at the start when there is none.
nb::object error_token(const LarkLink &lark, const SyntaxError &error, std::string_view source) {
  // Terminal 0 is the end of input; any other terminal has text of its own.
  if (error.token.terminal != 0) return lexeme_token(lark, error.token, source);
  nb::str empty("");
  if (!error.token_has_position)
    return make_lark_token(lark, lark.terminal_names[0], empty, TokenPosition{});
  TokenPosition position{error.token.cp_begin, 1, error.token.cp_begin + 1, 1,
                         error.token.cp_end + 1, error.token.cp_end};
  return make_lark_token(lark, lark.terminal_names[0], empty, position);
}

// Bit t of the mask names terminal t; for example, mask 0b101 gives the names of terminals 0 and
// 2. `if_empty` is added only when the mask is zero.
nb::set terminal_set(const LarkLink &lark, TerminalMask mask, const char *if_empty = nullptr) {
  nb::set names;
  for (int t = 0; t < table::TERMINAL_COUNT; ++t)
    if (mask & (TerminalMask{1} << t)) names.add(lark.terminal_names[t]);
  if (!mask && if_empty) names.add(nb::str(if_empty));
  return names;
}

[[noreturn]] void raise_object(nb::handle exception) {
  // Setting the object itself, with its own type, keeps this instance (and the attributes set on
  // it) as the pending exception.
  PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exception.ptr())), exception.ptr());
  throw nb::python_error();
}

} // namespace

void raise_syntax_error(const SyntaxError &error, std::string_view source) {
  const LarkLink &lark = lark_link();
  // The history holds None when no token was read before the error.
  nb::object last = error.has_last ? lexeme_token(lark, error.last, source) : nb::none();
  nb::list last_only;
  last_only.append(last);

  if (error.kind == SyntaxError::Kind::unexpected_characters) {
    nb::str text = str_of(source);
    nb::object exception = lark.unexpected_characters(
        text, error.char_pos, 1, error.char_pos + 1,
        nb::arg("allowed") = terminal_set(lark, error.expected, "<END-OF-FILE>"),
        nb::arg("token_history") = error.has_last ? nb::object(last_only) : nb::none(),
        nb::arg("terminals_by_name") = lark.terminals_by_name);
    raise_object(exception);
  }

  nb::object token = error_token(lark, error, source);
  nb::object exception;
  if (error.reread) {
    // The lexer found nothing the parser could use; lark names the token read
    // with every terminal, with the terminals the lexer tried.
    exception = lark.unexpected_token(token, terminal_set(lark, error.expected, "<END-OF-FILE>"),
                                      nb::arg("terminals_by_name") = lark.terminals_by_name,
                                      nb::arg("token_history") = last_only);
  } else {
    // The parser's own refusal passes no token history and no name for an empty set.
    exception = lark.unexpected_token(token, terminal_set(lark, error.expected));
  }
  // These are the terminals the parser would take after the reductions they trigger.
  nb::setattr(exception, "_accepts", terminal_set(lark, error.accepts));
  raise_object(exception);
}

} // namespace tamblix::parser
