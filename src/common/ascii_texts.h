// The texts of an array of bytes, as NumPy's cast to texts makes them.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix {

namespace nb = nanobind;

// A one-dimensional bytes (`S`) array as a new text array of its width, as
// NumPy's cast (astype) makes it: each item's bytes decoded as ASCII, the first
// item (in order) that holds another byte refused with the host's
// UnicodeDecodeError, as NumPy refuses it.  The texts hold as many characters
// as the bytes did: no more than the array.  Made a slice at a time with polls
// between (see sliced_pass.h): empty when the array changed meanwhile, and for
// any other value.
nb::object ascii_texts(nb::handle bytes);

} // namespace tamblix
