// The smallest and largest of many integers, read with polls for interrupts
// between pieces (a scan of 10^8 of them takes a tenth of a second).
#pragma once

#include <cstdint>
#include <utility>

namespace tamblix {

// Of v[0] ... v[n - 1], n > 0.  Polls: can run Python code.
std::pair<std::int64_t, std::int64_t> polled_extremes(const std::int64_t *v, std::int64_t n);

// The same, copying v[0] ... v[n - 1] to copy[0] ... copy[n - 1] in the same
// pass: the extremes are those of the copy, whatever another thread writes to
// v meanwhile.
std::pair<std::int64_t, std::int64_t> copied_extremes(const std::int64_t *v, std::int64_t *copy,
                                                      std::int64_t n);

} // namespace tamblix
