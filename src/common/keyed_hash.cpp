#include "common/keyed_hash.h"

#include <chrono>
#include <random>

namespace tamblix {
namespace {

HashKey drawn_key() {
  HashKey key;
  try {
    std::random_device source;
    key.first = (std::uint64_t{source()} << 32) ^ source();
    key.second = (std::uint64_t{source()} << 32) ^ source();
  } catch (const std::exception &) {
    // No random source: the clock and where this process was loaded, which an
    // outsider cannot read either.
    key.first = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    key.second = reinterpret_cast<std::uintptr_t>(&key) ^ (key.first << 17);
  }
  key.second |= 1; // odd: a word's low bits reach the product's low bits one to one
  return key;
}

} // namespace

const HashKey &process_hash_key() {
  static const HashKey key = drawn_key();
  return key;
}

} // namespace tamblix
