/*
 * Maps calendar codes to rule sets and builds one year's holidays from them. Fixed days apply from
 * the year they start, and other days sit at fixed offsets from Easter. The result is then sorted
 * and merged, so each day appears once with its names joined.
 */
#include "platform/dates/holiday_rules.h"

#include <algorithm>

namespace tamblix::dates {
namespace {

struct CalendarCode {
  std::string_view code;
  RuleSet rules;
};

// Three codes share one rule set; find_calendar matches them exactly, so letter case matters.
constexpr CalendarCode CALENDAR_CODES[] = {
    {"BR", RuleSet::BrazilFinancial},
    {"ANBIMA", RuleSet::BrazilFinancial},
    {"BRT", RuleSet::BrazilFinancial},
};

// A day fixed in the year, observed from `since` on.
struct FixedDay {
  int month;
  int day;
  const char *name;
  // The first year the day is observed; MIN_YEAR means every year in range.
  int since;
};

constexpr FixedDay BRAZIL_FIXED[] = {
    {1, 1, "Universal Fraternization Day", MIN_YEAR},
    {4, 21, "Tiradentes' Day", MIN_YEAR},
    {5, 1, "Labour Day", MIN_YEAR},
    {9, 7, "Independence Day", MIN_YEAR},
    {10, 12, "Our Lady of Aparecida", 1980},
    {11, 2, "All Souls' Day", MIN_YEAR},
    {11, 15, "Republic Proclamation Day", MIN_YEAR},
    {11, 20, "Black Awareness Day", 2024},
    {12, 25, "Christmas Day", MIN_YEAR},
};

// A day at a fixed distance from Easter Sunday.
struct EasterDay {
  int offset;
  const char *name;
};

// Offsets in days from Easter Sunday: -48 is the Monday 48 days before, -2 the Friday before, and
// 60 the Thursday sixty days after.
constexpr EasterDay BRAZIL_MOVABLE[] = {
    {-48, "Carnival Monday"},
    {-47, "Carnival Tuesday"},
    {-2, "Good Friday"},
    {60, "Corpus Christi"},
};

std::vector<Holiday> brazil_financial(int year) {
  std::vector<Holiday> days;
  for (const FixedDay &fixed : BRAZIL_FIXED)
    if (year >= fixed.since) days.push_back({to_ordinal(year, fixed.month, fixed.day), fixed.name});
  const Ordinal sunday = easter(year);
  for (const EasterDay &movable : BRAZIL_MOVABLE)
    days.push_back({sunday + movable.offset, movable.name});
  return days;
}

// Orders by day and merges holidays that fall on the same day.
std::vector<Holiday> merged(std::vector<Holiday> days) {
  // stable_sort keeps table order among holidays on the same day, so joined names read in the
  // order the tables list them.
  std::stable_sort(days.begin(), days.end(),
                   [](const Holiday &a, const Holiday &b) { return a.day < b.day; });
  std::vector<Holiday> out;
  for (Holiday &holiday : days) {
    if (!out.empty() && out.back().day == holiday.day)
      out.back().name += "; " + holiday.name;
    else
      out.push_back(std::move(holiday));
  }
  return out;
}

} // namespace

std::optional<RuleSet> find_calendar(std::string_view code) {
  for (const CalendarCode &entry : CALENDAR_CODES)
    if (entry.code == code) return entry.rules;
  return std::nullopt;
}

std::vector<Holiday> holidays_of(RuleSet rules, int year) {
  switch (rules) {
  case RuleSet::BrazilFinancial:
    return merged(brazil_financial(year));
  }
  // Reached only by a RuleSet value outside the enumerators, which gives an empty year.
  return {};
}

} // namespace tamblix::dates
