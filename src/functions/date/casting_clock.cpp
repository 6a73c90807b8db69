// cast_date, now, today and time: dates from formula values, and the clock.
#include "common/python_calls.h"
#include "framework/casts.h"
#include "framework/families.h"
#include "functions/date/date_support.h"

namespace tamblix::functions::date {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// The cast of a day read natively, when `only_date` needs no truth test that
// could run code; an empty object leaves the value to the framework cast.
nb::object cast_read_day(const Library &lib, const Day &day, nb::handle only_date) {
  bool flag = false;
  if ((day.timed || day.source) && !plain_flag(only_date, flag)) return nb::object();
  return day_value(lib, day, flag);
}

nb::object cast_date_body(Arguments args) {
  const Library lib = library();
  Day day;
  if (read_day(args[0].ptr(), lib, day)) {
    nb::object cast = cast_read_day(lib, day, args[2]);
    if (cast.is_valid()) return cast;
    // A date read, with an only_date of another kind: the framework cast
    // takes its truth.
    return framework::cast_date(args[0], args[1], args[2]);
  }
  return cast_unread(args[0], args[1], args[2]);
}

nb::object cast_date_array(nb::handle array, Arguments args) {
  const Library lib = library();
  std::optional<DateColumn> column = DateColumn::of(array, lib);
  if (!column) return nb::object();
  // The truth of only_date is taken once here: only for the two booleans.
  bool flag = false;
  if (!plain_flag(args[2], flag)) return nb::object();
  nb::object default_value = nb::borrow(args[1]), only_date = nb::borrow(args[2]);
  DayObjects days(column->length());
  return column->map</*DayDates=*/true>(
      [&](const Day &day) {
        if (day.source || (day.timed && !flag)) return day_value(lib, day, flag);
        return days.get(day.ordinal, [&] { return new_date(lib, day.civil); });
      },
      [&](nb::handle element) { return cast_unread(element, default_value, only_date); });
}

nb::object now(nb::handle zone) {
  PyObject *args[] = {library().date_time.ptr(), zone.ptr()};
  static PyObject *names = nb::make_tuple(interned("tzinfo")).release().ptr();
  return checked(PyObject_VectorcallMethod(interned("now").ptr(), args, 1, names));
}

nb::object now_body(Arguments args) {
  return now(args[0]);
}

nb::object today_body(Arguments) {
  return library().date.attr("today")();
}

nb::object time_body(Arguments args) {
  return now(args[0]).attr("time")();
}

const framework::FunctionDescriptor CASTING_CLOCK_FUNCTIONS[] = {
    {"cast_date",
     {{"value"}, {"default", Default::none()}, {"only_date", Default::boolean(false)}},
     Apply::elementwise,
     cast_date_body,
     "Casts a value to a Date or DateTime, or returns the default when it is no date.",
     cast_date_array},
    {"now",
     {{"tzinfo", Default::none()}},
     Apply::whole_value,
     now_body,
     "Returns the current date and time, in UTC or in the named time zone."},
    {"today", {}, Apply::whole_value, today_body, "Returns the current date."},
    {"time",
     {{"tzinfo", Default::none()}},
     Apply::whole_value,
     time_body,
     "Returns the current time of day, in UTC or in the named time zone."},
};

TAMBLIX_FORMULA_FAMILY(date, CASTING_CLOCK_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::date
