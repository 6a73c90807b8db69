// Proleptic Gregorian calendar arithmetic on day ordinals.
//
// A day is its ordinal, counted as the host does: 0001-01-01 is day 1 and
// 9999-12-31 is the last day.  Everything here is pure integer arithmetic.
#pragma once

#include <cstdint>

namespace tamblix::dates {

using Ordinal = std::int64_t;

inline constexpr int MIN_YEAR = 1;
inline constexpr int MAX_YEAR = 9999;
inline constexpr Ordinal MIN_ORDINAL = 1;
inline constexpr Ordinal MAX_ORDINAL = 3652059; // 9999-12-31

struct Civil {
  int year;
  int month;
  int day;
};

inline bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

inline int days_in_month(int year, int month) {
  static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : lengths[month - 1];
}

// Days since 1970-01-01 of a civil date (any year, no range check).
inline std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

inline constexpr std::int64_t UNIX_EPOCH_ORDINAL = 719163;

inline Ordinal to_ordinal(int year, int month, int day) {
  return days_from_civil(year, month, day) + UNIX_EPOCH_ORDINAL;
}

inline Civil from_ordinal(Ordinal ordinal) {
  const std::int64_t z = ordinal - UNIX_EPOCH_ORDINAL + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2));
  return {year, month, day};
}

inline int year_of(Ordinal ordinal) {
  return from_ordinal(ordinal).year;
}

inline bool in_range(Ordinal ordinal) {
  return ordinal >= MIN_ORDINAL && ordinal <= MAX_ORDINAL;
}

// Monday 0 ... Sunday 6 (day 1 was a Monday).
inline int weekday(Ordinal ordinal) {
  return static_cast<int>((ordinal - 1) % 7);
}

inline bool is_weekend(Ordinal ordinal) {
  return weekday(ordinal) >= 5;
}

// Number of Monday-to-Friday days in [MIN_ORDINAL, ordinal).
inline std::int64_t weekdays_before(Ordinal ordinal) {
  const std::int64_t k = ordinal - 1;
  const std::int64_t rest = k % 7;
  return (k / 7) * 5 + (rest < 5 ? rest : 5);
}

// Number of Monday-to-Friday days in [first, end).
inline std::int64_t weekdays_between(Ordinal first, Ordinal end) {
  return end <= first ? 0 : weekdays_before(end) - weekdays_before(first);
}

// The weekday whose index, counted from 0 at MIN_ORDINAL, is `index`.
inline Ordinal weekday_at(std::int64_t index) {
  return 1 + (index / 5) * 7 + index % 5;
}

inline Ordinal first_of_year(int year) {
  return to_ordinal(year, 1, 1);
}
inline Ordinal last_of_year(int year) {
  return to_ordinal(year, 12, 31);
}

// Easter Sunday of a Gregorian year (anonymous Gregorian computus).
inline Ordinal easter(int year) {
  const int a = year % 19, b = year / 100, c = year % 100;
  const int d = b / 4, e = b % 4, f = (b + 8) / 25, g = (b - f + 1) / 3;
  const int h = (19 * a + b - d - g + 15) % 30;
  const int i = c / 4, k = c % 4;
  const int l = (32 + 2 * e + 2 * i - h - k) % 7;
  const int m = (a + 11 * h + 22 * l) / 451;
  const int month = (h + l - 7 * m + 114) / 31;
  const int day = (h + l - 7 * m + 114) % 31 + 1;
  return to_ordinal(year, month, day);
}

} // namespace tamblix::dates
