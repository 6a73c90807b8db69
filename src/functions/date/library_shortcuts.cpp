/*
 * Decides whether a date function may compute the library's answer itself, from the periodicity
 * code, the calendar argument and the holiday source.
 */
#include "functions/date/library_shortcuts.h"

#include "platform/dates/pydate.h"

namespace tamblix::functions::date {

bool known_periodicity(nb::handle code, dates::Periodicity &periodicity) {
  if (!PyUnicode_CheckExact(code.ptr())) return false;
  try {
    periodicity = dates::read_periodicity(code.ptr());
    return true;
  } catch (const nb::python_error &) { // the library's error, dropped: it raises it itself
    return false;
  }
}

bool library_holidays(nb::handle calendar) {
  if (!calendar.is_none() && !PyUnicode_CheckExact(calendar.ptr())) return false;
  // A substituted holiday source makes this false, whatever the calendar.
  return dates::current_holiday_source() == dates::original_holiday_source();
}

} // namespace tamblix::functions::date
