// The native parse tree: what the parser builds, the parse cache holds, and the
// evaluator, the subtree listing and the facade walk.  A Formula is immutable
// once built (apart from the lazily filled caches, which are filled under the
// GIL) and is shared by every caller of the same formula text.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace tamblix::parser {

// Node kinds, named as the grammar's rule aliases (the evaluator's handler names).
enum class NodeKind : std::uint8_t {
  conditional,
  logical_or,
  logical_and,
  atom_not,
  comparison_equal,
  comparison_not_equal,
  comparison_less_equal,
  comparison_less_than,
  comparison_greater_equal,
  comparison_greater_than,
  within_not_in,
  within_in,
  add,
  sub,
  mul,
  div,
  floor_div,
  mod,
  atom_pos,
  atom_neg,
  function,
  cpp_var,
  str_var,
  string,
  number,
  true_,
  false_,
  null,
  array,
  arguments_list,
  arguments,
};
inline constexpr int NODE_KIND_COUNT = static_cast<int>(NodeKind::arguments) + 1;

// "conditional", ..., "true", "false", "null", ..., "arguments".
const char *node_kind_name(NodeKind kind);

// The only token types that stand in a tree.
enum class TokenType : std::uint8_t {
  NAME,
  NUMBER,
  ESCAPED_STRING_DOUBLE,
  ESCAPED_STRING_SINGLE,
  ESCAPED_STRING_BACKTICKS,
};

const char *token_type_name(TokenType type);

// A token of the tree.  Positions count code points from 0; lark's line is
// always 1 (no token, nor any blank, holds a line feed) and its columns are
// the positions plus one.
struct Token {
  const char *data = nullptr; // the text: a view into Formula::source
  std::uint32_t size = 0;     // bytes of the text
  std::uint32_t start_pos = 0, end_pos = 0;
  TokenType type = TokenType::NAME;

  std::string_view text() const { return std::string_view(data, size); }
};

struct Node;

// A node's children: a view of consecutive pointers in the formula's storage.
class Children {
public:
  using iterator = const Node *const *;
  Children() = default;
  Children(iterator first, std::size_t count) : first_(first), count_(count) {}
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const Node *operator[](std::size_t i) const { return first_[i]; }
  iterator begin() const { return first_; }
  iterator end() const { return first_ + count_; }
  std::reverse_iterator<iterator> rbegin() const { return std::reverse_iterator<iterator>(end()); }
  std::reverse_iterator<iterator> rend() const { return std::reverse_iterator<iterator>(begin()); }

private:
  iterator first_ = nullptr;
  std::size_t count_ = 0;
};

// Kept to 48 bytes (see the assertion in tree.cpp): every node is written once
// per parse, so their size is much of what a long parse moves through memory.
struct Node {
  // User-provided, so that a new node is not first zero-filled.
  explicit Node(NodeKind node_kind = NodeKind::null) : kind(node_kind) {}

  Token token; // when has_token
  NodeKind kind;
  bool has_token = false; // cpp_var, str_var, string, number, function (its name)
  // Evaluator-owned: whether the subtree can be evaluated as one fused
  // element-wise program (see evaluator/fused.h); 0 until first asked.
  mutable std::uint8_t fused = 0;
  std::uint32_t child_count = 0;
  const Node *const *first_child = nullptr; // in the formula's storage

  // Evaluator-owned cache of the literal's Python value (number, string,
  // str_var name, the array of a list literal of constants); a strong
  // reference released with the Formula.
  mutable PyObject *literal = nullptr;

  // Child nodes only, in written order.
  Children children() const { return Children(first_child, child_count); }
};

// A parsed formula.  Its nodes, their child pointers and its text live in the
// same allocation as the formula itself and its shared-pointer count.  Every
// node is stored after its children.
class Formula {
public:
  // A formula with room for `node_count` nodes and `child_count` child
  // pointers, and a copy of `source_text`.  The nodes are left unconstructed:
  // the caller constructs every one of them in place (nodes()) before the
  // formula is used or released, so that each node is written only once.
  // Polls for interrupts while it copies a text of megabytes.
  static std::shared_ptr<Formula> make(std::size_t node_count, std::size_t child_count,
                                       std::string_view source_text);

  // For make() only: `storage` points to where the allocation has room for
  // what make() asked.
  Formula(std::byte *const *storage, std::size_t node_count, std::size_t child_count,
          std::string_view source_text);
  Formula(const Formula &) = delete;
  Formula &operator=(const Formula &) = delete;
  ~Formula(); // releases the Python objects cached below (called with the GIL held)

  Node *nodes() { return nodes_; }
  const Node *node_array() const { return nodes_; }
  const Node **child_slots() { return children_; }
  // Bytes of the formula's one allocation (the formula, its nodes, child
  // pointers and text, and the shared pointer's count).
  std::size_t storage_bytes() const { return storage_bytes_; }
  // A number no other formula of the process has had: what is remembered of
  // a formula is matched by it, without keeping the formula (or its memory).
  std::uint64_t serial() const { return serial_; }

  // The formula text in UTF-8; a lone surrogate of the Python text is encoded
  // as by the "surrogatepass" error handler (token_text decodes it back).
  std::string_view source;
  const Node *root = nullptr;
  std::size_t node_count() const { return node_count_; }
  std::size_t token_count = 0; // nodes with a token

  // The root for a walk that may cache Python values on the nodes
  // (Node::literal): the formula then releases them.
  const Node &walk_root() const {
    walked_ = true;
    return *root;
  }

  // The number of levels of the tree, measured on first use (0 until then).
  mutable std::size_t depth = 0;

  // Lazily built lark Tree of the whole formula (strong reference or null),
  // built at most once and then shared by every caller.
  mutable PyObject *lark_tree = nullptr;
  // With it, the lark Tree of each node, by the node's index (strong references).
  mutable std::unique_ptr<PyObject *[]> node_lark_trees;
  std::size_t index_of(const Node &node) const { return static_cast<std::size_t>(&node - nodes_); }

private:
  Node *nodes_ = nullptr;
  const Node **children_ = nullptr;
  std::size_t node_count_ = 0;
  std::size_t storage_bytes_ = 0;
  std::uint64_t serial_;
  mutable bool walked_ = false;
};

} // namespace tamblix::parser
