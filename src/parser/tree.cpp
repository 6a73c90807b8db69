// Names of node kinds and token types, and the release of a formula's Python
// objects.
#include "parser/tree.h"

#include "common/fresh_memory.h"
#include "common/gil.h"
#include "common/interrupts.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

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

namespace {

// Storage of at least this size is given back with the GIL let go.
constexpr std::size_t LARGE_STORAGE_BYTES = std::size_t{64} << 20;

std::atomic<std::uint64_t> next_serial{1};

// Allocates what it is asked for plus `extra` bytes after it, and says where
// those begin (in `*tail`, before the object is constructed).
template <class T> struct TailAllocator {
  using value_type = T;

  TailAllocator(std::size_t extra_bytes, std::byte **tail_out, std::size_t *allocated_out)
      : extra(extra_bytes), tail(tail_out), allocated(allocated_out) {}
  template <class U>
  TailAllocator(const TailAllocator<U> &other)
      : extra(other.extra), tail(other.tail), allocated(other.allocated) {}

  T *allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T) + extra;
    auto *block = static_cast<std::byte *>(::operator new(bytes));
    *tail = block + n * sizeof(T);
    *allocated = bytes;
    return reinterpret_cast<T *>(block);
  }
  // A formula of millions of nodes takes the system a while to take back
  // (0.1 s for 750 MB): the host's other threads run meanwhile.  Called as
  // the formula is released, with the GIL held.
  void deallocate(T *p, std::size_t n) noexcept {
    if (n * sizeof(T) + extra < LARGE_STORAGE_BYTES) {
      ::operator delete(p);
      return;
    }
    GilReleased unlocked;
    ::operator delete(p);
  }

  template <class U> bool operator==(const TailAllocator<U> &other) const {
    return tail == other.tail;
  }
  template <class U> bool operator!=(const TailAllocator<U> &other) const {
    return !(*this == other);
  }

  std::size_t extra;
  std::byte **tail;
  std::size_t *allocated; // the size of the block, set by allocate()
};

std::size_t tail_bytes(std::size_t node_count, std::size_t child_count, std::size_t text_size) {
  return node_count * sizeof(Node) + child_count * sizeof(const Node *) + text_size;
}

} // namespace

std::shared_ptr<Formula> Formula::make(std::size_t node_count, std::size_t child_count,
                                       std::string_view source_text) {
  std::byte *storage = nullptr;
  std::size_t allocated = 0;
  const std::size_t bytes = tail_bytes(node_count, child_count, source_text.size());
  auto formula = std::allocate_shared<Formula>(
      TailAllocator<Formula>(bytes + alignof(Node), &storage, &allocated), &storage, node_count,
      child_count, source_text);
  formula->storage_bytes_ = allocated;
  return formula;
}

Formula::Formula(std::byte *const *storage, std::size_t node_count, std::size_t child_count,
                 std::string_view source_text)
    : node_count_(node_count), serial_(next_serial++) {
  static_assert(alignof(Node) % alignof(const Node *) == 0, "child pointers follow the nodes");
  static_assert(std::is_trivially_destructible_v<Node>, "nodes are released by hand");
  static_assert(sizeof(Node) <= 48, "nodes stay small");
  // The storage begins at the first place aligned for a node.
  std::byte *start = *storage;
  start +=
      (alignof(Node) - reinterpret_cast<std::uintptr_t>(start) % alignof(Node)) % alignof(Node);
  const std::size_t node_bytes = node_count * sizeof(Node);
  const std::size_t child_bytes = child_count * sizeof(const Node *);
  nodes_ = reinterpret_cast<Node *>(start);
  children_ = reinterpret_cast<const Node **>(start + node_bytes);
  char *text = reinterpret_cast<char *>(start + node_bytes + child_bytes);
  fault_in(text, source_text.size()); // a formula of megabytes
  std::memcpy(text, source_text.data(), source_text.size());
  source = std::string_view(text, source_text.size());
}

// Released in steps that let the host's other threads run: a formula of
// millions of nodes holds as many Python values, and its lark tree as many
// objects again.
Formula::~Formula() {
  // Only a walk caches values on the nodes: a formula never walked has none
  // to look for (a long one is not read again only to be released).
  if (walked_)
    for (std::size_t i = 0; i < node_count_; ++i) {
      poll_handover();
      Py_XDECREF(nodes_[i].literal);
    }
  Py_XDECREF(lark_tree); // the root's tree, which its node holds too
  // A node's children are built before it, so from the last node back each
  // tree is let go after its parent's, when this holds its last reference
  // (unless the host kept it): each step frees one tree, not a whole subtree.
  if (node_lark_trees)
    for (std::size_t i = node_count_; i-- > 0;) {
      poll_handover(4);
      Py_XDECREF(node_lark_trees[i]);
    }
}

} // namespace tamblix::parser
