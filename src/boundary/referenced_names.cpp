#include "boundary/referenced_names.h"
#include "common/fresh_memory.h"
#include "common/interrupts.h"
#include "common/python_calls.h"

#include <string>
#include <vector>

#include "parser/text.h"

namespace tamblix::boundary::facade {

using parser::Node;
using parser::NodeKind;

bool set_contains(nb::handle set, nb::handle key) {
  int found = PySet_Contains(set.ptr(), key.ptr());
  if (found < 0) throw nb::python_error();
  return found;
}

bool kind_mask_of(nb::handle kinds, KindMask &mask) {
  PyObject *container = kinds.ptr();
  if (!PyTuple_CheckExact(container) && !PyFrozenSet_CheckExact(container) &&
      !PyList_CheckExact(container) && !PySet_CheckExact(container))
    return false;
  mask.reset();
  for (nb::handle item : kinds) {
    if (!PyUnicode_CheckExact(item.ptr())) return false;
    Py_ssize_t size;
    const char *text = PyUnicode_AsUTF8AndSize(item.ptr(), &size);
    if (!text) {
      PyErr_Clear(); // a text no node kind can equal
      continue;
    }
    for (int kind = 0; kind < parser::NODE_KIND_COUNT; ++kind)
      if (std::string_view(text, size) == parser::node_kind_name(static_cast<NodeKind>(kind)))
        mask.set(kind);
  }
  return true;
}

bool referenced_texts(const parser::Formula &formula, const KindMask &mask, Texts &texts,
                      Nodes *nodes) {
  // Room for a name at every token of a formula of a million tokens or so:
  // grown by copies, its lists would write megabytes of new memory in one
  // stretch.  A short formula's few names stay in their lists' room in place.
  constexpr std::size_t MANY_TOKENS = std::size_t{1} << 16;
  if (formula.token_count > MANY_TOKENS) {
    texts.reserve(texts.size() + formula.token_count);
    if (nodes) nodes->reserve(nodes->size() + formula.token_count);
  }
  // Depth first over an explicit stack (formulas may nest deeply): the first
  // nodes in place, any further ones on the heap.
  constexpr std::size_t IN_PLACE = 64;
  const Node *in_place[IN_PLACE];
  std::size_t top = 0;
  std::vector<const Node *> spilled;
  auto push = [&](const Node *node) {
    if (top < IN_PLACE && spilled.empty())
      in_place[top++] = node;
    else
      spilled.push_back(node);
  };
  push(formula.root);
  while (top > 0 || !spilled.empty()) {
    poll_interrupts();
    const Node *node;
    if (!spilled.empty()) {
      node = spilled.back();
      spilled.pop_back();
    } else {
      node = in_place[--top];
    }
    if (mask.test(static_cast<int>(node->kind))) {
      if (!node->has_token) return false;
      std::string_view text = node->token.text();
      if ((node->kind == NodeKind::str_var || node->kind == NodeKind::string) && text.size() >= 2)
        text = text.substr(1, text.size() - 2);
      texts.push_back(text);
      if (nodes) nodes->push_back(node);
    }
    const parser::Children children = node->children();
    if (children.size() > IN_PLACE) {
      // A list of a million items is a node of as many children: their room is
      // made at once, its pages faulted in with polls (pushed one by one, they
      // would write megabytes of new memory in one stretch).
      spilled.reserve(spilled.size() + children.size());
      fault_in(spilled.data() + spilled.size(), children.size() * sizeof(const Node *));
    }
    for (const Node *child : children)
      push(child);
  }
  return true;
}

nb::object frozen_texts(const Texts &texts) {
  nb::object set = checked(PyFrozenSet_New(nullptr));
  for (std::string_view text : texts)
    if (PySet_Add(set.ptr(), str_of(text).ptr()) < 0) throw nb::python_error();
  return set;
}

void ReferencedNames::index() {
  if (texts.size() > LINEAR_SEARCH_LIMIT) hashed.assign(texts.data(), texts.size());
}

bool NameSet::contains(nb::handle key) {
  if (PyUnicode_CheckExact(key.ptr())) {
    const bool few = names_.texts.size() <= ReferencedNames::LINEAR_SEARCH_LIMIT;
    // A node's text object (its name, or the value of a quoted text) holds
    // the node's referenced text.
    if (few)
      for (const Node *node : names_.nodes)
        if (node->literal == key.ptr()) return true;
    Py_ssize_t size;
    const char *text = PyUnicode_AsUTF8AndSize(key.ptr(), &size);
    std::string with_surrogates; // a key with lone surrogates, encoded as formula texts are
    std::string_view wanted(text ? text : "", text ? static_cast<std::size_t>(size) : 0);
    if (!text) {
      PyErr_Clear();
      with_surrogates = utf8_of(key);
      wanted = with_surrogates;
    }
    if (!few) {
      const Py_hash_t hash = PyObject_Hash(key.ptr()); // an exact str's: no Python code
      if (hash == -1) throw nb::python_error();
      return names_.hashed.contains(hash, wanted);
    }
    for (std::string_view name : names_.texts)
      if (name == wanted) return true;
    return false;
  }
  if (!set_) set_ = frozen_texts(names_.texts);
  return set_contains(set_, key);
}

} // namespace tamblix::boundary::facade
