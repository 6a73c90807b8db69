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

// The UTF-8 of a str as utf8_of gives it, read in place when the str holds
// it already (the str must outlive the view).
class Utf8Text {
public:
  explicit Utf8Text(nb::handle text);
  std::string_view view() const { return view_; }

private:
  std::string encoded_; // only for a str with lone surrogates
  std::string_view view_;
};

// The str of such UTF-8.
nb::str str_of(std::string_view utf8);

} // namespace tamblix::parser
