// The parse service's process-wide state: the links to lark's classes and to
// the one Lark parser, and the parse cache.  It is owned by the Python module
// (a capsule attribute of tamblix._native.parser), so nothing it holds
// outlives the interpreter.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

#include "parser/parse.h"
#include "parser/parse_table.h"

namespace tamblix::parser {

// What the native parser needs of lark to hand out lark's own objects.
struct LarkLink {
  nb::object lark_parser; // the Lark object of the interpreter module
  nb::object token_type, tree_type, unexpected_token, unexpected_characters;
  nb::object terminals_by_name;
  // Slot descriptors of Token: type, start_pos, value, line, column, end_line,
  // end_column, end_pos (in this order).
  std::array<nb::object, 8> token_slots;
  std::array<nb::object, table::TERMINAL_COUNT> terminal_names;
  std::array<nb::object, 5> token_type_names; // of the TokenTypes
  // The `data` of the lark Tree of each node kind, as lark's rules give it.
  std::array<nb::object, NODE_KIND_COUNT> kind_data;
  nb::object empty_tuple, data_attr, children_attr, meta_attr;
};

// The 32 formulas most recently asked for, by exact text.
class ParseCache {
public:
  static constexpr std::size_t CAPACITY = 32;

  // `hash` is always the str hash of the formula's text.

  // The formula of `text`, whose hash is `hash`, or null.
  FormulaPtr find(std::string_view text, std::size_t hash);
  // The formula asked for last, if its text is `text` (found without hashing).
  FormulaPtr latest(std::string_view text) const {
    return count_ && formulas_[order_[0]]->source == text ? formulas_[order_[0]] : nullptr;
  }
  // Stores a formula whose text the cache does not hold (its source is the
  // key, whose hash is `hash`) as the most recently used.  The evicted formula
  // is handed back in `evicted`, to be released once the cache is consistent
  // again.
  void store(FormulaPtr formula, std::size_t hash, FormulaPtr &evicted);
  void clear(std::vector<FormulaPtr> &released);

private:
  // The slot holding the formula of `text`, or CAPACITY.
  std::size_t slot_of(std::string_view text, std::size_t hash) const;
  // Makes the formula in `slot` the most recently used.
  void bring_forward(std::size_t slot);

  // Formulas stay in their slots (the first count_ are used), with the hashes
  // of their texts in a separate array, short to scan; the order lists the
  // slots, most recently used first.
  std::array<std::size_t, CAPACITY> hashes_{};
  std::array<FormulaPtr, CAPACITY> formulas_;
  std::array<std::uint8_t, CAPACITY> order_{};
  std::size_t count_ = 0;
};

struct ServiceState {
  std::unique_ptr<LarkLink> lark;
  ParseCache cache;
};

// The state of the module; raises RuntimeError once the module is gone.
ServiceState &service();

// Creates the state and returns the capsule that owns it.
nb::object make_service_state();

// The links to lark, made at first use.
const LarkLink &lark_link();

} // namespace tamblix::parser
