// Conversions between Python str and the UTF-8 text the parser reads.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

namespace tamblix::parser {

namespace nb = nanobind;

// The UTF-8 of a str, lone surrogates encoded as by "surrogatepass".  Raises
// TypeError for anything but a str.
std::string utf8_of(nb::handle text);

// The str of such UTF-8.
nb::str str_of(std::string_view utf8);

} // namespace tamblix::parser
