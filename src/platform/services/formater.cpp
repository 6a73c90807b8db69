// Display texts of numbers under short format codes; the grammar of the codes
// is described in the docstring of tamblix.sdk.engines.helpers.formater.
#include <Python.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "common/bindings.h"
#include "common/numpy.h"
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

// Fixed-point text of a non-negative finite number, correctly rounded and
// independent of the C locale.
std::string fixed(double magnitude, int digits) {
  char *text = PyOS_double_to_string(magnitude, 'f', digits, 0, nullptr);
  if (!text) throw nb::python_error();
  std::string result(text);
  PyMem_Free(text);
  return result;
}

std::size_t integer_digits(const std::string &plain) {
  std::size_t point = plain.find('.');
  return point == std::string::npos ? plain.size() : point;
}

// "1234567.5" -> "1,234,567.5" (or with blanks).
std::string grouped(const std::string &plain, char separator) {
  std::size_t whole = integer_digits(plain);
  std::string out;
  for (std::size_t i = 0; i < whole; ++i) {
    if (i > 0 && (whole - i) % 3 == 0) out += separator;
    out += plain[i];
  }
  out.append(plain, whole, std::string::npos);
  return out;
}

bool all_zero(const std::string &digits) {
  return digits.find_first_not_of("0.") == std::string::npos;
}

struct Magnitude {
  std::string digits; // rounded absolute value, without grouping
  const char *suffix = "";
};

Magnitude scaled(double magnitude, const FormatCode &code) {
  static constexpr struct {
    double size;
    const char *suffix;
  } UNITS[] = {{1.0, ""}, {1e3, "K"}, {1e6, "M"}, {1e9, "B"}};
  constexpr std::size_t LAST = std::size(UNITS) - 1;
  std::size_t unit = 0;
  if (code.compact)
    while (unit < LAST && magnitude >= UNITS[unit + 1].size)
      ++unit;
  std::string digits = fixed(magnitude / UNITS[unit].size, code.digits);
  // Rounding may reach the next unit: 999,999.6 is "1M", not "1000K".
  if (code.compact && unit < LAST && magnitude / UNITS[unit].size < 1000 &&
      integer_digits(digits) > 3) {
    ++unit;
    digits = fixed(magnitude / UNITS[unit].size, code.digits);
  }
  return {digits, UNITS[unit].suffix};
}

std::string format_number(double value, const FormatCode &code) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (code.percent) value *= 100;
  Magnitude magnitude = scaled(std::fabs(value), code);
  std::string text = value < 0 && !all_zero(magnitude.digits) ? "-" : "";
  if (code.currency) text += '$';
  text += grouped(magnitude.digits, code.spaced ? ' ' : ',');
  text += magnitude.suffix;
  if (code.percent) text += '%';
  return text;
}

// Integers (also the array library's) keep all their digits, even beyond the
// exact range of a float, when they are neither scaled nor made a percentage.
std::optional<std::string> format_exact_integer(nb::handle value, const FormatCode &code) {
  bool integer = (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) ||
                 PyArray_IsScalar(value.ptr(), Integer);
  if (!integer || code.compact || code.percent) return std::nullopt;
  nb::object number = nb::steal(PyNumber_Index(value.ptr()));
  if (!number.is_valid()) throw nb::python_error();
  nb::object magnitude = nb::steal(PyNumber_Absolute(number.ptr()));
  if (!magnitude.is_valid()) throw nb::python_error();
  std::string digits = nb::str(magnitude).c_str();
  if (code.digits > 0) digits += "." + std::string(static_cast<std::size_t>(code.digits), '0');
  std::string text = number.not_equal(magnitude) ? "-" : "";
  if (code.currency) text += '$';
  return text + grouped(digits, code.spaced ? ' ' : ',');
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

std::string display_number(double value, const FormatCode &code) {
  return format_number(value, code);
}

std::string display_text(nb::handle value, const FormatCode &code) {
  if (std::optional<std::string> text = format_exact_integer(value, code)) return *text;
  PyObject *number = PyNumber_Float(value.ptr());
  if (!number) throw nb::python_error();
  double x = PyFloat_AS_DOUBLE(number);
  Py_DECREF(number);
  return format_number(x, code);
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
