// What a formula holds in memory, as the parse cache counts it against its
// byte budget: the native tree with its text, the Python values the
// evaluator keeps on its nodes, and the lark tree once it is built.  The
// native part is exact; the Python parts are estimates from above (the
// objects' sizes on CPython 3.11, and every value the nodes may come to hold).
#pragma once

#include <cstddef>

#include "parser/tree.h"

namespace tamblix::parser {

// The native tree and the Python values its nodes may keep, for a formula
// text of `width` bytes per character (the str's kind), ASCII or not.
std::size_t formula_bytes(const Formula &formula, int width, bool ascii);

// The lark Tree of one node, with its children list and its token.
std::size_t lark_node_bytes(const Node &node);

} // namespace tamblix::parser
