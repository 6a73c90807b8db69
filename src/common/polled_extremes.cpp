#include "common/polled_extremes.h"

#include <algorithm>

#include "common/interrupts.h"

namespace tamblix {
namespace {

// Widens [lowest, highest] to take in v[0] ... v[n - 1], copied to `copy`
// unless it is null.  One comparison waiting on the one before is the whole
// cost of a scalar loop, and the baseline target has no 64-bit comparison to
// vectorise with: an AVX2 clone is chosen at load time where the processor
// has it.
__attribute__((target_clones("avx2", "default"),
               optimize("tree-vectorize", "vect-cost-model=dynamic"))) void
widen_extremes(const std::int64_t *v, std::int64_t *copy, std::int64_t n, std::int64_t &lowest,
               std::int64_t &highest) {
  std::int64_t low = lowest, high = highest;
  if (copy) {
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t x = v[i];
      copy[i] = x;
      low = std::min(low, x);
      high = std::max(high, x);
    }
  } else {
    for (std::int64_t i = 0; i < n; ++i) {
      low = std::min(low, v[i]);
      high = std::max(high, v[i]);
    }
  }
  lowest = low;
  highest = high;
}

std::pair<std::int64_t, std::int64_t> extremes_in_pieces(const std::int64_t *v,
                                                         std::int64_t *copy, std::int64_t n) {
  constexpr std::int64_t PIECE = std::int64_t{READS_PER_UNIT} * WORK_BETWEEN_CHECKS;
  std::int64_t lowest = v[0], highest = v[0];
  for (std::int64_t start = 0; start < n; start += PIECE) {
    const std::int64_t piece = std::min(PIECE, n - start);
    poll_interrupts(static_cast<std::int32_t>((piece + READS_PER_UNIT - 1) / READS_PER_UNIT));
    widen_extremes(v + start, copy ? copy + start : nullptr, piece, lowest, highest);
  }
  return {lowest, highest};
}

} // namespace

std::pair<std::int64_t, std::int64_t> polled_extremes(const std::int64_t *v, std::int64_t n) {
  return extremes_in_pieces(v, nullptr, n);
}

std::pair<std::int64_t, std::int64_t> copied_extremes(const std::int64_t *v, std::int64_t *copy,
                                                      std::int64_t n) {
  return extremes_in_pieces(v, copy, n);
}

} // namespace tamblix
