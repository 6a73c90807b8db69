// A float64 read on its bits: finite exactly when its exponent bits are not all
// ones.  Loops test this rather than a floating-point comparison, which could
// raise the invalid condition for a NaN and which the vectorisers handle less
// well.
#pragma once

#include <cstdint>

namespace tamblix {

constexpr std::uint64_t FLOAT64_EXPONENT = 0x7ff0000000000000ULL;

constexpr bool finite_bits(std::uint64_t bits) {
  return (bits & FLOAT64_EXPONENT) != FLOAT64_EXPONENT;
}

} // namespace tamblix
