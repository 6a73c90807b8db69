// An open-addressing hash set of small copyable values (machine words, views
// of texts), kept at most half full: faster than std::unordered_set where a
// whole column is hashed at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamblix {

// splitmix64's finaliser: spreads a machine word over all 64 bits.
inline std::uint64_t mixed_bits(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

struct WordHash {
  std::uint64_t operator()(std::uint64_t word) const { return mixed_bits(word); }
};

// `Hash` gives a 64-bit hash of a value; values compare with ==.
template <class T, class Hash = WordHash> class OpenSet {
public:
  explicit OpenSet(std::size_t expected = 0) { grow_to(slots_for(expected)); }

  // True when `value` was not in the set yet.
  bool insert(const T &value) {
    if (2 * (count_ + 1) > values_.size()) grow_to(2 * values_.size());
    if (!place(value)) return false;
    ++count_;
    return true;
  }

  bool contains(const T &value) const {
    const std::size_t mask = values_.size() - 1;
    for (std::size_t slot = Hash()(value) & mask;; slot = (slot + 1) & mask) {
      if (!used_[slot]) return false;
      if (values_[slot] == value) return true;
    }
  }

private:
  static std::size_t slots_for(std::size_t expected) {
    std::size_t slots = 16;
    while (slots < 2 * expected)
      slots *= 2;
    return slots;
  }

  bool place(const T &value) {
    const std::size_t mask = values_.size() - 1;
    for (std::size_t slot = Hash()(value) & mask;; slot = (slot + 1) & mask) {
      if (!used_[slot]) {
        used_[slot] = true;
        values_[slot] = value;
        return true;
      }
      if (values_[slot] == value) return false;
    }
  }

  void grow_to(std::size_t slots) {
    std::vector<T> old_values = std::move(values_);
    std::vector<char> old_used = std::move(used_);
    values_.assign(slots, T());
    used_.assign(slots, 0);
    for (std::size_t i = 0; i < old_values.size(); ++i)
      if (old_used[i]) place(old_values[i]);
  }

  std::vector<T> values_;
  std::vector<char> used_;
  std::size_t count_ = 0;
};

} // namespace tamblix
