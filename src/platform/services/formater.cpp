// Display texts of numbers under short format codes; the grammar of the codes
// is described in the docstring of tamblix.sdk.engines.helpers.formater.
#include <Python.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "common/bindings.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "platform/services/formater.h"
#include "platform/services/text.h"

namespace tamblix::services {
namespace {

namespace nb = nanobind;
using namespace nb::literals;

constexpr int MAX_DIGITS = 20;
constexpr Py_ssize_t MAX_CODE_LENGTH = 8; // "$LSN" and two digits

std::optional<FormatCode> parse_code(std::string_view text) {
  FormatCode code;
  auto take = [&text](char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
  };
  code.currency = take('$');
  code.compact = take('L');
  code.spaced = take('S');
  code.percent = take('%');
  if (!code.percent) take('N');
  if (text.empty() || text.size() > 2) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  code.digits = std::stoi(std::string(text));
  if (code.digits > MAX_DIGITS || (code.percent && (code.currency || code.compact)))
    return std::nullopt;
  return code;
}

// Fixed-point digits of a non-negative finite number, correctly rounded (ties
// to even, as the exact binary value decides) and independent of the C locale:
// the largest double has 309 integer digits, MAX_DIGITS decimals follow.
struct Digits {
  char text[309 + 1 + MAX_DIGITS];
  std::size_t length = 0;
  std::size_t whole = 0; // digits before the point

  void write(double magnitude, int decimals) {
    if (scaled_exactly(magnitude, decimals)) return;
    std::to_chars_result written =
        std::to_chars(text, text + sizeof text, magnitude, std::chars_format::fixed, decimals);
    length = static_cast<std::size_t>(written.ptr - text);
    const void *point = std::memchr(text, '.', length);
    whole = point ? static_cast<std::size_t>(static_cast<const char *>(point) - text) : length;
  }

  bool all_zero() const {
    for (std::size_t i = 0; i < length; ++i)
      if (text[i] >= '1' && text[i] <= '9') return false;
    return true;
  }

private:
  // The common case without the general conversion: up to four decimals, the
  // magnitude times 10**decimals is exact in the 64-bit significand of an
  // x87 extended double (53 bits times 5**4 < 2**10), so rounding it to an
  // integer rounds the exact value.  False where that does not hold.
  bool scaled_exactly(double magnitude, int decimals) {
    if constexpr (std::numeric_limits<long double>::digits < 64) {
      return false;
    } else {
      static constexpr long double SCALES[] = {1.0L, 10.0L, 100.0L, 1000.0L, 10000.0L};
      if (decimals >= static_cast<int>(std::size(SCALES))) return false;
      const long double scaled = static_cast<long double>(magnitude) * SCALES[decimals];
      if (!(scaled < 9.0e18L)) return false;
      // The host runs in the default rounding mode: to nearest, ties to even.
      const auto units = static_cast<std::uint64_t>(std::llrint(scaled));
      // The digits with zeros before them up to one more than the places (5
      // with two places is "005", read "0.05"), then the point put in.
      char digits[24 + 4];
      const std::size_t places = static_cast<std::size_t>(decimals);
      std::memset(digits, '0', places + 1);
      char *end = std::to_chars(digits + places + 1, digits + sizeof digits, units).ptr;
      const std::size_t count = static_cast<std::size_t>(end - (digits + places + 1));
      const char *first = count > places ? digits + places + 1 : end - (places + 1);
      whole = static_cast<std::size_t>(end - first) - places;
      std::memcpy(text, first, whole);
      length = whole;
      if (places > 0) {
        text[length++] = '.';
        std::memcpy(text + length, first + whole, places);
        length += places;
      }
      return true;
    }
  }
};

// The digits of the magnitude in its unit, and the unit's suffix.
const char *scaled(double magnitude, const FormatCode &code, Digits &digits) {
  static constexpr struct {
    double size;
    const char *suffix;
  } UNITS[] = {{1.0, ""}, {1e3, "K"}, {1e6, "M"}, {1e9, "B"}};
  constexpr std::size_t LAST = std::size(UNITS) - 1;
  std::size_t unit = 0;
  if (code.compact)
    while (unit < LAST && magnitude >= UNITS[unit + 1].size)
      ++unit;
  digits.write(magnitude / UNITS[unit].size, code.digits);
  // Rounding may reach the next unit: 999,999.6 is "1M", not "1000K".
  if (code.compact && unit < LAST && magnitude / UNITS[unit].size < 1000 && digits.whole > 3) {
    ++unit;
    digits.write(magnitude / UNITS[unit].size, code.digits);
  }
  return UNITS[unit].suffix;
}

// "1234567.5" -> "1,234,567.5" (or with blanks), appended to `out`; `whole`
// is the number of digits before the point.
void append_grouped(std::string &out, std::string_view plain, std::size_t whole, char separator) {
  const std::size_t separators = whole > 0 ? (whole - 1) / 3 : 0;
  const std::size_t start = out.size();
  out.resize(start + plain.size() + separators);
  char *at = &out[start];
  for (std::size_t i = 0; i < whole; ++i) {
    if (i > 0 && (whole - i) % 3 == 0) *at++ = separator;
    *at++ = plain[i];
  }
  std::memcpy(at, plain.data() + whole, plain.size() - whole);
}

void append_number(std::string &text, double value, const FormatCode &code) {
  if (std::isnan(value)) {
    text += "nan";
    return;
  }
  if (std::isinf(value)) {
    text += value > 0 ? "inf" : "-inf";
    return;
  }
  if (code.percent) value *= 100;
  Digits digits;
  const char *suffix = scaled(std::fabs(value), code, digits);
  if (value < 0 && !digits.all_zero()) text += '-';
  if (code.currency) text += '$';
  append_grouped(text, {digits.text, digits.length}, digits.whole, code.spaced ? ' ' : ',');
  text += suffix;
  if (code.percent) text += '%';
}

// Integers (also the array library's) keep all their digits, even beyond the
// exact range of a float, when they are neither scaled nor made a percentage.
std::optional<std::string> format_exact_integer(nb::handle value, const FormatCode &code) {
  bool integer = (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) ||
                 PyArray_IsScalar(value.ptr(), Integer);
  if (!integer || code.compact || code.percent) return std::nullopt;
  nb::object number = checked(PyNumber_Index(value.ptr()));
  nb::object magnitude = checked(PyNumber_Absolute(number.ptr()));
  std::string digits = nb::str(magnitude).c_str();
  const std::size_t whole = digits.size();
  if (code.digits > 0) digits += "." + std::string(static_cast<std::size_t>(code.digits), '0');
  std::string text = number.not_equal(magnitude) ? "-" : "";
  if (code.currency) text += '$';
  append_grouped(text, digits, whole, code.spaced ? ' ' : ',');
  return text;
}

} // namespace

FormatCode read_format_code(nb::handle code_text) {
  if (!PyUnicode_Check(code_text.ptr())) {
    PyErr_Format(PyExc_TypeError, "format code must be a text, not '%.200s'",
                 Py_TYPE(code_text.ptr())->tp_name);
    throw nb::python_error();
  }
  std::optional<std::string> code_ascii = short_ascii_text(code_text, MAX_CODE_LENGTH);
  std::optional<FormatCode> code = code_ascii ? parse_code(*code_ascii) : std::nullopt;
  if (!code) {
    PyErr_Format(PyExc_ValueError, "Unknown format code: %R.", code_text.ptr());
    throw nb::python_error();
  }
  return *code;
}

void append_display_number(std::string &out, double value, const FormatCode &code) {
  append_number(out, value, code);
}

std::string display_text(nb::handle value, const FormatCode &code) {
  if (std::optional<std::string> text = format_exact_integer(value, code)) return *text;
  const double x = PyFloat_AS_DOUBLE(checked(PyNumber_Float(value.ptr())).ptr());
  std::string text;
  append_number(text, x, code);
  return text;
}

namespace {

nb::dict format_property(nb::handle value, nb::handle code_text) {
  std::string text = display_text(value, read_format_code(code_text));
  nb::dict result;
  result["value"] = nb::str(text.c_str(), text.size());
  return result;
}

} // namespace
} // namespace tamblix::services

TAMBLIX_BINDINGS(formater, 50) {
  using namespace nanobind::literals;
  m.def("format_property", &tamblix::services::format_property, "value"_a.none(), "format"_a.none(),
        "A mapping whose \"value\" entry is the display text of the number `value`\n"
        "under the format code `format`; see the module documentation for the codes.");
}
