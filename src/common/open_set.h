// An open-addressing hash set of small copyable values (machine words, views
// of texts), kept at most half full: faster than std::unordered_set where a
// whole column is hashed at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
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

// A text of code points (a fixed-width text entry without its trailing NULs):
// two characters a word, two independent multiply chains (so that the
// multiplications overlap), mixed once at the end.
inline std::uint64_t code_points_hash(const char32_t *text, std::size_t length) {
  constexpr std::uint64_t K1 = 0xFF51AFD7ED558CCDULL, K2 = 0xC4CEB9FE1A85EC53ULL;
  std::uint64_t a = 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(length), b = K1;
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    std::uint64_t words[2];
    std::memcpy(words, text + i, sizeof words);
    a = (a ^ words[0]) * K1;
    b = (b ^ words[1]) * K2;
  }
  for (; i < length; ++i)
    a = (a ^ static_cast<std::uint64_t>(text[i])) * K2;
  std::uint64_t h = a ^ (b >> 31) ^ (b << 33);
  h ^= h >> 33;
  h *= K2;
  return h ^ (h >> 33);
}

struct CodePointsHash {
  std::uint64_t operator()(std::u32string_view text) const {
    return code_points_hash(text.data(), text.size());
  }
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
