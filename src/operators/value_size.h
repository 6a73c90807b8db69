// Size checks run before an operator builds its value, so that no formula can
// make a value beyond tamblix::MAX_VALUE_SIZE (they raise ValueError).
#pragma once

#include <cstdint>

#include <nanobind/nanobind.h>

namespace tamblix::operators {

// Two arrays: the number of elements of their broadcast result.  Shapes that
// do not broadcast are left for NumPy to refuse with its own error.
void check_broadcast_size(nanobind::handle left, nanobind::handle right);

// `+` of two texts (or bytes, lists, tuples): the joined length; of texts where
// an array takes part: the characters of all the joined elements.
void check_concatenation_size(nanobind::handle left, nanobind::handle right);

// `*` of a text (or bytes, list, tuple) and an integer, in either order, also
// pair by pair inside arrays of general objects or of variable-width text,
// where the characters of all the pairs count.
void check_repetition_size(nanobind::handle left, nanobind::handle right);

} // namespace tamblix::operators
