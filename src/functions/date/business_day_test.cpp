// is_bday: whether a date, or each date of an array, is a business day.
#include <algorithm>

#include "common/python_calls.h"
#include "framework/families.h"
#include "functions/date/date_support.h"
#include "functions/date/library_shortcuts.h"
#include "platform/dates/installed.h"

namespace tamblix::functions::date {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// Date.is_business_day(date, calendar=calendar) of the library for a cast date;
// None for no date.
nb::object business_day_answer(const Library &lib, nb::handle date, nb::handle calendar) {
  if (date.is_none()) return nb::none();
  static PyObject *names = nb::make_tuple(interned("calendar")).release().ptr();
  PyObject *call[] = {lib.date.ptr(), date.ptr(), calendar.ptr()};
  static PyObject *method = nullptr;
  return checked(
      PyObject_VectorcallMethod(kept_interned(method, "is_business_day"), call, 2, names));
}

nb::object is_bday_body(Arguments args) {
  return business_day_answer(library(), date_argument(args[0], true), args[1]);
}

// The same for a whole array, tested here for the days read here, while the test
// and the holiday source are the library's own.
nb::object is_bday_array(nb::handle array, Arguments args) {
  nb::handle calendar = args[1];
  if (!dates::is_installed_date_method("is_business_day") || !library_holidays(calendar))
    return nb::object();
  const Library lib = library();
  std::optional<DateColumn> column = DateColumn::of(array, lib);
  if (!column) return nb::object();
  // Made at the first date, as the library's test makes it for every date
  // (refusing a calendar it does not know), weekend days included.
  std::optional<dates::HolidayView> holidays;
  // One test a day: the answers of a window of days around the first one (sized
  // to the array, up to a few centuries), a byte each (0 not tested yet, 1 no, 2 yes).
  Ordinal window = 64;
  while (window < 2 * column->length() && window < (Ordinal{1} << 17))
    window *= 2;
  enum : unsigned char { UNKNOWN, NO, YES };
  std::vector<unsigned char> known;
  Ordinal first = 0;
  const auto view = [&]() -> dates::HolidayView & {
    if (!holidays) holidays.emplace(calendar.ptr());
    return *holidays;
  };
  // The first weekday asked of a year answers for all of the year's days in the
  // window at once (a weekend day needs no holidays, so asks for none).
  const auto learn_year = [&](Ordinal day) {
    const int year = dates::year_of(day);
    const Ordinal from = std::max(dates::first_of_year(year), first);
    const Ordinal to = std::min(dates::last_of_year(year) + 1, first + window);
    for (Ordinal d = from; d < to; ++d)
      known[static_cast<std::size_t>(d - first)] = dates::is_weekend(d) ? NO : YES;
    for (Ordinal holiday : view().holidays_of_year(year))
      if (holiday >= from && holiday < to) known[static_cast<std::size_t>(holiday - first)] = NO;
  };
  return column->map_numbers<true>(
      [&](const Day &day) -> long long {
        if (known.empty()) {
          view();
          known.assign(static_cast<std::size_t>(window), UNKNOWN);
          first = day.ordinal - window / 2;
        }
        const Ordinal at = day.ordinal - first;
        if (at < 0 || at >= window) return view().is_business_day(day.ordinal);
        unsigned char &answer = known[static_cast<std::size_t>(at)];
        if (answer == UNKNOWN) {
          if (dates::is_weekend(day.ordinal))
            answer = NO;
          else
            learn_year(day.ordinal);
        }
        return answer == YES;
      },
      // An element the walk did not read is none of the values read natively.
      [&](nb::handle element) {
        return business_day_answer(lib, cast_unread(element, Py_None, Py_True), calendar);
      });
}

const framework::FunctionDescriptor BUSINESS_DAY_TEST_FUNCTIONS[] = {
    {"is_bday",
     {{"string_date"}, {"calendar", Default::none()}},
     Apply::elementwise,
     is_bday_body,
     "Checks if the given date or array of dates is a business day according to the specified "
     "calendar.",
     is_bday_array},
};

TAMBLIX_FORMULA_FAMILY(date, BUSINESS_DAY_TEST_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::date
