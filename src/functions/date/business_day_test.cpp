// is_bday: whether a date, or each date of an array, is a business day.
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

// Date.is_business_day(date, calendar=calendar) of the library; None for no date.
nb::object is_bday_body(Arguments args) {
  nb::object date = date_argument(args[0], true);
  if (date.is_none()) return date;
  static PyObject *names = nb::make_tuple(interned("calendar")).release().ptr();
  PyObject *call[] = {library().date.ptr(), date.ptr(), args[1].ptr()};
  return checked(PyObject_VectorcallMethod(interned("is_business_day").ptr(), call, 2, names));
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
  std::optional<dates::HolidayView> holidays; // made at the first date, as the test would
  return column->map(
      [&](const Day &day) {
        if (!holidays) holidays.emplace(calendar.ptr());
        return nb::borrow(holidays->is_business_day(day.ordinal) ? Py_True : Py_False);
      },
      [&](nb::handle element) {
        nb::handle slots[] = {element, calendar};
        return is_bday_body(Arguments(slots, 2));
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
