// Raising a syntax error as lark's own exception.
#pragma once

#include <string_view>

#include "parser/lalr.h"

namespace tamblix::parser {

// Raises (throws nb::python_error for) the UnexpectedToken or
// UnexpectedCharacters that lark's parser raises for `source`.
[[noreturn]] void raise_syntax_error(const SyntaxError &error, std::string_view source);

} // namespace tamblix::parser
