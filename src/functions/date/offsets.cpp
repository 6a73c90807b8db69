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
#include "framework/call_scope.h"
#include "framework/elementwise.h"
#include "framework/errors.h"
#include "framework/families.h"
#include "functions/date/date_support.h"
#include "functions/date/day_period_pairs.h"
#include "functions/date/indexed_business_days.h"
#include "functions/date/library_shortcuts.h"
#include "functions/date/paired_arguments.h"
#include "platform/dates/arguments.h"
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

// The same with a period array: each pair that DayPeriodPairs reads is computed
// here, every other goes through the element call.  The pairs are read a run at
// a time, and read again after anything that may have run Python code (an
// element call, a poll that found a signal handler's turn or let other threads
// run): then the pieces are looked at again too.  Compiled into date_delta's body,
// as the walk with one period is: as a call of its own it changed how that walk's
// loop was compiled, which then ran some 5% slower.
[[gnu::always_inline]] inline nb::object shifted_pairs(Side &dates_side, Side &periods_side,
                                                       Py_ssize_t size,
                                                       nb::handle periodicity,
                                                       nb::handle calendar) {
  dates::Periodicity unit;
  if (!own_delta(periodicity, calendar, unit)) return nb::object();
  const Library lib = library();
  std::optional<DayPeriodPairs> pairs = DayPeriodPairs::of(dates_side, periods_side, size, lib);
  if (!pairs) return nb::object();

  dates::CalendarOnDemand holidays(calendar.ptr());
  IndexedBusinessDays business_days(holidays, size);
  const bool indexed = unit == dates::Periodicity::BusinessDays;
  DayObjects shifted(size);
  std::vector<nb::object> results;
  results.reserve(static_cast<std::size_t>(size));
  bool own = true, only_own = true;
  std::uint64_t checks = interrupt_checks_made();
  PairRun run;
  framework::ScopeOnDemand scope;
  // Pairs to read next: fewer after a run whose steps polled before its end, as
  // many again after one that ended, so that reading costs what stepping does.
  Py_ssize_t wanted = PairRun::CAPACITY;
  for (Py_ssize_t i = 0; i < size;) {
    poll_interrupts(static_cast<std::int32_t>(std::max<Py_ssize_t>(1, run.length)));
    if (checks != interrupt_checks_made()) { // a signal handler may have run
      own = own && own_delta(periodicity, calendar, unit);
      checks = interrupt_checks_made();
    }
    run.length = 0;
    if (own) pairs->read(i, std::min(size, i + wanted), run);
    if (run.length == 0) {
      nb::object date = dates_side.at(i), period = periods_side.at(i);
      if (!date.is_valid() || !period.is_valid()) break;
      scope.open();
      results.push_back(DATE_DELTA.call(date, period, periodicity, calendar));
      own = own && own_delta(periodicity, calendar, unit);
      only_own = false;
      ++i;
      continue;
    }
    if (indexed) business_days.cover(run);
    // A step may poll: the rest of the run is then read again.
    Py_ssize_t k = 0;
    for (; k < run.length && checks == interrupt_checks_made(); ++k, ++i) {
      if (run.none[k]) {
        results.push_back(nb::none());
        continue;
      }
      const Ordinal answer = indexed ? business_days.step(run.days[k], run.counts[k])
                                     : dates::shift(run.days[k], unit, run.counts[k], holidays);
      results.push_back(shifted.get(answer, [&] { return new_date(lib, answer); }));
    }
    wanted = k < run.length ? std::max<Py_ssize_t>(1, k)
                            : std::min(PairRun::CAPACITY, 2 * wanted);
  }
  // Every result but an element call's is a date or None.
  return only_own ? object_array_of(results) : array_of_results(results);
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
  Side dates_side = one_date ? Side::spread(string_date) : Side::sequence(date);
  Side periods_side = one_period ? Side::spread(period) : Side::sequence(period);

  const Py_ssize_t size =
      common_length(dates_side, periods_side, "`date` and `period` must have the same length");
  if (size == 0) return framework::empty_float_array();
  if (!periods_side.is_spread()) {
    // NumPy converts a list's entries by their own methods, which may change the
    // list: it reads a copy, and the pairing tells a change as a length mismatch.
    nb::object period_array = framework::cast_np_array(
        PyList_Check(period.ptr()) ? checked(PyList_GetSlice(period.ptr(), 0, PY_SSIZE_T_MAX))
                                   : period);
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
