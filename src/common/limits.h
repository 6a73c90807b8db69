// The one ceiling on the size of any value a formula builds (elements of an
// array, characters of a text).  Checked before allocating, so that no formula
// can exhaust the host's memory.
#pragma once

#include <cstdint>

namespace tamblix {

inline constexpr std::int64_t MAX_VALUE_SIZE = 100'000'000;

// Raises ValueError("Value too large: <size> elements or characters exceed the
// limit of 100000000") when `size` is above MAX_VALUE_SIZE.  Sizes that cannot
// be represented (overflowed products) must be passed as a value above the limit.
void check_value_size(std::int64_t size);

// The longest formula text accepted, in characters.  Parsing needs memory in
// proportion to the text (up to about 160 bytes a character), so longer texts
// are refused before they are read.
inline constexpr std::int64_t MAX_FORMULA_LENGTH = 16'000'000;

// Raises ValueError("Formula too long: <length> characters exceed the limit of
// 16000000") when `length` is above MAX_FORMULA_LENGTH.
void check_formula_length(std::int64_t length);

// Size of a product of non-negative factors, saturated just above the limit so
// that callers can check it without overflow.
std::int64_t saturating_size_product(std::int64_t a, std::int64_t b);

// The sum of two non-negative sizes, exact when it can be represented, else
// just above the limit.
std::int64_t saturating_size_sum(std::int64_t a, std::int64_t b);

} // namespace tamblix
