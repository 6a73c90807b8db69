// Hashes of data that comes from outside the engine (a host's arrays, a
// formula's constants), for the tables that hold it.  Whoever chooses such
// data must not be able to choose entries that share a slot: every hash mixes
// in a key drawn at random once per process (as the host keys its own str
// hash), through steps that cannot be undone without the key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tamblix {

struct HashKey {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};

// Drawn from the system's random source at the first use.
const HashKey &process_hash_key();

namespace keyed_hash_detail {

// The 128-bit product of two words, its halves folded together: every bit of
// either word reaches every bit of the result.
inline std::uint64_t folded_product(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

inline std::uint64_t word_at(const unsigned char *p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// A word's bits turned by 29 places.
inline std::uint64_t turned(std::uint64_t word) { return (word << 29) | (word >> 35); }

inline std::uint64_t half_word_at(const unsigned char *p) {
  std::uint32_t half;
  std::memcpy(&half, p, sizeof half);
  return half;
}

} // namespace keyed_hash_detail

inline std::uint64_t keyed_word_hash(std::uint64_t word, const HashKey &key) {
  return keyed_hash_detail::folded_product(word ^ key.first, key.second);
}

// Up to sixteen bytes in one product of two words read from either end
// (overlapping when the bytes are fewer than two words), each mixed with
// the key.  Longer data sixteen bytes a step in two multiply chains that start
// from the key (so that their multiplications overlap), each word turned
// before it is multiplied so that no difference between two inputs cancels
// out at a fixed place, the last sixteen bytes (overlapping those before) as
// the last step.  The size is part of the hash either way.
inline std::uint64_t keyed_bytes_hash(const void *data, std::size_t size, const HashKey &key) {
  using namespace keyed_hash_detail;
  constexpr std::uint64_t K1 = 0xFF51AFD7ED558CCDULL, K2 = 0xC4CEB9FE1A85EC53ULL;
  const auto *p = static_cast<const unsigned char *>(data);
  std::uint64_t a = key.first ^ size, b = key.second;
  if (size <= 16) {
    if (size >= 8) {
      a ^= word_at(p);
      b ^= word_at(p + size - 8);
    } else if (size >= 4) {
      a ^= half_word_at(p);
      b ^= half_word_at(p + size - 4);
    } else if (size > 0) {
      a ^= std::uint64_t{p[0]} | std::uint64_t{p[size / 2]} << 8 | std::uint64_t{p[size - 1]} << 16;
    }
    return folded_product(a, b);
  }
  const unsigned char *last = p + size - 16;
  for (; p < last; p += 16) {
    a = turned(a ^ word_at(p)) * K1;
    b = turned(b ^ word_at(p + 8)) * K2;
  }
  a = turned(a ^ word_at(last)) * K1;
  b = turned(b ^ word_at(last + 8)) * K2;
  return folded_product(a ^ key.second, b ^ key.first);
}

// Table hashes (function objects) of machine words and of texts, each with the
// process's key.
struct WordHash {
  HashKey key = process_hash_key();
  std::uint64_t operator()(std::uint64_t word) const { return keyed_word_hash(word, key); }
};

// Any contiguous text: a string, a view of one, of bytes or of code points.
struct TextHash {
  HashKey key = process_hash_key();
  template <class Text> std::uint64_t operator()(const Text &text) const {
    return keyed_bytes_hash(text.data(), text.size() * sizeof(text[0]), key);
  }
};

// A text of code points kept with its hash, as a table key: a slot whose hash
// differs is passed over without reading its text.
struct HashedText {
  static constexpr std::size_t SHORT = 12;
  const char32_t *text = nullptr;
  std::size_t length = 0;
  std::uint64_t hash = 0;

  HashedText() = default;
  HashedText(const char32_t *text, std::size_t length, const HashKey &key)
      : text(text), length(length), hash(keyed_bytes_hash(text, length * sizeof(char32_t), key)) {}

  bool operator==(const HashedText &other) const {
    if (hash != other.hash || length != other.length) return false;
    if (length > SHORT) return std::memcmp(text, other.text, length * sizeof(char32_t)) == 0;
    // Inline, two code points a word, the last word read from the end (a call
    // costs more than a short text); texts of one hash and length are
    // practically always equal, so the words are all read.
    using namespace keyed_hash_detail;
    const auto *a = reinterpret_cast<const unsigned char *>(text);
    const auto *b = reinterpret_cast<const unsigned char *>(other.text);
    const std::size_t bytes = length * sizeof(char32_t);
    if (bytes < 8) return bytes == 0 || half_word_at(a) == half_word_at(b);
    std::uint64_t differ = word_at(a + bytes - 8) ^ word_at(b + bytes - 8);
    for (std::size_t i = 0; i + 8 < bytes; i += 8)
      differ |= word_at(a + i) ^ word_at(b + i);
    return differ == 0;
  }
  bool operator<(const HashedText &other) const {
    return std::u32string_view(text, length) < std::u32string_view(other.text, other.length);
  }

  // The hash a table takes from the key.
  struct Stored {
    std::uint64_t operator()(const HashedText &text) const { return text.hash; }
  };
};

} // namespace tamblix
