// The smallest and largest of many integers, read with polls for interrupts
// between pieces (a scan of 10^8 of them takes a tenth of a second).
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/interrupts.h"

namespace tamblix {

// Of v[0] ... v[n - 1], n > 0.
inline std::pair<std::int64_t, std::int64_t> polled_extremes(const std::int64_t *v,
                                                             std::int64_t n) {
  std::int64_t lowest = v[0], highest = v[0];
  polled_steps(n, READS_PER_UNIT, [&](std::int64_t i) {
    lowest = std::min(lowest, v[i]);
    highest = std::max(highest, v[i]);
  });
  return {lowest, highest};
}

} // namespace tamblix
