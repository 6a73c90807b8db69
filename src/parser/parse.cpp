// The parse service: native parsing, the parse cache, and the lark trees built
// from native trees.
#include "parser/parse.h"

#include <algorithm>
#include <vector>

#include "common/interrupts.h"
#include "common/limits.h"
#include "common/python_calls.h"
#include "parser/errors.h"
#include "parser/footprint.h"
#include "parser/lalr.h"
#include "parser/lark_objects.h"
#include "parser/service.h"
#include "parser/text.h"

namespace tamblix::parser {

namespace {

[[noreturn]] void raise_too_deep() {
  PyErr_SetString(PyExc_RecursionError,
                  "maximum recursion depth exceeded while walking a parse tree");
  throw nb::python_error();
}

nb::object make_tree(const LarkLink &lark, nb::handle data, nb::handle children) {
  auto *tree_type = reinterpret_cast<PyTypeObject *>(lark.tree_type.ptr());
  nb::object tree = checked(tree_type->tp_new(tree_type, lark.empty_tuple.ptr(), nullptr));
  nb::setattr(tree, lark.data_attr, data);
  nb::setattr(tree, lark.children_attr, children);
  nb::setattr(tree, lark.meta_attr, nb::none());
  return tree;
}

nb::object node_token(const LarkLink &lark, const Token &token) {
  const std::int64_t start = token.start_pos, end = token.end_pos;
  TokenPosition position{start, 1, start + 1, 1, end + 1, end};
  return make_lark_token(lark, lark.token_type_names[static_cast<int>(token.type)],
                         token_text(token), position);
}

nb::object build_node(const LarkLink &lark, const Node &node, std::vector<nb::object> &built) {
  std::size_t count = node.child_count;
  nb::object children = checked(PyList_New(static_cast<Py_ssize_t>(count + node.has_token)));
  Py_ssize_t i = 0;
  if (node.has_token) PyList_SET_ITEM(children.ptr(), i++, node_token(lark, node.token).release().ptr());
  // The trees of the children are the last `count` built.
  for (std::size_t c = built.size() - count; c < built.size(); ++c)
    PyList_SET_ITEM(children.ptr(), i++, built[c].release().ptr());
  built.resize(built.size() - count);
  return make_tree(lark, lark.kind_data[static_cast<int>(node.kind)], children);
}

// Visits the nodes of `formula` in pre-order, without recursion.
template <class Visit> void pre_order(const Formula &formula, Visit visit) {
  std::vector<const Node *> stack{formula.root};
  while (!stack.empty()) {
    const Node *node = stack.back();
    stack.pop_back();
    visit(*node);
    const Children children = node->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
}

// Pauses the host's cyclic garbage collector while a tree is built: the new
// objects form no cycles, and the collections that their mere number would
// trigger scan the growing tree again and again (seconds for a formula of
// millions of nodes).
class CollectorPause {
public:
  CollectorPause() : was_enabled_(PyGC_Disable()) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause &) = delete;
  CollectorPause &operator=(const CollectorPause &) = delete;

private:
  int was_enabled_;
};

} // namespace

FormulaPtr parse_formula(std::string_view text) {
  // Only a text of more bytes than the limit can have more characters.
  if (static_cast<std::int64_t>(text.size()) > MAX_FORMULA_LENGTH) {
    std::int64_t characters = 0;
    for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    check_formula_length(characters);
  }
  SyntaxError error;
  std::shared_ptr<Formula> formula = run_parser(text, error);
  if (!formula) raise_syntax_error(error, text);
  return formula;
}

FormulaPtr cached_formula(nb::handle text) {
  ParseCache &cache = service().cache;
  // Read in place where it can be (the formula keeps its own copy).
  const Utf8Text utf8(text);
  const std::string_view source = utf8.view();
  if (FormulaPtr hit = cache.latest(source)) return hit;
  // The str's own hash (kept in the object once computed), never a subclass's.
  const auto hash = static_cast<std::size_t>(PyUnicode_Type.tp_hash(text.ptr()));
  if (FormulaPtr hit = cache.find(source, hash)) return hit;
  const std::uint64_t checks = interrupt_checks_made();
  FormulaPtr formula = parse_formula(source);
  if (interrupt_checks_made() != checks) {
    // Signal handlers ran while parsing and may have used the cache.
    if (FormulaPtr hit = service().cache.find(source, hash)) return hit;
  }
  Released released; // after the cache is consistent again
  const std::size_t bytes =
      formula_bytes(*formula, PyUnicode_KIND(text.ptr()), PyUnicode_IS_ASCII(text.ptr()));
  service().cache.store(formula, hash, bytes, released);
  return formula;
}

nb::str token_text(const Token &token) { return str_of(token.text()); }

void check_nesting(const Formula &formula) {
  // The depth is the formula's own; the limit may change between calls.
  if (!formula.depth) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Node *, std::size_t>> stack{{formula.root, 1}};
    while (!stack.empty()) {
      poll_interrupts(4);
      const auto [node, depth] = stack.back();
      stack.pop_back();
      deepest = std::max(deepest, depth);
      for (const Node *child : node->children()) stack.emplace_back(child, depth + 1);
    }
    formula.depth = deepest;
  }
  if (formula.depth > static_cast<std::size_t>(Py_GetRecursionLimit())) raise_too_deep();
}

nb::object lark_tree(const Formula &formula) {
  if (formula.lark_tree) return nb::borrow(formula.lark_tree);
  const LarkLink &lark = lark_link();

  // Post-order, with an explicit stack of (node, next child) frames; each
  // finished node takes its children's trees from the top of `built`.
  std::vector<std::pair<const Node *, std::size_t>> stack{{formula.root, 0}};
  std::vector<nb::object> built;
  std::vector<std::pair<const Node *, nb::object>> trees;
  trees.reserve(formula.node_count());
  std::size_t bytes = 0;
  CollectorPause pause;
  while (!stack.empty()) {
    poll_interrupts(4);
    auto &[node, next] = stack.back();
    if (next < node->child_count) {
      stack.emplace_back(node->first_child[next++], 0);
      continue;
    }
    built.push_back(build_node(lark, *node, built));
    trees.emplace_back(node, built.back());
    bytes += lark_node_bytes(*node);
    stack.pop_back();
  }

  // Building ran Python code: another caller may have finished first.
  if (formula.lark_tree) return nb::borrow(formula.lark_tree);
  formula.node_lark_trees.reset(new PyObject *[formula.node_count()]());
  bytes += formula.node_count() * sizeof(PyObject *);
  for (auto &[node, tree] : trees)
    formula.node_lark_trees[formula.index_of(*node)] = tree.release().ptr();
  formula.lark_tree = built.back().release().ptr();
  nb::object tree = nb::borrow(formula.lark_tree);
  Released released;
  service().cache.grow(formula, bytes, released);
  return tree;
}

nb::object lark_subtree(const Formula &formula, const Node &node) {
  lark_tree(formula);
  return nb::borrow(formula.node_lark_trees[formula.index_of(node)]);
}

// Every node's lark Tree, in pre-order (the listing of a formula's subtrees).
nb::list subtree_listing(const Formula &formula) {
  check_nesting(formula); // as the host's recursive visitor would recurse
  lark_tree(formula);
  nb::list nodes;
  pre_order(formula, [&](const Node &node) {
    poll_interrupts();
    nodes.append(nb::handle(formula.node_lark_trees[formula.index_of(node)]));
  });
  return nodes;
}

} // namespace tamblix::parser
