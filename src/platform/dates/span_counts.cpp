/*
 * Counts business days in [first, end) as weekdays minus weekday holidays, taking the holidays as
 * the difference of two running totals. The yearly totals are kept relative to 1 January of the
 * first year seen. When many spans are counted, totals by day are also kept for 65,536 days
 * centred on the first day asked for. These are filled one whole year at a time, so the kept days
 * stay one run.
 */
#include "platform/dates/span_counts.h"

#include <algorithm>

#include "common/interrupts.h"
#include "platform/dates/business_days.h"

namespace tamblix::dates {
namespace {

constexpr Ordinal KEPT_DAYS = Ordinal{1} << 16;

} // namespace

// With base 2020, year 2022 grows later_ to [0, h2020, h2020 + h2021] and returns its last entry;
// year 2018 returns -(h2019 + h2018).
std::int64_t SpanCounter::years_before(int year) {
  if (base_year_ == 0) {
    base_year_ = year;
    later_.assign(1, 0);
    earlier_.assign(1, 0);
  }
  const auto in_year = [&](int y) {
    return holidays_.weekday_holidays(first_of_year(y),
                                      first_of_year(y) + (is_leap(y) ? 366 : 365));
  };
  if (year >= base_year_) {
    const std::size_t k = static_cast<std::size_t>(year - base_year_);
    while (later_.size() <= k)
      later_.push_back(later_.back() + in_year(base_year_ + static_cast<int>(later_.size()) - 1));
    return later_[k];
  }
  const std::size_t k = static_cast<std::size_t>(base_year_ - year);
  while (earlier_.size() <= k)
    earlier_.push_back(earlier_.back() + in_year(base_year_ - static_cast<int>(earlier_.size())));
  return -earlier_[k];
}

std::int64_t SpanCounter::holidays_before(Ordinal day) {
  const int year = year_of(day);
  return years_before(year) + holidays_.weekday_holidays(first_of_year(year), day);
}

std::int64_t SpanCounter::holidays_before_kept(Ordinal day) {
  const auto kept = [&] { return by_day_[static_cast<std::size_t>(day - base_day_)]; };
  if (day >= kept_from_ && day < kept_to_) return kept();
  // The window is fixed around the first day that misses the kept run; later days outside it are
  // computed without keeping.
  if (!by_day_) {
    base_day_ = day - KEPT_DAYS / 2;
    // Left unwritten: only the days kept are read, and few calls keep many.
    by_day_.reset(new std::int64_t[static_cast<std::size_t>(KEPT_DAYS)]);
  }
  if (day < base_day_ || day >= base_day_ + KEPT_DAYS) return holidays_before(day);
  const int year = year_of(day);
  const Ordinal from = std::max(first_of_year(year), base_day_);
  const Ordinal to = std::min(last_of_year(year) + 1, base_day_ + KEPT_DAYS);
  if (kept_from_ == kept_to_) {
    keep(from, to);
    kept_from_ = from;
    kept_to_ = to;
  } else if (day < kept_from_) {
    keep(from, kept_from_);
    kept_from_ = from;
  } else {
    keep(kept_to_, to);
    kept_to_ = to;
  }
  return kept();
}

// The days kept stay one run of whole years: the years between are those that
// holidays_before asks for anyway, and each costs a fill between its holidays.
void SpanCounter::keep(Ordinal from, Ordinal to) {
  std::int64_t before = holidays_before(from);
  const auto kept = [&](Ordinal day) { return by_day_.get() + (day - base_day_); };
  for (int year = year_of(from); from < to; ++year) {
    const Ordinal year_end = std::min(last_of_year(year) + 1, to);
    poll_interrupts(static_cast<std::int32_t>((year_end - from) / READS_PER_UNIT + 1));
    const std::vector<Ordinal> &holidays = holidays_.holidays_of_year(year);
    for (auto next = std::lower_bound(holidays.begin(), holidays.end(), from);
         next != holidays.end() && *next < year_end; ++next) {
      std::fill(kept(from), kept(*next + 1), before); // a holiday's own count excludes it
      from = *next + 1;
      // Weekend holidays are not counted, since weekdays_between already leaves them out.
      if (!is_weekend(*next)) ++before;
    }
    std::fill(kept(from), kept(year_end), before);
    from = year_end;
  }
}

std::int64_t SpanCounter::count(Ordinal first, Ordinal end) {
  // An empty or reversed span counts 0.
  if (end <= first) return 0;
  // Each span then costs two look-ups in the kept totals.
  if (many_)
    return weekdays_between(first, end) - (holidays_before_kept(end) - holidays_before_kept(first));
  // One year or less: the plain count costs no more.
  if (end - first <= 366) return count_business_days(holidays_, first, end);
  return weekdays_between(first, end) - (holidays_before(end) - holidays_before(first));
}

} // namespace tamblix::dates
