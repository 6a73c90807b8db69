/*
 * Writes and reads the fixed default text forms of host dates and date-times. With no format,
 * strftime_method writes fixed-width digits straight into a new ASCII str through default_text,
 * which imports the datetime C API before default_text_of reads fields with its macros. Given a
 * format, it calls the class's _strftime. The strptime functions parse a str of exactly the
 * default length by position and build the value with make_date or make_utc_date_time. A format or
 * any other text goes to the class's _strptime with the same arguments.
 */
#include "platform/dates/text_forms.h"

#include <datetime.h>
#include <nanobind/nanobind.h>

#include <optional>
#include <string_view>

#include "platform/dates/arguments.h"
#include "platform/dates/pydate.h"

namespace tamblix::dates {
namespace {

constexpr size_t DATE_TEXT_LENGTH = 8;       // YYYYMMDD
constexpr size_t DATE_TIME_TEXT_LENGTH = 17; // YYYYMMDD HH:MM:SS

// Callers must keep first + count within the text, as nothing here checks bounds.
bool digits(std::string_view text, size_t first, size_t count) {
  for (size_t i = first; i < first + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Assumes digits() has already accepted the span: "20230704" from 4 with count 2 reads "07" as 7.
int number(std::string_view text, size_t first, size_t count) {
  int value = 0;
  for (size_t i = first; i < first + count; ++i)
    value = value * 10 + (text[i] - '0');
  return value;
}

// Writes `value` as `count` decimal digits, zero-padded.
void put_digits(char *out, int value, int count) {
  // Fills from the right, so unused high places become zeros: 7 with count 2 gives "07", year 5
  // with count 4 gives "0005".
  for (int i = count - 1; i >= 0; --i, value /= 10)
    out[i] = static_cast<char>('0' + value % 10);
}

// A non-str gives nothing, so the caller falls back to _strptime, while a failed UTF-8 conversion
// raises. The view points into the str's own buffer and lives only as long as the str.
std::optional<std::string_view> text_of(PyObject *value) {
  if (!PyUnicode_Check(value)) return std::nullopt;
  Py_ssize_t size = 0;
  const char *chars = PyUnicode_AsUTF8AndSize(value, &size);
  if (chars == nullptr) throw nanobind::python_error();
  return std::string_view(chars, static_cast<size_t>(size));
}

std::optional<Civil> read_date_text(std::string_view text) {
  // Only length and digit positions are checked here, not the month and day ranges.
  if (text.size() < DATE_TEXT_LENGTH || !digits(text, 0, DATE_TEXT_LENGTH)) return std::nullopt;
  return Civil{number(text, 0, 4), number(text, 4, 2), number(text, 6, 2)};
}

std::optional<Clock> read_clock_text(std::string_view text) {
  // Needs at least 17 characters, laid out as "20230704 01:02:03", and the caller checks that
  // length first.
  if (text[8] != ' ' || text[11] != ':' || text[14] != ':' || !digits(text, 9, 2) ||
      !digits(text, 12, 2) || !digits(text, 15, 2))
    return std::nullopt;
  return Clock{number(text, 9, 2), number(text, 12, 2), number(text, 15, 2)};
}

// Hands a call on to the class's method of the given name, with the same arguments.
PyObject *fall_back(InternedName &method, PyObject *owner, PyObject *const *values, size_t count) {
  // The owner goes in slot 0 and the loop stops at the first null or None. An explicit fmt=None is
  // therefore dropped, and _strptime gets only the text.
  PyObject *call[3] = {owner, nullptr, nullptr};
  size_t given = 1;
  for (size_t i = 0; i < count && values[i] && values[i] != Py_None; ++i)
    call[given++] = values[i];
  return PyObject_VectorcallMethod(interned(method), call, given, nullptr);
}

} // namespace

PyObject *strftime_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                          PyObject *kwnames) {
  static InternedName params[] = {{"fmt"}};
  PyObject *v[1];
  read_arguments("strftime", params, 0, args, nargs, kwnames, v);
  if (v[0]) {
    // Any format given, none included, goes to the host's strftime, which
    // refuses what is not text.
    static InternedName formatted{"_strftime"};
    return PyObject_CallMethodOneArg(self, interned(formatted), v[0]);
  }
  return default_text(self);
}

PyObject *default_text(PyObject *value) {
  date_fields(value, "self"); // TypeError for a value that is no date (and the API imported)
  // The host's datetime C API is held per translation unit: this one's own.
  if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
  if (PyDateTimeAPI == nullptr) throw nanobind::python_error();
  return default_text_of(value, PyDateTime_Check(value));
}

PyObject *default_text_of(PyObject *value, bool timed) {
  // A max character of 127 makes a compact ASCII str with one byte per character, which is what
  // PyUnicode_1BYTE_DATA writes into.
  PyObject *text = PyUnicode_New(timed ? DATE_TIME_TEXT_LENGTH : DATE_TEXT_LENGTH, 127);
  if (text == nullptr) return nullptr;
  char *out = reinterpret_cast<char *>(PyUnicode_1BYTE_DATA(text));
  put_digits(out, PyDateTime_GET_YEAR(value), 4);
  put_digits(out + 4, PyDateTime_GET_MONTH(value), 2);
  put_digits(out + 6, PyDateTime_GET_DAY(value), 2);
  if (!timed) return text;
  out[8] = ' ';
  put_digits(out + 9, PyDateTime_DATE_GET_HOUR(value), 2);
  out[11] = ':';
  put_digits(out + 12, PyDateTime_DATE_GET_MINUTE(value), 2);
  out[14] = ':';
  put_digits(out + 15, PyDateTime_DATE_GET_SECOND(value), 2);
  return text;
}

PyObject *date_strptime(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  static InternedName params[] = {{"text"}, {"fmt"}};
  PyObject *v[2];
  read_arguments("strptime", params, 1, args, nargs, kwnames, v);
  // The direct path is taken only when fmt is absent or None.
  if (!v[1] || v[1] == Py_None) {
    const std::optional<std::string_view> text = text_of(v[0]);
    // Length must match exactly, so longer text such as "20230704x" goes to _strptime.
    if (text && text->size() == DATE_TEXT_LENGTH)
      if (const std::optional<Civil> civil = read_date_text(*text)) return make_date(cls, *civil);
  }
  static InternedName general{"_strptime"};
  return fall_back(general, cls, v, 2);
}

PyObject *date_time_strptime(PyObject *cls, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) {
  static InternedName params[] = {{"text"}, {"fmt"}};
  PyObject *v[2];
  read_arguments("strptime", params, 1, args, nargs, kwnames, v);
  if (!v[1] || v[1] == Py_None) {
    const std::optional<std::string_view> text = text_of(v[0]);
    if (text && text->size() == DATE_TIME_TEXT_LENGTH) {
      const std::optional<Civil> civil = read_date_text(*text);
      const std::optional<Clock> clock = read_clock_text(*text);
      if (civil && clock) return make_utc_date_time(cls, *civil, *clock);
    }
  }
  static InternedName general{"_strptime"};
  return fall_back(general, cls, v, 2);
}

} // namespace tamblix::dates
