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
// A probe over texts may read each text it passes: an insert or a find counts
// that text towards the next poll of the pass that calls it, which counts the
// reading of its own key (polled_key_steps).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/interrupts.h"
#include "common/keyed_hash.h"

namespace tamblix {

// Steps of a pass over a table that each probe it once: a unit of work for
// polled_steps (common/interrupts.h).
inline constexpr std::int32_t PROBES_PER_UNIT = 2;

// The work of a step that hashes a key of `bytes` bytes and compares it where
// it is kept, in whole units: none for a short key, whose steps count as those
// over words do.
inline std::int32_t key_step_work(std::size_t bytes) { return units_of_bytes(2 * bytes); }

// Runs step(i) for i from 0 to n - 1, each step over a key of at most `bytes`
// bytes: polled as the steps over words are while a piece of them reads
// little, before every step otherwise.  `unchanged` as for polled_pieces_while.
template <class Unchanged, class Step>
bool polled_key_steps_while(std::int64_t n, std::size_t bytes, Unchanged &&unchanged,
                            Step &&step) {
  const std::int32_t work = key_step_work(bytes);
  return polled_pieces_while(n, work ? 1 : STEPS_PER_PIECE,
                             work ? work : STEPS_PER_PIECE / PROBES_PER_UNIT, unchanged, step);
}

template <class Step> void polled_key_steps(std::int64_t n, std::size_t bytes, Step &&step) {
  polled_key_steps_while(n, bytes, [] { return true; }, step);
}

// A table of this many keys or more has outgrown the cache: a pass that knows
// its keys ahead then fetches (prefetch) the slot of the key this many steps
// ahead at each step, so that the probes' misses overlap (steps_looking_ahead).
inline constexpr std::size_t KEYS_PAST_THE_CACHE = std::size_t{1} << 13;
inline constexpr std::int64_t STEPS_AHEAD = 8;

// Runs step(i, key_at(i)) for i from `begin` to `end` - 1, polled as
// polled_key_steps_while polls steps over keys of `bytes` bytes, fetching at
// each step the slot of `table` where the probe for the key STEPS_AHEAD rows on
// starts.  Each key is made once, STEPS_AHEAD steps before its own, and kept
// until then: a key of text that holds its hash is hashed once a row.  False
// when `unchanged()` was false after a poll (the keys kept are not used then).
template <class Table, class Unchanged, class KeyAt, class Step>
bool steps_looking_ahead_while(const Table &table, std::int64_t begin, std::int64_t end,
                               std::size_t bytes, Unchanged &&unchanged, KeyAt &&key_at,
                               Step &&step) {
  using Key = std::decay_t<decltype(key_at(begin))>;
  Key ahead[STEPS_AHEAD];
  for (std::int64_t i = begin; i < std::min(end, begin + STEPS_AHEAD); ++i) {
    ahead[i - begin] = key_at(i);
    table.prefetch(ahead[i - begin]);
  }
  return polled_key_steps_while(
      end - begin, bytes, unchanged, [&](std::int64_t k) __attribute__((always_inline)) {
        Key &kept = ahead[static_cast<std::uint64_t>(k) % STEPS_AHEAD];
        const Key key = kept;
        if (begin + k + STEPS_AHEAD < end) {
          kept = key_at(begin + k + STEPS_AHEAD);
          table.prefetch(kept);
        }
        step(begin + k, key);
      });
}

template <class Table, class KeyAt, class Step>
void steps_looking_ahead(const Table &table, std::int64_t begin, std::int64_t end,
                         std::size_t bytes, KeyAt &&key_at, Step &&step) {
  steps_looking_ahead_while(table, begin, end, bytes, [] { return true; }, key_at, step);
}

namespace keyed_table_detail {

// The bytes a comparison with a key reads at most: none but the slot's for a
// word, its text for a text (another kind of key that holds text gives its
// own key_bytes, found in its namespace).
inline std::size_t key_bytes(std::uint64_t) { return 0; }
inline std::size_t key_bytes(const HashedText &text) { return text.length * sizeof(char32_t); }
template <class Text> std::size_t key_bytes(const Text &text) {
  return text.size() * sizeof(text[0]);
}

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
    return probed_insert<false>(entry);
  }

  // The slot kept for `key`, or null.
  __attribute__((always_inline)) const Slot *find(const Key &key) {
    return probed_find<false>(key);
  }

  // Fetches the slot where a probe for `key` starts into the cache.
  void prefetch(const Key &key) const { __builtin_prefetch(slots_.data() + (hash_(key) & mask_)); }
  // The keys in the slots (none once ordered).
  std::size_t size() const { return probe_limit_ ? count_ : 0; }

private:
  static constexpr bool TEXT_KEYS = !std::is_integral_v<Key>;

  // A probe over texts looks at a few slots first (in a table at most half
  // full, few probes pass more); one that runs past them starts again as a
  // long probe, which counts the text compared in every slot it passes.  The
  // pass counts the key's hashing and the comparison where a probe ends.
  static constexpr std::size_t USUAL_PROBE = 8;
  template <bool Long> std::size_t probe_limit() const {
    return Long ? probe_limit_ : short_probe_limit_;
  }
  template <bool Long> static void count_passed(const Key &key, std::size_t passed) {
    if constexpr (TEXT_KEYS && Long) count_work(units_of_bytes(passed * key_bytes(key)));
  }

  template <bool Long>
  __attribute__((always_inline)) std::pair<const Slot *, bool> probed_insert(const Slot &entry) {
    const std::size_t mask = mask_, limit = probe_limit<Long>();
    std::size_t slot = hash_(entry.key) & mask;
    for (std::size_t probes = limit; probes > 0; --probes, slot = (slot + 1) & mask) {
      Slot &s = slots_[slot];
      if (s.key == entry.key && !s.free()) { // the usual case first
        count_passed<Long>(entry.key, limit - probes);
        return {&s, false};
      }
      if (s.free()) {
        count_passed<Long>(entry.key, limit - probes);
        if constexpr (BLANK_KEY_ASIDE)
          if (entry.free()) return blank_insert(entry);
        s = entry;
        if (2 * ++count_ > mask) return grow_after(entry.key);
        return {&s, true};
      }
    }
    if constexpr (TEXT_KEYS && !Long) return long_insert(entry);
    return tree_insert(entry);
  }

  template <bool Long> __attribute__((always_inline)) const Slot *probed_find(const Key &key) {
    const std::size_t mask = mask_, limit = probe_limit<Long>();
    std::size_t slot = hash_(key) & mask;
    for (std::size_t probes = 0; probes < limit; ++probes, slot = (slot + 1) & mask) {
      const Slot &s = slots_[slot];
      if (s.free()) {
        count_passed<Long>(key, probes);
        if constexpr (BLANK_KEY_ASIDE)
          if (key == Key()) return blank_ ? &blank_slot_ : nullptr;
        return nullptr;
      }
      if (s.key == key) {
        count_passed<Long>(key, probes);
        return &s;
      }
    }
    if constexpr (TEXT_KEYS && !Long) return long_find(key);
    return tree_find(key);
  }

  // Long probes, from their first slot again; cold, so they take the key by
  // value (see tree_insert).
  __attribute__((noinline)) std::pair<const Slot *, bool> long_insert(Slot entry) {
    return probed_insert<true>(entry);
  }
  __attribute__((noinline)) const Slot *long_find(Key key) { return probed_find<true>(key); }

  // The most levels of an ordered tree of `size` entries (a red-black tree's
  // height is at most twice the logarithm of its size): the comparisons of an
  // insert or a find.
  static std::size_t tree_height(std::size_t size) {
    std::size_t height = 2;
    for (; size > 1; size /= 2)
      height += 2;
    return height;
  }

  // The text a tree's insert or find compares with `key`, at most.
  void count_tree_path(const Key &key) const {
    if constexpr (TEXT_KEYS) count_work(units_of_bytes(tree_height(tree_.size()) * key_bytes(key)));
  }

  // Runs step(entry) for every slot of `slots` that holds one, polled as
  // polled_steps polls, `slots_per_unit` slots a unit; over texts each entry
  // also counts `texts_read` times its text.
  template <class Step>
  static void polled_entries(std::vector<Slot> &slots, std::int32_t slots_per_unit,
                             std::size_t texts_read, Step &&step) {
    polled_steps(static_cast<std::int64_t>(slots.size()), slots_per_unit, [&](std::int64_t i) {
      Slot &slot = slots[static_cast<std::size_t>(i)];
      if (slot.free()) return;
      if (TEXT_KEYS && texts_read) count_work(units_of_bytes(texts_read * key_bytes(slot.key)));
      step(slot);
    });
  }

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
    // A hash of the text itself reads it again; a hash kept with the key, none.
    const std::size_t texts_read = std::is_same_v<Hash, TextHash> ? 1 : 0;
    polled_entries(old, PROBES_PER_UNIT, texts_read, [&](Slot &entry) {
      if (!ordered && place(std::move(entry))) return;
      ordered = true;
      count_tree_path(entry.key);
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
    polled_entries(slots_, 1, tree_height(tree_.size() + count_),
                   [&](Slot &entry) { tree_.insert(std::move(entry)); });
    std::vector<Slot>().swap(slots_);
    mask_ = 0;
    probe_limit_ = short_probe_limit_ = 0;
  }

  // The cold paths take what they need by value: an entry whose address
  // escaped would be kept in memory on the hot path too.
  // Where a probe ran too long, or the table is ordered already.
  __attribute__((noinline)) std::pair<const Slot *, bool> tree_insert(Slot entry) {
    count_passed<true>(entry.key, probe_limit_);
    if (probe_limit_) to_tree();
    if constexpr (BLANK_KEY_ASIDE)
      if (entry.free()) return blank_insert(entry);
    count_tree_path(entry.key);
    auto [at, added] = tree_.insert(std::move(entry));
    return {&*at, added};
  }

  __attribute__((noinline)) const Slot *tree_find(Key key) {
    count_passed<true>(key, probe_limit_);
    if (probe_limit_) to_tree();
    if constexpr (BLANK_KEY_ASIDE)
      if (key == Key()) return blank_ ? &blank_slot_ : nullptr;
    count_tree_path(key);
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
  // The slots a probe looks at before it starts again as a long one: all over
  // words, USUAL_PROBE over texts; 0 once ordered.
  std::size_t short_probe_limit_ = TEXT_KEYS ? USUAL_PROBE : MAX_PROBES;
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
