// Conversions between Python str and the UTF-8 text the parser reads.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "common/utf8.h"

namespace tamblix::parser {

namespace nb = nanobind;

// The UTF-8 of a formula's str as utf8_of gives it, read in place when the str holds
// it already (the str must outlive the view).
class Utf8Text {
public:
  explicit Utf8Text(nb::handle text);
  std::string_view view() const { return view_; }

private:
  std::string encoded_; // only for a str with lone surrogates
  std::string_view view_;
};

} // namespace tamblix::parser
