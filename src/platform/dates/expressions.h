// Date expressions: short English phrases about business days and calendar days of
// a month, resolved to a day.
//
//   "previous bizday", "next bizday"                 strictly before / after the day
//   "<n> bizday", "<n> day"                          n-th business / calendar day
//   "<n> bizday after|before <D>th day"              n-th business day after / before D
//   "<n> <weekday> bizday after|before <D>th day"    n-th such weekday on or after /
//                                                    strictly before D
//
// <n> is an ordinal ("1st", "2nd", "15th", "first" ... "tenth") or a plain number;
// <weekday> is "Mon" ... "Fri" or the full name.  Words are read in any letter case.
#pragma once

#include <optional>
#include <string_view>

#include "platform/dates/civil.h"
#include "platform/dates/holiday_source.h"

namespace tamblix::dates {

// Resolves `text` for the month (and, for the forms that need one, the day) given.
// Raises ValueError for an unreadable text, a day, month or year out of range, or an
// ordinal beyond the month; OverflowError when the answer is out of range.
Ordinal resolve_expression(std::string_view text, std::int64_t year, std::int64_t month,
                           std::optional<std::int64_t> day, HolidayView &holidays);

} // namespace tamblix::dates
