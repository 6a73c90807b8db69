// When a date function may give the library's answer without calling it: the
// arguments that the library reads the same way everywhere, and its own holidays.
#pragma once

#include <nanobind/nanobind.h>

#include "platform/dates/offsets.h"

namespace tamblix::functions::date {

namespace nb = nanobind;

// A periodicity code as an exact str the library knows ("D", "B", "W", "M", "Y");
// false for anything else, which is left to the library (and its error).
bool known_periodicity(nb::handle code, dates::Periodicity &periodicity);

// The calendar None or an exact str, while the holiday source is the library's
// own (a substituted one is asked at every call, so only the library may ask it).
bool library_holidays(nb::handle calendar);

} // namespace tamblix::functions::date
