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

// Formulas the cache let go of, released (which can run Python code: the
// values kept on their nodes may be any str) only once the cache is
// consistent again, when this goes out of scope.
class Released {
public:
  void add(FormulaPtr formula) {
    if (first_)
      more_.push_back(std::move(formula));
    else
      first_ = std::move(formula);
  }

private:
  FormulaPtr first_; // mostly the only one
  std::vector<FormulaPtr> more_;
};

// The formulas most recently asked for, by exact text: at most 32, holding
// together at most the byte budget (formula_bytes, plus the lark trees built
// for them).  The least recently used leave first to make room; a formula
// larger than the whole budget is not kept.
class ParseCache {
public:
  static constexpr std::size_t CAPACITY = 32;
  static constexpr std::size_t DEFAULT_BUDGET = std::size_t{256} << 20;

  // `hash` is always the str hash of the formula's text.

  // The formula of `text`, whose hash is `hash`, or null.
  FormulaPtr find(std::string_view text, std::size_t hash);
  // The formula asked for last, if its text is `text` (found without hashing).
  FormulaPtr latest(std::string_view text) const {
    return count_ && formulas_[order_[0]]->source == text ? formulas_[order_[0]] : nullptr;
  }
  // Keeps a formula whose text the cache does not hold (its source is the
  // key, whose hash is `hash`), of `bytes`, as the most recently used.
  void store(FormulaPtr formula, std::size_t hash, std::size_t bytes, Released &released);
  // Counts `bytes` more for `formula` if the cache holds it (its lark tree was
  // built), making room as store() does.
  void grow(const Formula &formula, std::size_t bytes, Released &released);
  void set_budget(std::size_t budget, Released &released);
  void clear(Released &released);

  std::size_t size() const { return count_; }
  std::size_t bytes() const { return total_bytes_; }
  std::size_t budget() const { return budget_; }

private:
  // The slot holding the formula of `text`, or CAPACITY.
  std::size_t slot_of(std::string_view text, std::size_t hash) const;
  // Makes the formula in `slot` the most recently used.
  void bring_forward(std::size_t slot);
  // Lets the formula at `position` of the order go, keeping the used slots first.
  void remove(std::size_t position, Released &released);
  // Lets the least recently used go until the rest fits in the budget.
  void make_room(std::size_t wanted, Released &released);

  // Formulas stay in their slots (the first count_ are used), with the hashes
  // of their texts in a separate array, short to scan; the order lists the
  // slots, most recently used first.
  std::array<std::size_t, CAPACITY> hashes_{};
  std::array<FormulaPtr, CAPACITY> formulas_;
  std::array<std::size_t, CAPACITY> bytes_{};
  std::array<std::uint8_t, CAPACITY> order_{};
  std::size_t count_ = 0;
  std::size_t total_bytes_ = 0;
  std::size_t budget_ = DEFAULT_BUDGET;
};

struct ServiceState {
  std::unique_ptr<LarkLink> lark;
  ParseCache cache;
};

// The state of the module, made on first use and kept for the process.
ServiceState &service();

// The links to lark, made at first use.
const LarkLink &lark_link();

} // namespace tamblix::parser
