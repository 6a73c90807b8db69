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

// The step of the text hash, over two words each mixed with the key (or with
// a state that holds it): their folded product plus both words.  A factor of
// 0 leaves the other word, where the product alone would drop it; and no
// value of one word makes the step the same for every value of the other (as
// xoring the words in would at 1, whose folded product with a word is that
// word).
inline std::uint64_t mixed(std::uint64_t x, std::uint64_t y) {
  return folded_product(x, y) + x + y;
}

inline std::uint64_t word_at(const unsigned char *p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline std::uint64_t half_word_at(const unsigned char *p) {
  std::uint32_t half;
  std::memcpy(&half, p, sizeof half);
  return half;
}

} // namespace keyed_hash_detail

// Whether `size` bytes at `a` and `b` are equal.  Up to SHORT_KEY_BYTES they are
// compared inline, in two or four words read from either end (a call costs
// more than a short key); keys of one hash and size are practically always
// equal, so every word is read.
inline constexpr std::size_t SHORT_KEY_BYTES = 32;
__attribute__((always_inline)) inline bool same_bytes(const void *a, const void *b, std::size_t size) {
  using namespace keyed_hash_detail;
  if (size > SHORT_KEY_BYTES) return std::memcmp(a, b, size) == 0;
  const auto *x = static_cast<const unsigned char *>(a), *y = static_cast<const unsigned char *>(b);
  if (size > 16)
    return ((word_at(x) ^ word_at(y)) | (word_at(x + 8) ^ word_at(y + 8)) |
            (word_at(x + size - 16) ^ word_at(y + size - 16)) |
            (word_at(x + size - 8) ^ word_at(y + size - 8))) == 0;
  if (size >= 8)
    return ((word_at(x) ^ word_at(y)) | (word_at(x + size - 8) ^ word_at(y + size - 8))) == 0;
  if (size >= 4)
    return ((half_word_at(x) ^ half_word_at(y)) |
            (half_word_at(x + size - 4) ^ half_word_at(y + size - 4))) == 0;
  return size == 0 || (x[0] == y[0] && x[size / 2] == y[size / 2] && x[size - 1] == y[size - 1]);
}

inline std::uint64_t keyed_word_hash(std::uint64_t word, const HashKey &key) {
  return keyed_hash_detail::folded_product(word ^ key.first, key.second);
}

// Bytes of any size, the size folded into the key's second word.  Up to
// sixteen bytes take one step over two words read from either end
// (overlapping when the bytes are fewer than two words).  Longer data takes
// sixteen bytes a step, a state (the key's second word at first) running
// through each step's second word, the last sixteen bytes (overlapping those
// before) as the last step; data of more than 80 bytes first takes 64 bytes a
// round in four such states, each with a key word of its own (the first key
// word xored with 0, 1, 2 and 3 times the second), so that four products are
// under way at once, then xors the others into the first.
//
// Why no two inputs share a hash for every key.  A step's product is exact in
// 128 bits, so a change of one factor changes it by a multiple of the other,
// which holds the key: the change, and its fold, are unknown without the key
// (a factor of 0, which data meets only by matching a key or state word it
// cannot know, leaves the other word: see `mixed`).  So two inputs whose words
// differ in a step leave states that differ by a key-dependent amount, which
// no difference in the data that follows undoes for every key, as that data
// meets the state only through products of its own; and its own key word
// keeps each state of a round from mirroring another (the key words differ
// by multiples of the odd second word, none of them 0).  Two inputs of
// one size read the same places, so they differ in some step's words.  Inputs
// of two sizes take different numbers of steps, or differ in some step's
// words, or else differ only by the size that the first step's second word
// carries: such a class, one hash for every key ("gc", "gcc" and "gc\x7Fc" as
// code points; no bytes, and eight NULs, 0x10 and seven NULs), holds at most
// one input of each size of one form (0 to 16 bytes, or 16 longer sizes that
// take one number of steps), at most seventeen: far below the run of probes
// that tells a table its keys were chosen to collide.
//
// Inlined wherever it is used: the tables hash an entry a step, and a call
// costs about as much as hashing a short text.
__attribute__((always_inline)) inline std::uint64_t keyed_bytes_hash(const void *data,
                                                                     std::size_t size,
                                                                     const HashKey &key) {
  using namespace keyed_hash_detail;
  const auto *p = static_cast<const unsigned char *>(data);
  const std::uint64_t first = key.first;
  std::uint64_t state = key.second ^ size;
  if (size <= 16) {
    std::uint64_t x = first;
    if (size >= 8) {
      x ^= word_at(p);
      state ^= word_at(p + size - 8);
    } else if (size >= 4) {
      x ^= half_word_at(p);
      state ^= half_word_at(p + size - 4);
    } else if (size > 0) {
      x ^= std::uint64_t{p[0]} | std::uint64_t{p[size / 2]} << 8 | std::uint64_t{p[size - 1]} << 16;
    }
    return mixed(x, state);
  }
  const unsigned char *last = p + size - 16;
  if (last - p > 64) {
    const std::uint64_t second = first ^ key.second, third = first ^ 2 * key.second,
                        fourth = first ^ 3 * key.second;
    std::uint64_t state2 = state, state3 = state, state4 = state;
    do {
      state = mixed(word_at(p) ^ first, word_at(p + 8) ^ state);
      state2 = mixed(word_at(p + 16) ^ second, word_at(p + 24) ^ state2);
      state3 = mixed(word_at(p + 32) ^ third, word_at(p + 40) ^ state3);
      state4 = mixed(word_at(p + 48) ^ fourth, word_at(p + 56) ^ state4);
      p += 64;
    } while (last - p > 64);
    state ^= state2 ^ state3 ^ state4;
  }
  for (; p < last; p += 16)
    state = mixed(word_at(p) ^ first, word_at(p + 8) ^ state);
  return mixed(word_at(last) ^ first, word_at(last + 8) ^ state);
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
  __attribute__((always_inline)) HashedText(const char32_t *text, std::size_t length,
                                            const HashKey &key)
      : text(text), length(length), hash(keyed_bytes_hash(text, length * sizeof(char32_t), key)) {}

  __attribute__((always_inline)) bool operator==(const HashedText &other) const {
    return hash == other.hash && length == other.length &&
           same_bytes(text, other.text, length * sizeof(char32_t));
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
