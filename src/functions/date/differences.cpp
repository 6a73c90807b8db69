// dates_diff: the whole days, business days, weeks, months or years from one date
// to another, for two dates, a date and each date of an array, or two arrays.
#include "common/python_calls.h"
#include "framework/call_scope.h"
#include "framework/elementwise.h"
#include "framework/families.h"
#include "functions/date/date_support.h"
#include "functions/date/library_shortcuts.h"
#include "functions/date/paired_arguments.h"
#include "platform/dates/installed.h"
#include "platform/dates/offsets.h"

namespace tamblix::functions::date {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

nb::object dates_diff_body(Arguments args);
const OwnName DATES_DIFF("func_dates_diff", dates_diff_body);

// Only texts are read, by the date cast; every other value stays as it is.
nb::object read_text_date(nb::handle value) {
  if (is_instance(value, reinterpret_cast<PyObject *>(&PyUnicode_Type)))
    return date_argument(value, true);
  return nb::borrow(value);
}

// Date.diff(start, end, periodicity, calendar) of the library.
nb::object diff(const Library &lib, nb::handle start, nb::handle end, nb::handle periodicity,
                nb::handle calendar) {
  PyObject *call[] = {lib.date.ptr(), start.ptr(), end.ptr(), periodicity.ptr(), calendar.ptr()};
  static PyObject *method = nullptr;
  return checked(PyObject_VectorcallMethod(kept_interned(method, "diff"), call, 5, nullptr));
}

// One side of the walk below: a column of the array, or the one Date spread.
struct DaySide {
  std::optional<DateColumn> column;
  Ordinal spread = 0;

  // The day at `index`, when it is one that the element call would count: a
  // date text or a Date (a DateTime stays unread, so that call gives None).
  bool day_at(Py_ssize_t index, Ordinal &ordinal) const {
    if (!column) {
      ordinal = spread;
      return true;
    }
    Day day;
    if (!column->read(index, day) || (day.source && day.timed)) return false;
    ordinal = day.ordinal;
    return true;
  }
};

bool day_side(const Side &side, const Library &lib, DaySide &out) {
  if (side.is_spread()) {
    Day day;
    if (!read_day(side.value().ptr(), lib, day) || day.timed) return false;
    out.spread = day.ordinal;
    return true;
  }
  out.column = DateColumn::of(side.value(), lib);
  return out.column.has_value();
}

// The counts over one-dimensional arrays (or one spread Date), computed here for
// the pairs of days read as the element call reads them, while every piece is the
// library's own (its diff, its holiday source, this function's module-level
// name); the other pairs go through the element call.  Nothing when the walk
// does not apply.
nb::object counted_columns(Side &starts, Side &ends, Py_ssize_t size,
                           nb::handle periodicity, nb::handle calendar) {
  dates::Periodicity unit;
  if (!known_periodicity(periodicity, unit) || !DATES_DIFF.holds_own() ||
      !dates::is_installed_date_method("diff") || !library_holidays(calendar))
    return nb::object();
  const Library lib = library();
  DaySide first, second;
  if (!day_side(starts, lib, first) || !day_side(ends, lib, second)) return nb::object();
  dates::CalendarOnDemand holidays(calendar.ptr(), true);
  DayObjects counts(size); // one int object per count
  std::vector<nb::object> results;
  results.reserve(static_cast<std::size_t>(size));
  framework::ScopeOnDemand scope;
  for (Py_ssize_t i = 0; i < size; ++i) {
    // The arrays are read again at every element: an element call may run Python code.
    if ((first.column && i >= first.column->length()) ||
        (second.column && i >= second.column->length()))
      break;
    Ordinal start = 0, end = 0;
    if (first.day_at(i, start) && second.day_at(i, end)) {
      const std::int64_t count = dates::whole_periods(start, end, unit, holidays);
      results.push_back(counts.get(count, [&] { return checked(PyLong_FromLongLong(count)); }));
    } else {
      nb::object start_at = starts.at(i), end_at = ends.at(i);
      if (!start_at.is_valid() || !end_at.is_valid()) break;
      scope.open();
      results.push_back(DATES_DIFF.call(start_at, end_at, periodicity, calendar));
    }
  }
  return array_of_results(results);
}

nb::object dates_diff_body(Arguments args) {
  nb::handle periodicity = args[2], calendar = args[3];
  if (args[0].is_none() || args[1].is_none()) return nb::none();
  const Library lib = library();
  nb::object start = read_text_date(args[0]), end = read_text_date(args[1]);
  const bool one_start = is_instance(start, lib.date), one_end = is_instance(end, lib.date);
  if (one_start && one_end) return diff(lib, start, end, periodicity, calendar);

  const bool starts_given = !one_start && is_sequence(start);
  const bool ends_given = !one_end && is_sequence(end);
  if (!(one_start || starts_given) || !(one_end || ends_given)) return nb::none();
  // A spread date is the Date read from the argument.
  Side starts = one_start ? Side::spread(start) : Side::sequence(start);
  Side ends = one_end ? Side::spread(end) : Side::sequence(end);

  const Py_ssize_t size =
      common_length(starts, ends, "`start_date` and `end_date` must have the same length");
  if (size == 0) return framework::empty_float_array();
  if (nb::object counted = counted_columns(starts, ends, size, periodicity, calendar);
      counted.is_valid())
    return counted;
  return paired_calls(DATES_DIFF, starts, ends, size, periodicity, calendar);
}

const framework::FunctionDescriptor DIFFERENCE_FUNCTIONS[] = {
    {"dates_diff",
     {{"start_date"},
      {"end_date"},
      {"periodicity", Default::text("D")},
      {"calendar", Default::none()}},
     Apply::whole_value,
     dates_diff_body,
     "Counts the whole days, business days, weeks, months or years from a start date to an "
     "end date."},
};

TAMBLIX_FORMULA_FAMILY(date, DIFFERENCE_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::date
