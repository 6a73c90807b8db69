// Business days: Monday to Friday, holidays of the calendar excluded.
//
// Offsets of any size are arithmetic: whole years are skipped by their counts,
// then the answer is reached by a weekday step plus a correction for the holidays
// that the step passed over.
#pragma once

#include <cstdint>

#include "platform/dates/civil.h"
#include "platform/dates/holiday_source.h"

namespace tamblix::dates {

// The business day `count` business days after `from` (before it when negative);
// `from` itself when count is 0.  OverflowError when the answer is out of range.
Ordinal step_business_days(HolidayView &holidays, Ordinal from, std::int64_t count);

// The number of business days in [first, end); 0 when end <= first.
std::int64_t count_business_days(HolidayView &holidays, Ordinal first, Ordinal end);

} // namespace tamblix::dates
