// Holiday calendars known to the library, as rules evaluated per year.
//
// "BR", "ANBIMA" and "BRT" all name the Brazilian national financial calendar:
// the national holidays plus Carnival Monday and Tuesday and Corpus Christi.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dates/civil.h"

namespace tamblix::dates {

enum class RuleSet { BrazilFinancial };

inline constexpr int RULE_SET_COUNT = 1;

struct Holiday {
  Ordinal day;
  std::string name; // two holidays on one day share it, names joined by "; "
};

// The rule set of a calendar code, or nothing for a code the library does not know.
std::optional<RuleSet> find_calendar(std::string_view code);

// The holidays of one year, ordered by day, one entry per day.
std::vector<Holiday> holidays_of(RuleSet rules, int year);

} // namespace tamblix::dates
