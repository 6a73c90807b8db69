// multiple_text's native path: the distinct texts of a text column joined.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::functions::miscellaneous {

namespace nb = nanobind;

// What multiple_text(arr, delimiter) gives, for a one-dimensional NumPy text
// array of the machine's byte order, or a one-dimensional array of general
// objects holding only exact host texts and none, with an exact host text as
// the delimiter, while the string module's cast_string and NumPy's array are
// their own: the distinct texts in order of first appearance (told apart as a
// dictionary's keys tell apart the entries the array's iteration gives: the
// texts of a text array as NumPy reads them, without trailing NULs; the object
// array's own texts), none left out, each without its trailing NULs (as the
// text array of them made for the cast holds it), joined by the delimiter and
// a blank; "-" when there are none.  The joined text is checked against the
// size ceiling before it is made, never refused when no larger than `arr` or
// the delimiter.  An empty object to decline: other values, an entry of
// another kind, a code point past the host's last one (which a text array may
// hold), and an array that another thread or a signal handler changed while it
// was read.
nb::object joined_distinct_texts(nb::handle arr, nb::handle delimiter);

} // namespace tamblix::functions::miscellaneous
