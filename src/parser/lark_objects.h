// Building lark's own Token objects natively.
#pragma once

#include <cstdint>
#include <optional>

#include <nanobind/nanobind.h>

#include "parser/service.h"

namespace tamblix::parser {

// Where a token stands, as lark records it (end fields may be missing).
struct TokenPosition {
  std::int64_t start_pos = 0, line = 1, column = 1;
  std::optional<std::int64_t> end_line, end_column, end_pos;
};

// A lark.Token of the given type (a str) and value (a str).
nb::object make_lark_token(const LarkLink &lark, nb::handle type, nb::handle value,
                           const TokenPosition &position);

} // namespace tamblix::parser
