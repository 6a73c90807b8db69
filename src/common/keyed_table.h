// A hash table of data from outside the engine: keys hashed with the
// process's key (common/keyed_hash.h), open addressing kept at most half full,
// so that a probe passes a slot or two.  A probe that still runs past
// MAX_PROBES slots, which chance alone practically never gives (at half full a
// run of 256 taken slots comes about once in 10**21 probes), tells that the
// keys were chosen to collide: the table then moves its entries into an
// ordered tree, whose every step is logarithmic whatever the keys.  Either
// way it answers alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "common/keyed_hash.h"

namespace tamblix {

// `Hash` gives a key's 64-bit hash; keys compare with == and, once ordered,
// with <.  A slot is free while its value reads as false: the values kept
// must read as true (a group number plus one, true for a set, an object).
template <class Key, class Value, class Hash = WordHash> class KeyedTable {
public:
  static constexpr std::size_t MAX_PROBES = 256;

  explicit KeyedTable(std::size_t expected = 0) { slots_.resize(slots_for(expected)); }

  // The value kept under `key`, and whether it is `value`, kept now.
  std::pair<Value, bool> insert(const Key &key, Value value) {
    if (ordered_) {
      auto [at, added] = tree_.try_emplace(key, std::move(value));
      return {at->second, added};
    }
    const std::uint64_t hash = hash_(key);
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    for (std::size_t probes = 0; probes < MAX_PROBES; ++probes, slot = (slot + 1) & mask) {
      Slot &s = slots_[slot];
      if (!s.value) {
        s = {key, value};
        if (2 * ++count_ > slots_.size()) grow();
        return {std::move(value), true};
      }
      if (s.key == key) return {s.value, false};
    }
    to_tree();
    return insert(key, std::move(value));
  }

  // The value kept under `key`, or null.
  const Value *find(const Key &key) {
    if (ordered_) {
      auto at = tree_.find(key);
      return at == tree_.end() ? nullptr : &at->second;
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash_(key) & mask;
    for (std::size_t probes = 0; probes < MAX_PROBES; ++probes, slot = (slot + 1) & mask) {
      const Slot &s = slots_[slot];
      if (!s.value) return nullptr;
      if (s.key == key) return &s.value;
    }
    to_tree();
    return find(key);
  }

  std::size_t size() const { return ordered_ ? tree_.size() : count_; }

private:
  struct Slot {
    Key key{};
    Value value{};
  };

  static std::size_t slots_for(std::size_t expected) {
    std::size_t slots = 16;
    while (slots < 2 * expected)
      slots *= 2;
    return slots;
  }

  // False when a probe ran too long: the entry is left out.
  bool place(Slot &&entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash_(entry.key) & mask;
    for (std::size_t probes = 0; probes < MAX_PROBES; ++probes, slot = (slot + 1) & mask) {
      if (!slots_[slot].value) {
        slots_[slot] = std::move(entry);
        return true;
      }
    }
    return false;
  }

  void grow() {
    std::vector<Slot> old(2 * slots_.size());
    old.swap(slots_);
    for (std::size_t i = 0; i < old.size(); ++i) {
      if (!old[i].value || place(std::move(old[i]))) continue;
      // The rest of the old slots, then those placed already, into the tree.
      for (std::size_t j = i; j < old.size(); ++j)
        if (old[j].value) tree_.emplace(std::move(old[j].key), std::move(old[j].value));
      to_tree();
      return;
    }
  }

  void to_tree() {
    for (Slot &s : slots_)
      if (s.value) tree_.emplace(std::move(s.key), std::move(s.value));
    std::vector<Slot>().swap(slots_);
    ordered_ = true;
  }

  Hash hash_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  bool ordered_ = false;
  std::map<Key, Value> tree_;
};

// A set of such keys.
template <class Key, class Hash = WordHash> class KeyedSet {
public:
  explicit KeyedSet(std::size_t expected = 0) : table_(expected) {}
  // True when `key` was not in the set yet.
  bool insert(const Key &key) { return table_.insert(key, true).second; }
  bool contains(const Key &key) { return table_.find(key) != nullptr; }

private:
  KeyedTable<Key, bool, Hash> table_;
};

} // namespace tamblix
