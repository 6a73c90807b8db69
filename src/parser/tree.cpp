// Names of node kinds and token types, and the release of a formula's Python
// objects.
#include "parser/tree.h"

namespace tamblix::parser {

namespace {

constexpr const char *NODE_KIND_NAMES[NODE_KIND_COUNT] = {
    "conditional",
    "logical_or",
    "logical_and",
    "atom_not",
    "comparison_equal",
    "comparison_not_equal",
    "comparison_less_equal",
    "comparison_less_than",
    "comparison_greater_equal",
    "comparison_greater_than",
    "within_not_in",
    "within_in",
    "add",
    "sub",
    "mul",
    "div",
    "floor_div",
    "mod",
    "atom_pos",
    "atom_neg",
    "function",
    "cpp_var",
    "str_var",
    "string",
    "number",
    "true",
    "false",
    "null",
    "array",
    "arguments_list",
    "arguments",
};

constexpr const char *TOKEN_TYPE_NAMES[] = {
    "NAME", "NUMBER", "ESCAPED_STRING_DOUBLE", "ESCAPED_STRING_SINGLE", "ESCAPED_STRING_BACKTICKS",
};

} // namespace

const char *node_kind_name(NodeKind kind) { return NODE_KIND_NAMES[static_cast<int>(kind)]; }

const char *token_type_name(TokenType type) { return TOKEN_TYPE_NAMES[static_cast<int>(type)]; }

Formula::~Formula() {
  for (std::vector<Node> &block : blocks_) {
    for (Node &node : block) {
      Py_XDECREF(node.literal);
      Py_XDECREF(node.lark_tree);
    }
  }
  Py_XDECREF(lark_tree);
}

} // namespace tamblix::parser
