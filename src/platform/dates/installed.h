// Whether a method of the library's Date class is still the one the library
// installed, so that a native caller may give its answer without calling it.
#pragma once

namespace tamblix::dates {

// True while the class attribute `Date.<name>` is the object the library
// installed ("delta", "diff", "is_business_day", "get_date_from_expression", ...);
// false once anything has been put in its place.  Runs no Python code.
bool is_installed_date_method(const char *name);

} // namespace tamblix::dates
