// Integer conversion of the sibling library's transform helpers.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::platform {

// An integer from an integer (booleans and NumPy integers included), a finite
// float cut toward zero, or a text that spells an integer (the host's int()
// rules for text); `default_value` for anything else.
nanobind::object to_int(nanobind::handle value, nanobind::handle default_value);

} // namespace tamblix::platform
