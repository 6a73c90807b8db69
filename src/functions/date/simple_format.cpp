/*
 * Compiles a plain strftime-style format into two parallel strings. layout_ holds a literal or a
 * field letter for each position of the text, and fields_ marks field positions with 'F'. write
 * and read then walk texts position by position without parsing the format again. write fills each
 * field's digits from right to left. read matches literals exactly, accumulates digits by field
 * letter, and checks the resulting date and clock.
 */
#include "functions/date/simple_format.h"

#include <cstring>

#include "common/python_calls.h"

namespace tamblix::functions::date {
namespace {

int field_width(char field) {
  // The year takes four positions and every other field two.
  return field == 'Y' ? 4 : 2;
}

} // namespace

std::optional<SimpleFormat> SimpleFormat::of(PyObject *format, Use use) {
  if (!is_plain_text(format) || PyUnicode_KIND(format) != PyUnicode_1BYTE_KIND ||
      !PyUnicode_IS_ASCII(format))
    return std::nullopt;
  const char *chars = static_cast<const char *>(PyUnicode_DATA(format));
  const std::size_t size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(format));
  SimpleFormat result;
  std::string seen;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = chars[i];
    if (c != '%') {
      // Other blanks match any run of blanks for the host; a bare space is only
      // taken here where the text has exactly the same characters.
      if (c != ' ' && (c < '!' || c > '~')) return std::nullopt;
      result.layout_ += c;
      result.fields_ += ' ';
      continue;
    }
    // A lone trailing '%' makes the format not plain.
    if (++i == size) return std::nullopt;
    const char directive = chars[i];
    // "%%" becomes one literal '%'. For example "%Y-%m-%d" gives the layout "YYYY-mm-dd" with
    // fields "FFFF FF FF".
    if (directive == '%') {
      result.layout_ += '%';
      result.fields_ += ' ';
      continue;
    }
    // The '\0' test is needed because strchr also finds the string's terminator.
    if (directive == '\0' || !std::strchr("YmdHMS", directive)) return std::nullopt;
    // The host's reader refuses a field given twice.
    if (use == Use::reading && seen.find(directive) != std::string::npos) return std::nullopt;
    seen += directive;
    result.layout_.append(static_cast<std::size_t>(field_width(directive)), directive);
    result.fields_.append(static_cast<std::size_t>(field_width(directive)), 'F');
  }
  // Reading needs a full date; writing may use any subset of fields, or the same field twice.
  if (use == Use::reading)
    for (char required : {'Y', 'm', 'd'})
      if (seen.find(required) == std::string::npos) return std::nullopt;
  return result;
}

nb::object SimpleFormat::write(const Day &day) const {
  // An untimed day writes its clock fields as midnight.
  const Clock clock = day.timed ? day.clock : Clock{0, 0, 0};
  const auto value_of = [&](char field) {
    switch (field) {
    case 'Y':
      return day.civil.year;
    case 'm':
      return day.civil.month;
    case 'd':
      return day.civil.day;
    case 'H':
      return clock.hour;
    case 'M':
      return clock.minute;
    // Only 'S' can reach the default, since `of` admits no other letters.
    default:
      return clock.second;
    }
  };
  // A maximum character of 127 makes a one-byte ASCII string of exactly the layout's length, whose
  // buffer is filled in place.
  nb::object text = checked(PyUnicode_New(static_cast<Py_ssize_t>(layout_.size()), 127));
  char *out = reinterpret_cast<char *>(PyUnicode_1BYTE_DATA(text.ptr()));
  for (std::size_t i = 0; i < layout_.size();) {
    if (fields_[i] != 'F') {
      out[i] = layout_[i];
      ++i;
      continue;
    }
    const char field = layout_[i];
    const std::size_t width = static_cast<std::size_t>(field_width(field));
    int value = value_of(field);
    // Digits are written from the last position back, padding with zeros: month 7 gives "07" and
    // year 987 gives "0987".
    for (std::size_t k = width; k-- > 0; value /= 10)
      out[i + k] = static_cast<char>('0' + value % 10);
    i += width;
  }
  return text;
}

template <typename Char>
bool SimpleFormat::read(const Char *chars, std::size_t length, Day &out) const {
  // A text of another length is declined: "2024-7-01" has 9 characters against the layout's 10.
  if (length != layout_.size()) return false;
  // Values are indexed by field letter, so fields absent from the format stay 0.
  int values[128] = {};
  for (std::size_t i = 0; i < length; ++i) {
    const Char c = chars[i];
    if (fields_[i] != 'F') {
      // A wide character above 127 never equals a layout literal, so such texts are declined.
      if (c != static_cast<unsigned char>(layout_[i])) return false;
      continue;
    }
    if (c < '0' || c > '9') return false;
    int &value = values[static_cast<unsigned char>(layout_[i])];
    // For example the year digits "2024" build 2, 20, 202, 2024.
    value = value * 10 + static_cast<int>(c - '0');
  }
  const int year = values['Y'], month = values['m'], day = values['d'];
  // days_in_month settles each month's last day, so 29 February passes only in a leap year.
  if (year < dates::MIN_YEAR || month < 1 || month > 12 || day < 1 ||
      day > dates::days_in_month(year, month))
    return false;
  const Clock clock{values['H'], values['M'], values['S']};
  // A second of 60 is declined.
  if (clock.hour > 23 || clock.minute > 59 || clock.second > 59) return false;
  out = Day{dates::to_ordinal(year, month, day), {year, month, day}, nullptr, clock, true};
  return true;
}

// The template is defined in this file, so it is instantiated here for the three str storage
// kinds.
template bool SimpleFormat::read(const Py_UCS1 *, std::size_t, Day &) const;
template bool SimpleFormat::read(const Py_UCS2 *, std::size_t, Day &) const;
template bool SimpleFormat::read(const Py_UCS4 *, std::size_t, Day &) const;

} // namespace tamblix::functions::date
