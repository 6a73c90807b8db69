// Display texts of numbers under short format codes (the grammar of the codes
// is described in the docstring of tamblix.sdk.engines.helpers.formater), for
// callers that format many values under one code.
#pragma once

#include <string>

#include <nanobind/nanobind.h>

namespace tamblix::services {

struct FormatCode {
  bool currency = false; // "$" before the digits
  bool compact = false;  // scaled by thousands with a K, M or B suffix
  bool spaced = false;   // thousands grouped by a blank instead of a comma
  bool percent = false;  // times 100 with a "%" suffix
  int digits = 0;        // decimal places
};

// The code that a text spells; format_property's TypeError for a code that is
// not a text and ValueError for an unknown one.
FormatCode read_format_code(nanobind::handle code_text);

// What format_property(value, code)["value"] holds.  Runs Python code (the
// value's conversion to a number).
std::string display_text(nanobind::handle value, const FormatCode &code);

// The same for a float, appended to `out`.
void append_display_number(std::string &out, double value, const FormatCode &code);

} // namespace tamblix::services
