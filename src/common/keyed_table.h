// Hash tables of data from outside the engine: keys hashed with the
// process's key (common/keyed_hash.h), open addressing kept at most half full,
// so that a probe passes a slot or two.  A probe that still runs past
// MAX_PROBES slots, which chance alone practically never gives (at half full a
// run of 256 taken slots comes about once in 10**21 probes), tells that the
// keys were chosen to collide: the table then moves its entries into an
// ordered tree, whose every step is logarithmic whatever the keys.  Either
// way it answers alike.
//
// Making and growing a table of millions of slots takes a good part of a
// second: those passes poll (common/interrupts.h), so a table is used with the
// GIL held, and one whose insert was interrupted is only fit to be destroyed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "common/interrupts.h"
#include "common/keyed_hash.h"

namespace tamblix {

// Steps of a pass over a table that each probe it once: a unit of work for
// polled_steps (common/interrupts.h).
inline constexpr std::int32_t PROBES_PER_UNIT = 2;

// A table of this many keys or more has outgrown the cache: a pass that knows
// its keys ahead then fetches (prefetch) the slot of the key this many steps
// ahead at each step, so that the probes' misses overlap.
inline constexpr std::size_t KEYS_PAST_THE_CACHE = std::size_t{1} << 13;
inline constexpr std::int64_t STEPS_AHEAD = 8;

namespace keyed_table_detail {

// A map's slot: free while its value reads as false, so the values kept must
// read as true (a group number plus one, an object).
template <class Key, class Value> struct Entry {
  Key key{};
  Value value{};
  static constexpr bool BLANK_KEY_ASIDE = false;
  bool free() const { return !value; }
};

// A set's slot: free while it holds the blank key (Key()), which the set
// keeps aside.
template <class Key> struct Member {
  Key key{};
  static constexpr bool BLANK_KEY_ASIDE = true;
  bool free() const { return key == Key(); }
};

template <class Slot> struct ByKey {
  bool operator()(const Slot &a, const Slot &b) const { return a.key < b.key; }
};

// The slots of a table: `Hash` gives a key's 64-bit hash; keys compare with
// == and, once ordered, with <.
template <class Slot, class Hash> class KeyedSlots {
public:
  using Key = decltype(Slot::key);
  static constexpr std::size_t MAX_PROBES = 256;
  static constexpr bool BLANK_KEY_ASIDE = Slot::BLANK_KEY_ASIDE;

  explicit KeyedSlots(std::size_t expected)
      : slots_(free_slots(slots_for(expected))), mask_(slots_.size() - 1) {}

  // The slot kept for `entry.key`, and whether it is `entry`, kept now.  The
  // slot stays where it is until the next insert.
  __attribute__((always_inline)) std::pair<const Slot *, bool> insert(const Slot &entry) {
    const std::size_t mask = mask_;
    std::size_t slot = hash_(entry.key) & mask;
    for (std::size_t probes = probe_limit_; probes > 0; --probes, slot = (slot + 1) & mask) {
      Slot &s = slots_[slot];
      if (s.key == entry.key && !s.free()) return {&s, false}; // the usual case first
      if (s.free()) {
        if constexpr (BLANK_KEY_ASIDE)
          if (entry.free()) return blank_insert(entry);
        s = entry;
        if (2 * ++count_ > mask) return grow_after(entry.key);
        return {&s, true};
      }
    }
    return tree_insert(entry);
  }

  // Fetches the slot where a probe for `key` starts into the cache.
  void prefetch(const Key &key) const { __builtin_prefetch(slots_.data() + (hash_(key) & mask_)); }
  // The keys in the slots (none once ordered).
  std::size_t size() const { return probe_limit_ ? count_ : 0; }

  // The slot kept for `key`, or null.
  __attribute__((always_inline)) const Slot *find(const Key &key) {
    const std::size_t mask = mask_;
    std::size_t slot = hash_(key) & mask;
    for (std::size_t probes = 0; probes < probe_limit_; ++probes, slot = (slot + 1) & mask) {
      const Slot &s = slots_[slot];
      if (s.free()) {
        if constexpr (BLANK_KEY_ASIDE)
          if (key == Key()) return blank_ ? &blank_slot_ : nullptr;
        return nullptr;
      }
      if (s.key == key) return &s;
    }
    return tree_find(key);
  }

private:
  static std::size_t slots_for(std::size_t expected) {
    std::size_t slots = 64;
    while (slots < 2 * expected)
      slots *= 2;
    return slots;
  }

  // `count` free slots, cleared a piece at a time with a poll after each.
  static std::vector<Slot> free_slots(std::size_t count) {
    constexpr std::size_t PIECE = std::size_t{1} << 16;
    std::vector<Slot> slots;
    slots.reserve(count);
    while (slots.size() < count) {
      const std::size_t piece = std::min(PIECE, count - slots.size());
      slots.resize(slots.size() + piece);
      poll_interrupts(static_cast<std::int32_t>(
          std::max<std::size_t>(1, piece * WORK_BETWEEN_CHECKS / PIECE)));
    }
    return slots;
  }

  __attribute__((noinline)) std::pair<const Slot *, bool> blank_insert(Slot entry) {
    const bool added = !blank_;
    blank_ = true;
    blank_slot_ = std::move(entry);
    return {&blank_slot_, added};
  }

  __attribute__((noinline)) std::pair<const Slot *, bool> grow_after(Key added) {
    std::vector<Slot> old = free_slots(2 * slots_.size());
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    // Once a probe ran too long: that entry and the rest of the old slots,
    // then those placed, to the tree.
    bool ordered = false;
    polled_steps(static_cast<std::int64_t>(old.size()), PROBES_PER_UNIT, [&](std::int64_t i) {
      Slot &entry = old[static_cast<std::size_t>(i)];
      if (entry.free()) return;
      if (!ordered && place(std::move(entry))) return;
      ordered = true;
      tree_.insert(std::move(entry));
    });
    if (ordered) to_tree();
    return {find(added), true};
  }

  // False when the probe ran too long: the entry is left as it is.
  bool place(Slot &&entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash_(entry.key) & mask;
    for (std::size_t probes = 0; probes < MAX_PROBES; ++probes, slot = (slot + 1) & mask) {
      if (slots_[slot].free()) {
        slots_[slot] = std::move(entry);
        return true;
      }
    }
    return false;
  }

  __attribute__((noinline)) void to_tree() {
    polled_steps(static_cast<std::int64_t>(slots_.size()), 1, [&](std::int64_t i) {
      Slot &s = slots_[static_cast<std::size_t>(i)];
      if (!s.free()) tree_.insert(std::move(s));
    });
    std::vector<Slot>().swap(slots_);
    mask_ = 0;
    probe_limit_ = 0;
  }

  // The cold paths take what they need by value: an entry whose address
  // escaped would be kept in memory on the hot path too.
  // Where a probe ran too long, or the table is ordered already.
  __attribute__((noinline)) std::pair<const Slot *, bool> tree_insert(Slot entry) {
    if (probe_limit_) to_tree();
    if constexpr (BLANK_KEY_ASIDE)
      if (entry.free()) return blank_insert(entry);
    auto [at, added] = tree_.insert(std::move(entry));
    return {&*at, added};
  }

  __attribute__((noinline)) const Slot *tree_find(Key key) {
    if (probe_limit_) to_tree();
    if constexpr (BLANK_KEY_ASIDE)
      if (key == Key()) return blank_ ? &blank_slot_ : nullptr;
    Slot wanted;
    wanted.key = key;
    auto at = tree_.find(wanted);
    return at == tree_.end() ? nullptr : &*at;
  }

  Hash hash_;
  std::vector<Slot> slots_;
  std::size_t mask_;
  std::size_t count_ = 0;
  // MAX_PROBES, 0 once ordered.
  std::size_t probe_limit_ = MAX_PROBES;
  std::set<Slot, ByKey<Slot>> tree_;
  bool blank_ = false;
  Slot blank_slot_;
};

} // namespace keyed_table_detail

// A map from such keys to values that read as true.
template <class Key, class Value, class Hash = WordHash> class KeyedTable {
public:
  explicit KeyedTable(std::size_t expected = 0) : slots_(expected) {}

  // The value kept under `key`, and whether it is `value`, kept now.
  __attribute__((always_inline)) std::pair<Value, bool> insert(const Key &key, Value value) {
    const auto [slot, added] = slots_.insert({key, std::move(value)});
    return {slot->value, added};
  }

  // Fetches the slot where a probe for `key` starts into the cache (see
  // STEPS_AHEAD).  The table may move before that probe, which then misses as
  // it would have.
  void prefetch(const Key &key) const { slots_.prefetch(key); }

  // The value kept under `key`, or null.
  __attribute__((always_inline)) const Value *find(const Key &key) {
    const auto *slot = slots_.find(key);
    return slot ? &slot->value : nullptr;
  }

private:
  keyed_table_detail::KeyedSlots<keyed_table_detail::Entry<Key, Value>, Hash> slots_;
};

// A set of such keys.
template <class Key, class Hash = WordHash> class KeyedSet {
public:
  explicit KeyedSet(std::size_t expected = 0) : slots_(expected) {}

  // True when `key` was not in the set yet.
  __attribute__((always_inline)) bool insert(const Key &key) { return slots_.insert({key}).second; }
  __attribute__((always_inline)) bool contains(const Key &key) { return slots_.find(key); }
  // As KeyedTable's.
  void prefetch(const Key &key) const { slots_.prefetch(key); }
  std::size_t size() const { return slots_.size(); }
private:
  keyed_table_detail::KeyedSlots<keyed_table_detail::Member<Key>, Hash> slots_;
};

} // namespace tamblix
