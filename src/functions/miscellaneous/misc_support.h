// What the miscellaneous family's functions share: the module's names as
// they are bound at each call, and its deprecation notices.
#pragma once

#include <nanobind/nanobind.h>

#include "common/held_array.h"

namespace tamblix::functions::miscellaneous {

namespace nb = nanobind;

// The miscellaneous module's global `name` as it is bound now (the sibling
// services, the operator table, the family modules `math` and `string`, and
// its own formula functions).  Runs Python code (the import on first use).
nb::object misc_global(const char *name);

// One call of the module logger's `deprecated` with `text`; whatever the
// logger raises passes through.
void log_deprecated(const char *text);

// Whether `bound` is still the named function of a native submodule (such as
// "formater", "format_property"), so that a native path gives what calling it
// would give.
bool is_native(nb::handle bound, const char *submodule, const char *name);

// Raises ValueError, naming the parameter `name`, unless the array `held` was
// held from still lies and reads as it did: a mask made of it meanwhile would
// not fit it.
void check_unchanged(const HeldArray &held, const char *name);

// Raises the pending error of indexing or writing the array `held` was held
// from by a mask made of it.  Other code run as the subscript starts may have
// changed the array: an IndexError of one that no longer lies and reads as it
// was held becomes check_unchanged's ValueError.
[[noreturn]] void raise_subscript_error(const HeldArray &held, const char *name);

// array[mask] for a mask made of the array `held` was held from (check_unchanged
// passed); refused as raise_subscript_error says.
nb::object masked(const HeldArray &held, nb::handle array, nb::handle mask, const char *name);

} // namespace tamblix::functions::miscellaneous
