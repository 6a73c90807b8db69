// Host texts as UTF-8 and back.  A str may hold lone surrogates, which UTF-8
// cannot: they travel in their three-byte forms (the "surrogatepass" error
// handler), so that a text read with utf8_of and made again with str_of is the
// host's own text, in a name as in a message.  Native code reads every host str
// it keeps as std::string through utf8_of (never nanobind's caster, whose
// failure is a C++ exception).
#pragma once

#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

namespace tamblix {

namespace nb = nanobind;

// The UTF-8 of a str.  Raises TypeError for anything but a str.
std::string utf8_of(nb::handle text);

// The str of such UTF-8.
nb::str str_of(std::string_view utf8);

} // namespace tamblix
