// Reading texts under a strptime format natively, for the formats whose reading
// is plain: "%Y", "%m" and "%d" once each, optionally "%H", "%M" and "%S" once
// each, "%%" and ASCII characters that are neither blanks nor "%" (a space is
// allowed).  For such a format and a text laid out exactly as the format writes
// a valid day (four-digit year, two-digit fields, the same literal characters),
// `read` gives the day and time that the host's strptime gives; for any other
// text it declines (nothing), and the caller asks the host, whose answer may be
// a day after all (single-digit fields and the like) or an error.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string>

#include "functions/date/date_support.h"

namespace tamblix::functions::date {

class SimpleFormat {
public:
  // The format read from a str, or nothing when it is not one of the plain ones.
  static std::optional<SimpleFormat> of(PyObject *format);

  // Fills `day` (with its time, midnight when the format has none) from a text
  // laid out as the format writes it; false for any other text.
  template <typename Char> bool read(const Char *chars, std::size_t length, Day &day) const;

private:
  // One character per position of the layout: a literal, or a field letter
  // ('Y', 'm', 'd', 'H', 'M', 'S') marked by a preceding NUL in `fields_`.
  std::string layout_;
  std::string fields_;
};

} // namespace tamblix::functions::date
