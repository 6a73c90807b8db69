#include "functions/date/indexed_business_days.h"

#include <algorithm>

namespace tamblix::functions::date {
namespace {

// Days an index may number for each pair, and at most.
constexpr Ordinal INDEXED_DAYS_PER_PAIR = 8;
constexpr Ordinal MOST_INDEXED_DAYS = Ordinal{1} << 19;

// Days that `steps` business days may reach: a business day for every 7/5 days,
// and some holidays.
Ordinal reach(std::int64_t steps) { return steps * 3 / 2 + 14; }

} // namespace

IndexedBusinessDays::IndexedBusinessDays(dates::CalendarOnDemand &calendar, Py_ssize_t pairs)
    : calendar_(calendar),
      allowed_(std::min<Ordinal>(MOST_INDEXED_DAYS,
                                 INDEXED_DAYS_PER_PAIR * static_cast<Ordinal>(pairs))) {}

void IndexedBusinessDays::cover(const PairRun &run) {
  Ordinal first = dates::MAX_ORDINAL, last = dates::MIN_ORDINAL;
  std::int64_t back = 0, ahead = 0;
  for (Py_ssize_t k = 0; k < run.length; ++k) {
    if (run.none[k]) continue;
    first = std::min(first, run.days[k]);
    last = std::max(last, run.days[k]);
    back = std::max(back, -run.counts[k]);
    ahead = std::max(ahead, run.counts[k]);
  }
  if (first > last) return; // no step
  if (index_ && index_->first() <= std::max(dates::MIN_ORDINAL, first - reach(back)) &&
      std::min(dates::MAX_ORDINAL, last + reach(ahead)) <= index_->last())
    return;
  // The days to number: the run's and those already numbered, widened either way
  // by the longest step, as far as the days allowed leave room.
  const Ordinal low = index_ ? std::min(first, index_->first()) : first;
  const Ordinal high = index_ ? std::max(last, index_->last()) : last;
  if (high - low >= allowed_) return;
  const Ordinal spare = (allowed_ - (high - low)) / 2;
  Ordinal from = std::max(dates::MIN_ORDINAL, std::min(low, first - std::min(spare, reach(back))));
  Ordinal to = std::min(dates::MAX_ORDINAL, std::max(high, last + std::min(spare, reach(ahead))));
  if (index_) {
    // At least twice as long (within the days allowed), towards the side it grew
    // on first; otherwise not made again.
    const Ordinal length = index_->last() - index_->first() + 1;
    Ordinal wider = std::min(allowed_, 2 * length) - (to - from + 1);
    if (wider > 0 && to > index_->last()) {
      const Ordinal up = std::min(wider, dates::MAX_ORDINAL - to);
      to += up;
      wider -= up;
    }
    if (wider > 0) from = std::max(dates::MIN_ORDINAL, from - wider);
    const Ordinal made = to - from + 1;
    if (made <= length || made < std::min(allowed_, 2 * length)) return;
  }
  index_.emplace(calendar_.holidays(), from, to);
}

} // namespace tamblix::functions::date
