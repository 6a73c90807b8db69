/*
 * Pairs date_delta's dates (one spread day or a date column) with a period column, and copies runs
 * of them into a PairRun as day ordinals, counts and none flags.
 */
#include "functions/date/day_period_pairs.h"

#include <algorithm>
#include <utility>

namespace tamblix::functions::date {

std::optional<DayPeriodPairs> DayPeriodPairs::of(const Side &dates_side, const Side &periods_side,
                                                 Py_ssize_t size, const Library &lib) {
  std::optional<PeriodColumn> periods = PeriodColumn::of(periods_side.value(), size);
  if (!periods) return std::nullopt;
  DayPeriodPairs pairs(std::move(*periods));
  if (dates_side.is_spread()) {
    // A spread date is read once into spread_day_, and every pair then shares it.
    if (!read_day(dates_side.value().ptr(), lib, pairs.spread_day_)) return std::nullopt;
  } else if (!(pairs.dates_ = DateColumn::of(dates_side.value(), lib)) ||
             pairs.dates_->length() != size) {
    return std::nullopt;
  }
  return pairs;
}

void DayPeriodPairs::read(Py_ssize_t start, Py_ssize_t end, PairRun &run) {
  end = std::min(end, start + PairRun::CAPACITY);
  // The date column's length is checked again at each run, since the array may have changed since
  // the last one.
  if (dates_) end = std::min(end, dates_->length());
  run.length = 0;
  Day day = spread_day_;
  // run.length grows in the loop step, so an early return leaves it at the number of pairs fully
  // read.
  for (Py_ssize_t i = start; i < end; ++i, ++run.length) {
    if (dates_ && !dates_->read(i, day)) return;
    std::int64_t count = 0;
    const PeriodColumn::Period period = periods_.read(i, count);
    if (period == PeriodColumn::Period::Unread) return;
    run.days[run.length] = day.ordinal;
    run.counts[run.length] = count;
    run.none[run.length] = period == PeriodColumn::Period::None;
  }
}

} // namespace tamblix::functions::date
