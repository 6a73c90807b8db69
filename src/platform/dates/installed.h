// Whether a method of the library's Date and DateTime classes is still the one
// the library installed (or had when it installed its own), so that a native
// caller may give its answer without calling it.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::dates {

// True while the class attribute `Date.<name>` is the object the library
// installed ("delta", "diff", "is_business_day", "get_date_from_expression",
// "strftime", ...) or found ("ensure", "fromisoformat"); false once anything
// has been put in its place.  Runs no Python code.
bool is_installed_date_method(const char *name);

// The same for `DateTime.<name>` ("strftime", "fromisoformat", "fromtimestamp",
// "__add__").
bool is_installed_date_time_method(const char *name);

// Whether the module `date_mixin` still holds as `timedelta` the span type it
// had when the library installed its methods.  Runs no Python code but the
// module's attribute lookup.
bool is_installed_span(nanobind::handle mixin);

// Whether `type` is exactly the library's Date or DateTime class with its
// installed `strftime` and the generic attribute lookup, so that `default_text`
// gives what `value.strftime()` does.
bool writes_default_text(PyTypeObject *type);

} // namespace tamblix::dates
