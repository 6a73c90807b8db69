// Each text of an array searched for in one text: the host's `x in text` for
// every element x of the array, as the membership operators ask it.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix {

namespace nb = nanobind;

// A new boolean array, entry i true when element i of `texts` occurs in
// `text` (an exact str; the empty text occurs in every text): for a
// one-dimensional array of NumPy texts ('U', either byte order), each read as
// NumPy reads it, without its trailing NULs; for a one-dimensional object
// array, each str entry (of any str type) as it is, and at the first entry
// that is no str the host's TypeError for it, as the host's own test of that
// element raises.  An empty object to decline any other value, or an array
// that code run by a poll reshaped, retyped or moved.
nb::object texts_in_text(nb::handle texts, nb::handle text);

} // namespace tamblix
