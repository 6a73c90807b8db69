// The names a formula references, read from the native parse tree: the texts
// that `_get_data` would give for the nodes of the selected kinds, without
// building lark trees.
#pragma once

#include <bitset>
#include <cstddef>
#include <memory_resource>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

#include "boundary/text_index.h"
#include "parser/tree.h"

namespace tamblix::boundary::facade {

namespace nb = nanobind;

using KindMask = std::bitset<parser::NODE_KIND_COUNT>;
using Texts = std::pmr::vector<std::string_view>;
using Nodes = std::pmr::vector<const parser::Node *>;

// Stack memory for the short-lived vectors of one call (the heap past it).
struct Scratch {
  alignas(std::max_align_t) std::byte buffer[1024];
  std::pmr::monotonic_buffer_resource arena{buffer, sizeof buffer};
};

// The node kinds a container of kind names selects, when membership in it is
// plain text equality (a tuple, list, set or frozenset of exact str); false
// for any other container.
bool kind_mask_of(nb::handle kinds, KindMask &mask);

// The texts of the nodes of the selected kinds (quotes cut where `_get_data`
// cuts them), or false when a selected node has no token (then `_get_data`
// must raise its own error).  Polls for interrupts (common/interrupts.h): the
// caller holds the formula.
bool referenced_texts(const parser::Formula &formula, const KindMask &mask, Texts &texts,
                      Nodes *nodes = nullptr);

// The texts of one formula's nodes of the selected kinds, with those nodes,
// the first few in place.
struct ReferencedNames {
  static constexpr std::size_t FEW = 8; // room made at once, so that few names never move
  // Up to this many texts a key is compared with each; past it, looked up by hash.
  static constexpr std::size_t LINEAR_SEARCH_LIMIT = 16;

  ReferencedNames() {
    texts.reserve(FEW);
    nodes.reserve(FEW);
  }

  // Fills `hashed` once the texts are known, when they are too many to search
  // one by one.  Polls for interrupts.
  void index();
  void clear() {
    texts.clear();
    nodes.clear();
    hashed.clear();
  }

  alignas(std::max_align_t) std::byte in_place[256];
  std::pmr::monotonic_buffer_resource arena{in_place, sizeof in_place};
  Texts texts{&arena};
  Nodes nodes{&arena};
  TextIndex hashed; // the texts, past LINEAR_SEARCH_LIMIT of them
};

// `key in set`, raising what the test raises.  Runs Python code (the key's
// __eq__ and __hash__).
bool set_contains(nb::handle set, nb::handle key);

// frozenset of the texts, as Python str.
nb::object frozen_texts(const Texts &texts);

// `key in names` for a formula's referenced names.  A key that is the very
// text object a node holds as its value or name is found at once among a few
// names; among many, an exact str is looked up by hash, so that a call's keys
// cost time in proportion to their number.  `contains` runs Python code for a
// key that is not an exact str.
class NameSet {
public:
  explicit NameSet(const ReferencedNames &names) : names_(names) {}
  bool contains(nb::handle key);

private:
  const ReferencedNames &names_;
  nb::object set_;
};

} // namespace tamblix::boundary::facade
