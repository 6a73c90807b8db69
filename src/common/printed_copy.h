// The host's array as NumPy's printing (str, repr, format) is given it.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix {

namespace nb = nanobind;

// held_entries (common/held_array.h) for NumPy's printing, which reads the
// entries of an object array through their own str and repr while it walks
// it: where the array has more entries than NumPy's print threshold, it shows
// only the leading and trailing `edgeitems` along each axis, and only those
// are held (the others, which it never reads, are empty), so that the copy
// costs what the text does.  Runs Python code (NumPy's print options).
nb::object held_to_print(nb::handle value);

} // namespace tamblix
