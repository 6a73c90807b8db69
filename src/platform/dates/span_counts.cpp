#include "platform/dates/span_counts.h"

#include <algorithm>
#include <limits>

#include "platform/dates/business_days.h"

namespace tamblix::dates {
namespace {

constexpr std::int64_t UNKNOWN = std::numeric_limits<std::int64_t>::min();
constexpr Ordinal KEPT_DAYS = Ordinal{1} << 16;

} // namespace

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
  if (by_day_.empty()) {
    base_day_ = day - KEPT_DAYS / 2;
    by_day_.assign(static_cast<std::size_t>(KEPT_DAYS), UNKNOWN);
  }
  const Ordinal index = day - base_day_;
  if (index < 0 || index >= KEPT_DAYS) return holidays_before(day);
  std::int64_t &kept = by_day_[static_cast<std::size_t>(index)];
  if (kept == UNKNOWN) keep_year(year_of(day));
  return kept;
}

// One sweep over the year's days costs less than a search per day asked.
void SpanCounter::keep_year(int year) {
  const Ordinal from = std::max(first_of_year(year), base_day_);
  const Ordinal to = std::min(last_of_year(year) + 1, base_day_ + KEPT_DAYS);
  std::int64_t before = holidays_before(from);
  const std::vector<Ordinal> &holidays = holidays_.holidays_of_year(year);
  auto next = std::lower_bound(holidays.begin(), holidays.end(), from);
  for (Ordinal day = from; day < to; ++day) {
    by_day_[static_cast<std::size_t>(day - base_day_)] = before;
    if (next != holidays.end() && *next == day) {
      if (!is_weekend(day)) ++before;
      ++next;
    }
  }
}

std::int64_t SpanCounter::count(Ordinal first, Ordinal end) {
  if (end <= first) return 0;
  if (many_)
    return weekdays_between(first, end) - (holidays_before_kept(end) - holidays_before_kept(first));
  // One year or less: the plain count costs no more.
  if (end - first <= 366) return count_business_days(holidays_, first, end);
  return weekdays_between(first, end) - (holidays_before(end) - holidays_before(first));
}

} // namespace tamblix::dates
