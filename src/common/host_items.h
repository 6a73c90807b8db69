// An array's items as host objects, made one at a time with polls between:
// an item of hundreds of kilobytes (a wide text) takes as many microseconds to
// make, to hash or to compare.
#pragma once

#include <cstdint>

#include <nanobind/nanobind.h>

namespace tamblix {

namespace nb = nanobind;

// The work of making an item of `array` (an ndarray) a host object and
// hashing, comparing or converting it, for poll_interrupts: a unit and its
// bytes.
std::int32_t item_work(nb::handle array);

// set(array) for an ndarray: its items along the first axis, as the host's set
// takes them, with a poll before each.  Runs Python code.
nb::object set_of_items(nb::handle array);

} // namespace tamblix
