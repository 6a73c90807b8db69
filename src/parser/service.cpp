/*
 * Builds, once per process, the handles the native parser needs to hand out lark's own Token and
 * Tree objects, and runs the parse cache that keeps recent formulas by exact text. make_lark_link
 * imports the interpreter module and lark, checks that Token's slots can be written, and pairs
 * each node kind with the `data` name lark's rules give it. lark_link makes that link on first
 * call and keeps whichever complete one is stored first. The cache keeps formulas in its first
 * count_ slots, and order_ lists slot numbers with the most recently used first. Every removal
 * hands the formula to a Released, so its Python objects are let go only after the cache is
 * consistent.
 */
#include "parser/service.h"
#include "common/module_names.h"
#include "common/python_calls.h"

#include <cstring>
#include <utility>

namespace tamblix::parser {

namespace {

// Listed in the order of LarkLink::token_slots, which the loop below fills by position.
constexpr const char *TOKEN_SLOTS[] = {"type",   "start_pos", "value",      "line",
                                       "column", "end_line",  "end_column", "end_pos"};

std::unique_ptr<LarkLink> make_lark_link() {
  auto link = std::make_unique<LarkLink>();
  nb::module_ interpreter = nb::module_::import_(modules::INTERPRETER);
  nb::module_ lark = nb::module_::import_("lark");
  nb::module_ exceptions = nb::module_::import_("lark.exceptions");
  link->lark_parser = interpreter.attr("parser");
  link->token_type = lark.attr("Token");
  link->tree_type = lark.attr("Tree");
  link->unexpected_token = exceptions.attr("UnexpectedToken");
  link->unexpected_characters = exceptions.attr("UnexpectedCharacters");
  link->terminals_by_name = link->lark_parser.attr("lexer_conf").attr("terminals_by_name");

  nb::object token_dict = link->token_type.attr("__dict__");
  for (std::size_t i = 0; i < link->token_slots.size(); ++i) {
    link->token_slots[i] = token_dict[TOKEN_SLOTS[i]];
    // Each entry must be a data descriptor (it has a setter), as member slots are; anything else
    // means Token is laid out otherwise, and it is refused here.
    if (!Py_TYPE(link->token_slots[i].ptr())->tp_descr_set)
      throw nb::type_error("lark.Token has an unexpected layout");
  }
  for (int t = 0; t < table::TERMINAL_COUNT; ++t)
    link->terminal_names[t] = interned(table::TERMINALS[t].name);
  for (std::size_t t = 0; t < link->token_type_names.size(); ++t)
    link->token_type_names[t] = interned(token_type_name(static_cast<TokenType>(t)));

  // Trees carry as `data` what lark's rules name them by: the alias, or for a
  // rule without one its name (a RULE token).
  for (nb::handle rule : link->lark_parser.attr("rules")) {
    nb::object name = rule.attr("alias");
    if (name.is_none()) name = rule.attr("origin").attr("name");
    // Only the first rule whose name matches a kind is kept; later rules with the same name are
    // skipped. The kind true_ matches the rule named "true".
    for (int k = 0; k < NODE_KIND_COUNT; ++k) {
      if (!link->kind_data[k] && nb::str(name).equal(nb::str(node_kind_name(NodeKind(k)))))
        link->kind_data[k] = name;
    }
  }
  // Every node kind must have found a rule, or no Tree of that kind could be given its `data`.
  for (int k = 0; k < NODE_KIND_COUNT; ++k)
    if (!link->kind_data[k])
      throw nb::value_error("the grammar has no rule for a node kind of the parser");

  link->empty_tuple = nb::tuple();
  link->data_attr = interned("data");
  link->children_attr = interned("children");
  link->meta_attr = interned("_meta");
  return link;
}

} // namespace

// A linear scan of at most 32 slots, where texts are compared only when the hashes match; CAPACITY
// names no slot, so it stands for not found.
std::size_t ParseCache::slot_of(std::string_view text, std::size_t hash) const {
  for (std::size_t slot = 0; slot < count_; ++slot)
    if (hashes_[slot] == hash && formulas_[slot]->source == text) return slot;
  return CAPACITY;
}

void ParseCache::bring_forward(std::size_t slot) {
  // Slot numbers are below 32, so each fits in one byte of order_; the slot comes from slot_of, so
  // it is listed there.
  const void *found = std::memchr(order_.data(), static_cast<int>(slot), count_);
  const std::size_t position = static_cast<const std::uint8_t *>(found) - order_.data();
  // The entries before it shift one place back: order [3, 0, 5] with slot 5 at position 2 becomes
  // [5, 3, 0].
  std::memmove(order_.data() + 1, order_.data(), position);
  order_[0] = static_cast<std::uint8_t>(slot);
}

FormulaPtr ParseCache::find(std::string_view text, std::size_t hash) {
  const std::size_t slot = slot_of(text, hash);
  if (slot == CAPACITY) return nullptr;
  bring_forward(slot);
  return formulas_[slot];
}

// Keeps the used slots contiguous. If count_ is 3 and slot 0 is removed, count_ drops to 2, slot
// 2's formula moves into slot 0, and the order entry that named 2 is rewritten to 0.
void ParseCache::remove(std::size_t position, Released &released) {
  const std::size_t slot = order_[position];
  // The formula goes to `released` rather than being destroyed here, because its release can run
  // Python code while the arrays are half updated.
  released.add(std::move(formulas_[slot]));
  total_bytes_ -= bytes_[slot];
  std::memmove(order_.data() + position, order_.data() + position + 1, count_ - position - 1);
  --count_;
  // The removed slot was the last one used, so nothing moves.
  if (slot == count_) return;
  // The last used slot moves into the freed one.
  formulas_[slot] = std::move(formulas_[count_]);
  hashes_[slot] = hashes_[count_];
  bytes_[slot] = bytes_[count_];
  *static_cast<std::uint8_t *>(std::memchr(order_.data(), static_cast<int>(count_), count_)) =
      static_cast<std::uint8_t>(slot);
}

// Evicts from the end of the order, which holds the least recently used, while the total plus
// `wanted` exceeds the budget. A `wanted` of 0 only trims the cache to the budget, and an empty
// cache stops the loop even if `wanted` alone is too large.
void ParseCache::make_room(std::size_t wanted, Released &released) {
  while (count_ && total_bytes_ + wanted > budget_) remove(count_ - 1, released);
}

void ParseCache::store(FormulaPtr formula, std::size_t hash, std::size_t bytes,
                       Released &released) {
  // A formula larger than the whole budget is not stored.
  if (bytes > budget_) return;
  // When every slot is full, the least recently used goes first, so that count_ is a free slot
  // below.
  if (count_ == CAPACITY) remove(count_ - 1, released);
  make_room(bytes, released);
  const std::size_t slot = count_++;
  formulas_[slot] = std::move(formula);
  hashes_[slot] = hash;
  bytes_[slot] = bytes;
  total_bytes_ += bytes;
  // The new slot goes to the front of the order.
  std::memmove(order_.data() + 1, order_.data(), slot);
  order_[0] = static_cast<std::uint8_t>(slot);
}

// Finds the formula by identity, not by text. A formula the cache no longer holds gets nothing
// counted.
void ParseCache::grow(const Formula &formula, std::size_t bytes, Released &released) {
  std::size_t slot = 0;
  while (slot < count_ && formulas_[slot].get() != &formula) ++slot;
  if (slot == count_) return;
  bytes_[slot] += bytes;
  total_bytes_ += bytes;
  // A formula that alone outgrows the budget leaves the cache itself; make_room then trims the
  // others.
  if (bytes_[slot] > budget_) {
    const void *position = std::memchr(order_.data(), static_cast<int>(slot), count_);
    remove(static_cast<const std::uint8_t *>(position) - order_.data(), released);
  }
  make_room(0, released);
}

void ParseCache::set_budget(std::size_t budget, Released &released) {
  budget_ = budget;
  make_room(0, released);
}

void ParseCache::clear(Released &released) {
  while (count_) remove(count_ - 1, released);
}

ServiceState &service() {
  // Kept for the process: a finalizer that solves while the interpreter ends
  // still finds it (a static object would be destroyed after the interpreter).
  static ServiceState *const state = new ServiceState();
  return *state;
}

const LarkLink &lark_link() {
  ServiceState &state = service();
  if (!state.lark) {
    // Importing runs Python code, which may come back here: the first link
    // that is complete is kept.
    std::unique_ptr<LarkLink> link = make_lark_link();
    if (!state.lark) state.lark = std::move(link);
  }
  return *state.lark;
}

} // namespace tamblix::parser
