// Whether one value is among the entries of an array, answered over the
// array's memory where that is what the host's set of its entries answers.
#pragma once

#include <optional>

#include <nanobind/nanobind.h>

namespace tamblix::operators {

namespace nb = nanobind;

// `value in set(entries)` for a value that is no array and an exact
// one-dimensional ndarray `entries`: of booleans, integers, floats up to 64
// bits or texts (see sought_entry.h for the values each takes), or of objects
// that are all None, exact str, int, float or bool, sought by a value of one
// of those.  Nothing for any other pair, and for an array that a poll's Python
// code (another thread, a signal handler) reshaped, retyped or moved: the
// caller then asks the set, made from the array as it is then.
std::optional<bool> one_value_in(nb::handle value, nb::handle entries);

} // namespace tamblix::operators
