/*
 * Resolves a date expression for one month. The text is split into lowercase words, and the word
 * count and keywords pick one of the forms. A Reader turns words into counts and weekdays, raising
 * ValueError with the whole text on any mismatch. The business-day forms go through
 * step_business_days and count_business_days. The weekday form walks seven days at a time past the
 * holidays, after a reachability check that fails a hopeless count before any walk.
 */
#include "platform/dates/expressions.h"

#include <cctype>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "common/interrupts.h"
#include "platform/dates/business_days.h"
#include "platform/dates/errors.h"

namespace tamblix::dates {
namespace {

constexpr std::string_view ORDINAL_WORDS[] = {"first", "second",  "third",  "fourth", "fifth",
                                              "sixth", "seventh", "eighth", "ninth",  "tenth"};
constexpr std::string_view WEEKDAY_SHORT[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::string_view WEEKDAY_LONG[] = {"monday", "tuesday",  "wednesday", "thursday",
                                             "friday", "saturday", "sunday"};
constexpr std::string_view ORDINAL_SUFFIXES[] = {"st", "nd", "rd", "th"};
// Seven digits keep a count at most 9999999, so std::stoll cannot overflow and later step
// arithmetic stays far from int64 limits.
constexpr size_t MAX_NUMBER_DIGITS = 7;

// Splits on runs of whitespace and drops empty words, so leading, trailing or doubled spaces do
// not change the form; each byte goes through std::tolower.
std::vector<std::string> lower_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string is valid but unspecified, so it is cleared before the next word is
      // collected.
      word.clear();
    } else {
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  [[noreturn]] void invalid() const {
    raise(PyExc_ValueError, "Invalid date expression: '" + std::string(text_) + "'");
  }

  // A positive number written as digits with an optional English ordinal suffix.
  std::int64_t number(const std::string &word) const {
    // Counts the leading digits, then accepts any one of the four suffixes after any digits, so
    // "21th" reads as 21 just like "21st".
    size_t digits = 0;
    while (digits < word.size() && std::isdigit(static_cast<unsigned char>(word[digits])))
      ++digits;
    const std::string_view suffix = std::string_view(word).substr(digits);
    bool suffix_ok = suffix.empty();
    for (std::string_view known : ORDINAL_SUFFIXES)
      suffix_ok = suffix_ok || suffix == known;
    // No digits ("th" alone), more than seven digits, or an unknown tail such as "5x" is invalid.
    if (digits == 0 || digits > MAX_NUMBER_DIGITS || !suffix_ok) invalid();
    const std::int64_t value = std::stoll(word.substr(0, digits));
    // Zero in any spelling ("0", "00", "0th") is rejected, because counts start at 1.
    if (value == 0) invalid();
    return value;
  }

  // A word from first to tenth gives its position plus one, so "third" is 3; any other word must
  // read as a number.
  std::int64_t ordinal(const std::string &word) const {
    for (size_t i = 0; i < std::size(ORDINAL_WORDS); ++i)
      if (word == ORDINAL_WORDS[i]) return static_cast<std::int64_t>(i) + 1;
    return number(word);
  }

  // Index 0 is Monday, matching weekday(). Saturday and Sunday (5 and 6) get their own message
  // instead of the generic one.
  int weekday_named(const std::string &word) const {
    for (int i = 0; i < 7; ++i) {
      if (word != WEEKDAY_SHORT[i] && word != WEEKDAY_LONG[i]) continue;
      if (i >= 5)
        raise(PyExc_ValueError, "Invalid date expression: '" + std::string(text_) +
                                    "': a weekend day is never a business day");
      return i;
    }
    // No name matched; invalid() does not return, so control never runs off the end of this int
    // function.
    invalid();
  }

  std::string_view text() const { return text_; }

private:
  std::string_view text_;
};

// Formats the month as YYYY-MM, for example 2024-02. Years are already limited to 1..9999, so the
// 16-byte buffer is enough.
std::string month_label(int year, int month) {
  char label[16];
  std::snprintf(label, sizeof label, "%04d-%02d", year, month);
  return label;
}

[[noreturn]] void no_answer(const Reader &reader, int year, int month, std::int64_t available,
                            const char *unit) {
  raise(PyExc_ValueError, "Date expression '" + std::string(reader.text()) +
                              "' has no answer: " + month_label(year, month) + " has " +
                              std::to_string(available) + " " + unit);
}

// The first candidate is the anchor itself when it already falls on the wanted weekday (offset 0),
// which makes this form "on or after". For example, with a Wednesday anchor (2) and Monday wanted
// (0), the offset is (0 - 2 + 7) % 7 = 5 days. Each later candidate is a week on, and holidays are
// passed without counting.
Ordinal nth_weekday_after(HolidayView &holidays, Ordinal anchor, int wanted, std::int64_t n) {
  Ordinal candidate = anchor + (wanted - weekday(anchor) + 7) % 7;
  for (;; candidate += 7) {
    poll_interrupts();
    // Checked before is_holiday, so no year past 9999 is ever asked of the holiday view.
    if (candidate > MAX_ORDINAL) raise_out_of_range();
    if (!holidays.is_holiday(candidate) && --n == 0) return candidate;
  }
}

// Starts at the day before the anchor, so the anchor is never counted. For example, if anchor - 1
// is a Friday (4) and Monday (0) is wanted, it goes back (4 - 0 + 7) % 7 = 4 days.
Ordinal nth_weekday_before(HolidayView &holidays, Ordinal anchor, int wanted, std::int64_t n) {
  // anchor - 1 must itself be a real day before weekday() and the first candidate can use it.
  if (anchor <= MIN_ORDINAL) raise_out_of_range();
  Ordinal candidate = anchor - 1 - (weekday(anchor - 1) - wanted + 7) % 7;
  for (;; candidate -= 7) {
    poll_interrupts();
    if (candidate < MIN_ORDINAL) raise_out_of_range();
    if (!holidays.is_holiday(candidate) && --n == 0) return candidate;
  }
}

// Runs before the narrowing casts in resolve_expression, so the int year and month are exact.
void check_month(std::int64_t year, std::int64_t month) {
  if (year < MIN_YEAR || year > MAX_YEAR)
    raise(PyExc_ValueError, "year " + std::to_string(year) + " is out of range");
  if (month < 1 || month > 12) raise(PyExc_ValueError, "month must be in 1..12");
}

// Checks the day against the month's length, so day 30 of February fails here rather than rolling
// into March.
Ordinal day_of_month(int year, int month, std::int64_t day) {
  if (day < 1 || day > days_in_month(year, month))
    raise(PyExc_ValueError, "day is out of range for month");
  return to_ordinal(year, month, static_cast<int>(day));
}

} // namespace

Ordinal resolve_expression(std::string_view text, std::int64_t year_in, std::int64_t month_in,
                           std::optional<std::int64_t> day, HolidayView &holidays) {
  // Year and month are validated before any form is read, so even an unreadable text with a bad
  // month reports the month.
  check_month(year_in, month_in);
  const int year = static_cast<int>(year_in), month = static_cast<int>(month_in);
  const Reader reader(text);
  const std::vector<std::string> w = lower_words(text);

  // Strictly before or after the anchor: one business day back or forward, whether or not the
  // anchor is itself a business day.
  if (w.size() == 2 && (w[0] == "previous" || w[0] == "next") && w[1] == "bizday") {
    if (!day) raise(PyExc_ValueError, "Date expression '" + std::string(text) + "' needs a day");
    const Ordinal anchor = day_of_month(year, month, *day);
    return step_business_days(holidays, anchor, w[0] == "next" ? 1 : -1);
  }

  const Ordinal month_first = to_ordinal(year, month, 1);
  const int month_days = days_in_month(year, month);
  // The n-th calendar day, for example "third day" gives month_first + 2.
  if (w.size() == 2 && w[1] == "day") {
    const std::int64_t n = reader.ordinal(w[0]);
    if (n > month_days) no_answer(reader, year, month, month_days, "days");
    return month_first + n - 1;
  }
  // The month's business days are counted first, so an ordinal past them gives a ValueError that
  // names the count. Stepping n business days from the day before the 1st lands on the n-th,
  // because a business day on the 1st counts as step 1.
  if (w.size() == 2 && w[1] == "bizday") {
    const std::int64_t n = reader.ordinal(w[0]);
    const std::int64_t available =
        count_business_days(holidays, month_first, month_first + month_days);
    if (n > available) no_answer(reader, year, month, available, "business days");
    return step_business_days(holidays, month_first - 1, n);
  }

  // "<n> [<weekday>] bizday after|before <D>th day"
  const bool with_weekday = w.size() == 6;
  // Five words for "<n> bizday after|before <D> day", six with a weekday inserted as the second
  // word; both forms end in the literal word "day".
  if ((w.size() != 5 && !with_weekday) || w.back() != "day") reader.invalid();
  const size_t at = with_weekday ? 2 : 1;
  const bool after = w[at + 1] == "after";
  if (w[at] != "bizday" || (!after && w[at + 1] != "before")) reader.invalid();
  const std::int64_t n = reader.ordinal(w[0]);
  // The day D is read with number(), not ordinal(), so a word such as "fifth" is not accepted as
  // D.
  const Ordinal anchor = day_of_month(year, month, reader.number(w[at + 2]));
  // Without a weekday, "after" steps n business days forward and "before" steps n back from the
  // anchor.
  if (!with_weekday) return step_business_days(holidays, anchor, after ? n : -n);
  const int wanted = reader.weekday_named(w[1]);
  // Fewer such weekdays remain before the calendar's edge: no answer, at once.
  const Ordinal reachable =
      after ? (MAX_ORDINAL - anchor) / 7 + 1 : (anchor - 1 - MIN_ORDINAL) / 7 + 1;
  // Holidays can only lower the number of hits, so a count above the candidate weeks left (for
  // "after", (MAX_ORDINAL - anchor) / 7 + 1) cannot be met; this also bounds the week-by-week
  // walk.
  if (n > reachable) raise_out_of_range();
  return after ? nth_weekday_after(holidays, anchor, wanted, n)
               : nth_weekday_before(holidays, anchor, wanted, n);
}

} // namespace tamblix::dates
