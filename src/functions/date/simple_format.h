// Reading and writing texts under a strftime-style format natively, for the plain
// formats: the fields "%Y", "%m", "%d", "%H", "%M" and "%S", "%%", and ASCII
// characters that are neither blanks nor "%" (a space is allowed).
//
// Reading takes formats with "%Y", "%m" and "%d" and no field twice.  For such a
// format and a text laid out exactly as the format writes a valid day (four-digit
// year, two-digit fields, the same literal characters), `read` gives the day and
// time that the host's strptime gives; for any other text it declines, and the
// caller asks the host, whose answer may be a day after all (single-digit fields
// and the like) or an error.
//
// Writing takes any plain format and gives what the library's strftime gives:
// the year in four digits, the other fields in two, midnight for a Date.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string>

#include "functions/date/date_support.h"

namespace tamblix::functions::date {

class SimpleFormat {
public:
  enum class Use { reading, writing };

  // The format read from a str, or nothing when it is not a plain one for `use`.
  static std::optional<SimpleFormat> of(PyObject *format, Use use);

  // Fills `day` (with its time, midnight when the format has none) from a text
  // laid out as the format writes it; false for any other text.
  template <typename Char> bool read(const Char *chars, std::size_t length, Day &day) const;

  // The text of a day (a Date unless it is `timed`).
  nb::object write(const Day &day) const;

private:
  // One character per position of the text: a literal, or the letter of the field
  // ('Y', 'm', 'd', 'H', 'M', 'S') that a digit belongs to, marked 'F' in `fields_`.
  std::string layout_;
  std::string fields_;
};

} // namespace tamblix::functions::date
