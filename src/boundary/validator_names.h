// The module-level names of the module `validator` that its functions read at
// every call.  While every one is the native original the functions take
// their native paths; otherwise they work with the names' current values.
#pragma once

#include <nanobind/nanobind.h>

#include "common/watched_names.h"

namespace tamblix::boundary {

namespace nb = nanobind;

struct ValidatorNames {
  nb::object validate_value; // _validate_value
  nb::object external_scalar, external_vectorial, internal_scalar, internal_vectorial;
  nb::object sanitize;
  nb::object decimal, time, date, date_time, time_format;
};

// The functions among the names, by their place in ValidatorNames.
enum class ValidatorFunction : unsigned { validate_value = 0, sanitize = 5 };

namespace detail {
extern WatchedNames validator_watched_names; // attached on first use
WatchedNames &attach_validator_names();
} // namespace detail

// The names of `validator`, watched from first use.  Inline, as the test
// below: every value crossing the boundary asks it.
inline WatchedNames &watched_validator_names() {
  return detail::validator_watched_names.attached() ? detail::validator_watched_names
                                                    : detail::attach_validator_names();
}

// True while no name of `validator` has been replaced.  Runs Python code only
// after a change to the module's names.
inline bool validator_names_original() {
  return watched_validator_names().replaced() == 0;
}

// The names' current values.
ValidatorNames validator_names();

// Whether `function` is the native original of the function's name.
bool is_native_validator_function(ValidatorFunction name, nb::handle function);

} // namespace tamblix::boundary
