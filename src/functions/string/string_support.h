// What the string family's search, slicing, pattern and composition functions
// share: the module they live in, calls by module-level name, the text casts,
// NumPy's text operations through the framework's text coercion, and the
// deprecation log line.
#pragma once

#include <vector>

#include <nanobind/nanobind.h>

#include "framework/descriptor.h"

namespace tamblix::functions::string {

namespace nb = nanobind;

// The loaded string family module.
nb::module_ string_module();

// Calls the module-level function `member` (looked up now, so a rebinding of the
// name is honoured) with positional arguments.  Runs Python code.
nb::object call_member(const char *member, std::vector<nb::handle> args);

// The work of `func_cast_string`: every element (or the single value) as text,
// dates in their default text form, `default_value` where a none stood (the
// default itself for a lone none).  Runs
// Python code (str() of arbitrary objects).
nb::object cast_text(nb::handle value, nb::handle default_value);

// The framework's cast: `default_value` for none, otherwise str(value) of the
// whole value.  Runs Python code.
nb::object text_or(nb::handle value, nb::handle default_value);

// str(value), the host's text conversion (none gives "None").  Runs Python code.
nb::object host_text(nb::handle value);

// string_vectorize(np.char.<numpy_name>, None, source, *extra): one NumPy text
// operation over the text form of the source, none where the source held none.
// Runs Python code.
nb::object char_operation(const char *numpy_name, nb::handle source,
                          std::vector<nb::handle> extra);

// One call of the string module logger's `deprecated` with `text`.
void log_deprecated(const char *text);

} // namespace tamblix::functions::string
