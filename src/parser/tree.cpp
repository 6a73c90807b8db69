// Names of node kinds and token types, and the release of a formula's Python
// objects.
#include "parser/tree.h"

#include <cstring>
#include <new>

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

Formula::Formula(std::size_t node_count, std::size_t child_count, std::string_view source_text)
    : node_count_(node_count) {
  static_assert(alignof(Node) % alignof(const Node *) == 0, "child pointers follow the nodes");
  const std::size_t node_bytes = node_count * sizeof(Node);
  const std::size_t child_bytes = child_count * sizeof(const Node *);
  storage_.reset(new std::byte[node_bytes + child_bytes + source_text.size()]);
  nodes_ = reinterpret_cast<Node *>(storage_.get());
  for (std::size_t i = 0; i < node_count; ++i) new (nodes_ + i) Node();
  children_ = reinterpret_cast<const Node **>(storage_.get() + node_bytes);
  char *text = reinterpret_cast<char *>(storage_.get() + node_bytes + child_bytes);
  std::memcpy(text, source_text.data(), source_text.size());
  source = std::string_view(text, source_text.size());
}

Formula::~Formula() {
  for (std::size_t i = 0; i < node_count_; ++i) {
    Py_XDECREF(nodes_[i].literal);
    Py_XDECREF(nodes_[i].lark_tree);
  }
  Py_XDECREF(lark_tree);
}

} // namespace tamblix::parser
