// The securities identifier check of tamblix.utils, for native callers.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::services {

// is_valid_isin(value, check_digit=...): false for anything but a text of the
// ISIN form; with a true check_digit, also false when the check digit is
// wrong.  Runs Python code (the flag's truth).
bool is_valid_isin(nanobind::handle value, nanobind::handle check_digit);

} // namespace tamblix::services
