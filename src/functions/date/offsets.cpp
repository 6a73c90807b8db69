// date_delta: a date, or each date of a list or an array, moved by whole days,
// business days, weeks, months or years.
#include "platform/dates/offsets.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "common/interrupts.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "framework/casts.h"
#include "framework/elementwise.h"
#include "framework/errors.h"
#include "framework/families.h"
#include "functions/date/date_support.h"
#include "functions/date/library_shortcuts.h"
#include "functions/date/paired_arguments.h"
#include "functions/date/period_column.h"
#include "platform/dates/arguments.h"
#include "platform/dates/business_day_index.h"
#include "platform/dates/installed.h"

namespace tamblix::functions::date {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

nb::object date_delta_body(Arguments args);
const OwnName DATE_DELTA("func_date_delta", date_delta_body);

// A text or a DateTime is read by the date cast; a Date, a list or an array is
// taken as it is; anything else is no date (None, without a warning).
nb::object read_date(nb::handle value, const Library &lib) {
  if (is_instance(value, reinterpret_cast<PyObject *>(&PyUnicode_Type)) ||
      is_instance(value, lib.date_time))
    return date_argument(value, true);
  if (is_instance(value, lib.date) || is_sequence(value)) return nb::borrow(value);
  return nb::none();
}

// date.delta(period=..., periodicity=..., calendar=...) of the library.
nb::object delta(nb::handle date, nb::handle period, nb::handle periodicity, nb::handle calendar) {
  static PyObject *names =
      nb::make_tuple(interned("period"), interned("periodicity"), interned("calendar"))
          .release()
          .ptr();
  PyObject *call[] = {date.ptr(), period.ptr(), periodicity.ptr(), calendar.ptr()};
  static PyObject *method = nullptr;
  return checked(PyObject_VectorcallMethod(kept_interned(method, "delta"), call, 1, names));
}

// Whether the element calls would give the library's delta, computed here: the
// periodicity is a code it knows, and every piece is the library's own (its
// delta, its holiday source, this function's module-level name).
bool own_delta(nb::handle periodicity, nb::handle calendar, dates::Periodicity &unit) {
  return known_periodicity(periodicity, unit) && DATE_DELTA.holds_own() &&
         dates::is_installed_date_method("delta") && library_holidays(calendar);
}

// The dates of a one-dimensional array moved by one period, computed here for
// the elements read as days; the others go through the element call.  Nothing
// when the walk does not apply.
nb::object shifted_column(const Side &dates_side, nb::handle period, nb::handle periodicity,
                          nb::handle calendar) {
  dates::Periodicity unit;
  if (!own_delta(periodicity, calendar, unit)) return nb::object();
  const Library lib = library();
  std::optional<DateColumn> column = DateColumn::of(dates_side.value(), lib);
  if (!column) return nb::object();
  const std::int64_t count = dates::bounded_integer(period.ptr(), dates::MAX_ORDINAL);
  dates::CalendarOnDemand holidays(calendar.ptr());
  DayObjects answers(column->length()), shifted(column->length());
  return column->map</*DayDates=*/true>(
      [&](const Day &day) {
        return answers.get(day.ordinal, [&] {
          const Ordinal moved = dates::shift(day.ordinal, unit, count, holidays);
          return shifted.get(moved, [&] { return new_date(lib, moved); });
        });
      },
      [&](nb::handle element) { return DATE_DELTA.call(element, period, periodicity, calendar); });
}

// The pairs of a date side and a period array, each read here when its date is
// read as a day (one spread date, or an element of a one-dimensional array) and
// its period as a count or as none.  Runs no Python code.
class DayPeriodPairs {
public:
  static std::optional<DayPeriodPairs> of(const Side &dates_side, const Side &periods_side,
                                          const Library &lib) {
    std::optional<PeriodColumn> periods = PeriodColumn::of(periods_side.value());
    if (!periods) return std::nullopt;
    DayPeriodPairs pairs(*periods);
    if (dates_side.is_spread()) {
      if (!read_day(dates_side.value().ptr(), lib, pairs.spread_day_)) return std::nullopt;
    } else if (!(pairs.dates_ = DateColumn::of(dates_side.value(), lib))) {
      return std::nullopt;
    }
    return pairs;
  }

  // Unread when the date is no day or the period is not read.
  PeriodColumn::Period read(Py_ssize_t index, Ordinal &day, std::int64_t &count) {
    if (dates_) {
      Day element;
      if (index >= dates_->length() || !dates_->read(index, element))
        return PeriodColumn::Period::Unread;
      day = element.ordinal;
    } else {
      day = spread_day_.ordinal;
    }
    return periods_.read(index, count);
  }

private:
  explicit DayPeriodPairs(PeriodColumn periods) : periods_(std::move(periods)) {}
  std::optional<DateColumn> dates_;
  Day spread_day_;
  PeriodColumn periods_;
};

// Days an index of business days may cover for each pair: its cost stays a
// small share of the pairs' own.
constexpr Ordinal INDEXED_DAYS_PER_PAIR = 8;
constexpr Ordinal MOST_INDEXED_DAYS = Ordinal{1} << 19;

// The days over which numbering the business days pays for business-day steps
// from the pairs' days by their counts: the days read, widened either way by the
// longest step (a business day for every 7/5 days, and some holidays), within
// the days allowed; nothing when the days read alone spread wider.
std::optional<std::pair<Ordinal, Ordinal>> indexed_span(DayPeriodPairs &pairs, Py_ssize_t size) {
  Ordinal first = dates::MAX_ORDINAL, last = dates::MIN_ORDINAL;
  std::int64_t back = 0, ahead = 0, count = 0;
  Ordinal day = 0;
  for (Py_ssize_t i = 0; i < size; ++i) {
    poll_interrupts();
    if (pairs.read(i, day, count) != PeriodColumn::Period::Count) continue;
    first = std::min(first, day);
    last = std::max(last, day);
    back = std::max(back, -count);
    ahead = std::max(ahead, count);
  }
  const Ordinal allowed =
      std::min<Ordinal>(MOST_INDEXED_DAYS, INDEXED_DAYS_PER_PAIR * static_cast<Ordinal>(size));
  if (first > last || last - first >= allowed) return std::nullopt;
  const Ordinal spare = (allowed - (last - first)) / 2;
  const auto widening = [&](std::int64_t steps) { return std::min(spare, steps * 3 / 2 + 14); };
  return std::make_pair(std::max(dates::MIN_ORDINAL, first - widening(back)),
                        std::min(dates::MAX_ORDINAL, last + widening(ahead)));
}

// The same with a period array: each pair that DayPeriodPairs reads is computed
// here, every other goes through the element call, after which (it may have run
// Python code) the pieces are looked at again.  Business-day steps go through an
// index of the business days over the span the pairs cover, made at the first
// step (as the library's delta asks for the calendar's holidays then).
nb::object shifted_pairs(const Side &dates_side, const Side &periods_side, Py_ssize_t size,
                         nb::handle periodicity, nb::handle calendar) {
  dates::Periodicity unit;
  if (!own_delta(periodicity, calendar, unit)) return nb::object();
  const Library lib = library();
  std::optional<DayPeriodPairs> pairs = DayPeriodPairs::of(dates_side, periods_side, lib);
  if (!pairs) return nb::object();
  std::optional<std::pair<Ordinal, Ordinal>> span;
  if (unit == dates::Periodicity::BusinessDays) span = indexed_span(*pairs, size);

  dates::CalendarOnDemand holidays(calendar.ptr());
  std::optional<dates::BusinessDayIndex> index;
  const auto moved = [&](Ordinal day, std::int64_t count) {
    if (!span) return dates::shift(day, unit, count, holidays);
    if (!index) index.emplace(holidays.holidays(), span->first, span->second);
    return index->step(day, count);
  };
  DayObjects shifted(size);
  std::vector<nb::object> results;
  results.reserve(static_cast<std::size_t>(size));
  bool own = true;
  std::uint64_t checks = interrupt_checks_made();
  for (Py_ssize_t i = 0; i < size; ++i) {
    poll_interrupts();
    if (checks != interrupt_checks_made()) { // a signal handler may have run
      own = own && own_delta(periodicity, calendar, unit);
      checks = interrupt_checks_made();
    }
    Ordinal day = 0;
    std::int64_t count = 0;
    const PeriodColumn::Period period =
        own ? pairs->read(i, day, count) : PeriodColumn::Period::Unread;
    if (period == PeriodColumn::Period::Count) {
      const Ordinal answer = moved(day, count);
      results.push_back(shifted.get(answer, [&] { return new_date(lib, answer); }));
    } else if (period == PeriodColumn::Period::None) {
      results.push_back(nb::none());
    } else {
      results.push_back(
          DATE_DELTA.call(dates_side.at(i), periods_side.at(i), periodicity, calendar));
      own = own && own_delta(periodicity, calendar, unit);
    }
  }
  return array_of_results(results);
}

nb::object date_delta_body(Arguments args) {
  nb::handle string_date = args[0], periodicity = args[2], calendar = args[3];
  if (string_date.is_none() || args[1].is_none()) return nb::none();
  const Library lib = library();
  nb::object date = read_date(string_date, lib);
  nb::object period =
      is_sequence(args[1]) ? nb::borrow(args[1]) : framework::cast_int(args[1], Py_None);
  const bool one_date = is_instance(date, lib.date), one_period = PyLong_Check(period.ptr());
  if (one_date && one_period) return delta(date, period, periodicity, calendar);

  const bool dates_given = !one_date && is_sequence(date);
  const bool periods_given = !one_period && is_sequence(period);
  if (!(one_date || dates_given) || !(one_period || periods_given)) return nb::none();
  // Each copy of a spread date is read again in its element call: the argument
  // as given, not the Date read from it.
  const Side dates_side = one_date ? Side::spread(string_date) : Side::sequence(date);
  const Side periods_side = one_period ? Side::spread(period) : Side::sequence(period);

  const Py_ssize_t size =
      common_length(dates_side, periods_side, "`date` and `period` must have the same length");
  if (size == 0) return framework::empty_float_array();
  if (!periods_side.is_spread()) {
    nb::object period_array = framework::cast_np_array(period);
    const char kind = PyArray_DESCR(reinterpret_cast<PyArrayObject *>(period_array.ptr()))->kind;
    if (kind == 'S' || kind == 'U')
      framework::raise_error(PyExc_ValueError, "`period` array cannot have string type");
    if (nb::object pairs = shifted_pairs(dates_side, periods_side, size, periodicity, calendar);
        pairs.is_valid())
      return pairs;
  } else if (nb::object column = shifted_column(dates_side, period, periodicity, calendar);
             column.is_valid()) {
    return column;
  }

  return paired_calls(DATE_DELTA, dates_side, periods_side, size, periodicity, calendar);
}

const framework::FunctionDescriptor OFFSET_FUNCTIONS[] = {
    {"date_delta",
     {{"string_date"},
      {"period"},
      {"periodicity", Default::text("D")},
      {"calendar", Default::none()}},
     Apply::whole_value,
     date_delta_body,
     "Moves a date, or each date of an array, by a number of days, business days, weeks, "
     "months or years."},
};

TAMBLIX_FORMULA_FAMILY(date, OFFSET_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::date
