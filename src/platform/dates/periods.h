// First and last eligible days of the week, month, quarter and year of a day.
//
// Weeks run from Sunday to Saturday.  An eligible day is one that is not a holiday
// and, when only business days count, is also a Monday to Friday.  The search stays
// inside the period, so it is bounded by the period's length.
#pragma once

#include <optional>

#include "platform/dates/civil.h"
#include "platform/dates/holiday_source.h"

namespace tamblix::dates {

enum class Period { Week, Month, Quarter, Year };
enum class Edge { First, Last };

// The eligible day at the given edge of the period that holds `day`; nothing when
// the period holds no eligible day.
std::optional<Ordinal> period_edge(HolidayView &holidays, Period period, Edge edge, Ordinal day,
                                   bool bizdays);

} // namespace tamblix::dates
