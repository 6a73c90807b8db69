// from_iso_format, to_iso_format, from_timestamp, to_timestamp,
// from_ordinal_days, to_ordinal_days, from_date_format and to_date_format:
// dates to and from ISO text, POSIX seconds, day numbers and date formats.
#include <cstring>
#include <optional>

#include "common/python_calls.h"
#include "framework/families.h"
#include "framework/modules.h"
#include "functions/date/date_support.h"
#include "functions/date/simple_format.h"

namespace tamblix::functions::date {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// The first day, as the reading and writing of day numbers count from it.
constexpr char FIRST_DAY[] = "00010101";

// The reading side: `read()` is the library's constructor on the raw argument,
// and an ordinary exception there gives None.  Then the Date of that day, or the
// DateTime itself when `with_time` is true (that truth test is not guarded).
template <typename Read> nb::object read_guarded(Read &&read, nb::handle with_time) {
  nb::object moment;
  try {
    moment = read();
  } catch (nb::python_error &error) {
    if (!is_ordinary(error)) throw;
    return nb::none();
  }
  if (truth(with_time)) return moment;
  return library().date.attr("ensure")(moment);
}

nb::object from_iso_format_body(Arguments args) {
  return read_guarded([&] { return library().date_time.attr("fromisoformat")(args[0]); }, args[1]);
}

nb::object from_timestamp_body(Arguments args) {
  return read_guarded([&] { return library().date_time.attr("fromtimestamp")(args[0]); }, args[1]);
}

nb::object from_date_format_body(Arguments args) {
  return read_guarded([&] { return library().date_time.attr("strptime")(args[0], args[1]); },
                      args[2]);
}

// Texts laid out exactly as a plain format writes them are read here; the rest
// go to the library one by one.
nb::object from_date_format_array(nb::handle array, Arguments args) {
  bool with_time = false;
  if (!plain_flag(args[2], with_time)) return nb::object();
  const std::optional<SimpleFormat> format =
      SimpleFormat::of(args[1].ptr(), SimpleFormat::Use::reading);
  if (!format) return nb::object();
  const Library lib = library();
  std::optional<DateColumn> column = DateColumn::of(array, lib);
  if (!column) return nb::object();
  DayObjects days(column->length());
  return column->map_texts(
      [&](const auto *chars, std::size_t length) -> nb::object {
        Day day;
        if (!format->read(chars, length, day)) return nb::object();
        if (with_time) return new_date_time(lib, day.ordinal, day.clock);
        return days.get(day.ordinal, [&] { return new_date(lib, day.civil); });
      },
      [&](nb::handle element) {
        nb::handle slots[] = {element, args[1], args[2]};
        return from_date_format_body(Arguments(slots, 3));
      });
}

nb::object from_ordinal_days_body(Arguments args) {
  const Library lib = library();
  nb::object first = lib.date_time.attr("fromisoformat")(FIRST_DAY);
  nb::object moment;
  try {
    nb::object days = checked(PyNumber_Subtract(args[0].ptr(), nb::int_(1).ptr()));
    nb::object span = framework::loaded_module("tamblix.core.datetime.date_mixin")
                          .attr("timedelta")(nb::arg("days") = days);
    moment = checked(PyNumber_Add(first.ptr(), span.ptr()));
  } catch (nb::python_error &error) {
    if (!is_ordinary(error)) throw;
    return nb::none();
  }
  nb::object text = lib.date.attr("ensure")(moment).attr("strftime")();
  return text.attr("zfill")(8);
}

// The writing side: the cast date argument, None without a date.
nb::object to_iso_format_body(Arguments args) {
  nb::object value = date_argument(args[0]);
  if (value.is_none()) return value;
  return value.attr("isoformat")();
}

// Writes `value` as `count` decimal digits, zero-padded.
char *put_digits(char *out, int value, int count) {
  for (int i = count - 1; i >= 0; --i, value /= 10)
    out[i] = static_cast<char>('0' + value % 10);
  return out + count;
}

// "2023-06-30", or "2023-06-30T12:30:45+00:00" for a date-time (read in UTC).
nb::object iso_text(const Day &day) {
  const Py_ssize_t size = day.timed ? 25 : 10;
  nb::object text = checked(PyUnicode_New(size, 127));
  char *out = reinterpret_cast<char *>(PyUnicode_1BYTE_DATA(text.ptr()));
  out = put_digits(out, day.civil.year, 4);
  *out++ = '-';
  out = put_digits(out, day.civil.month, 2);
  *out++ = '-';
  out = put_digits(out, day.civil.day, 2);
  if (day.timed) {
    *out++ = 'T';
    out = put_digits(out, day.clock.hour, 2);
    *out++ = ':';
    out = put_digits(out, day.clock.minute, 2);
    *out++ = ':';
    out = put_digits(out, day.clock.second, 2);
    std::memcpy(out, "+00:00", 6);
  }
  return text;
}

nb::object to_iso_format_array(nb::handle array, Arguments) {
  std::optional<DateColumn> column = DateColumn::of(array, library());
  if (!column) return nb::object();
  DayObjects texts(column->length());
  return column->map(
      [&](const Day &day) {
        return day.timed ? iso_text(day) : texts.get(day.ordinal, [&] { return iso_text(day); });
      },
      [&](nb::handle element) {
        nb::handle slots[] = {element};
        return to_iso_format_body(Arguments(slots, 1));
      });
}

nb::object to_timestamp_body(Arguments args) {
  nb::object value = date_argument(args[0]);
  if (!truth(value)) return nb::none();
  const Library lib = library();
  const int plain_date = PyObject_IsInstance(value.ptr(), lib.date.ptr());
  if (plain_date < 0) throw nb::python_error();
  if (plain_date) value = lib.date_time.attr("date_to_date_time")(value, "FIRST_MINUTE");
  return value.attr("timestamp")();
}

nb::object to_timestamp_array(nb::handle array, Arguments) {
  std::optional<DateColumn> column = DateColumn::of(array, library());
  if (!column) return nb::object();
  return column->map(
      [&](const Day &day) {
        const Clock clock = day.timed ? day.clock : Clock{0, 0, 0};
        const std::int64_t seconds = (day.ordinal - dates::UNIX_EPOCH_ORDINAL) * 86400 +
                                     clock.hour * 3600 + clock.minute * 60 + clock.second;
        return checked(PyFloat_FromDouble(static_cast<double>(seconds)));
      },
      [&](nb::handle element) {
        nb::handle slots[] = {element};
        return to_timestamp_body(Arguments(slots, 1));
      });
}

nb::object to_ordinal_days_body(Arguments args) {
  nb::object value = date_argument(args[0], true);
  if (!truth(value)) return nb::none();
  nb::object first = library().date.attr("fromisoformat")(FIRST_DAY);
  nb::object span = checked(PyNumber_Subtract(value.ptr(), first.ptr()));
  return checked(PyNumber_Add(span.attr("days").ptr(), nb::int_(1).ptr()));
}

nb::object to_ordinal_days_array(nb::handle array, Arguments) {
  std::optional<DateColumn> column = DateColumn::of(array, library());
  if (!column) return nb::object();
  return column->map_numbers<false>(
      [&](const Day &day) { return static_cast<long long>(day.ordinal); },
      [&](nb::handle element) {
        nb::handle slots[] = {element};
        return to_ordinal_days_body(Arguments(slots, 1));
      });
}

nb::object to_date_format_body(Arguments args) {
  nb::object value = date_argument(args[0]);
  if (value.is_none()) return value;
  return value.attr("strftime")(args[1]);
}

// Plain formats are written here; the others by the library, one value at a time.
nb::object to_date_format_array(nb::handle array, Arguments args) {
  const std::optional<SimpleFormat> format =
      SimpleFormat::of(args[1].ptr(), SimpleFormat::Use::writing);
  if (!format) return nb::object();
  std::optional<DateColumn> column = DateColumn::of(array, library());
  if (!column) return nb::object();
  DayObjects texts(column->length());
  return column->map(
      [&](const Day &day) {
        return day.timed ? format->write(day)
                         : texts.get(day.ordinal, [&] { return format->write(day); });
      },
      [&](nb::handle element) {
        nb::handle slots[] = {element, args[1]};
        return to_date_format_body(Arguments(slots, 2));
      });
}

// The library's default date format, read when the module defines its functions.
nb::object default_date_format() {
  return framework::loaded_module("tamblix.core.datetime.date_settings")
      .attr("DEFAULT_DATE_FORMAT");
}

const framework::FunctionDescriptor CONVERSION_FUNCTIONS[] = {
    {"from_iso_format",
     {{"input_date"}, {"with_time", Default::boolean(false)}},
     Apply::elementwise,
     from_iso_format_body,
     "Returns a Date or DateTime object converted from an ISO format string."},
    {"to_iso_format",
     {{"input_date"}},
     Apply::elementwise,
     to_iso_format_body,
     "Converts a date string in the format 'YYYYMMDD' to the ISO format 'YYYY-MM-DD'.",
     to_iso_format_array},
    {"from_timestamp",
     {{"input_date"}, {"with_time", Default::boolean(false)}},
     Apply::elementwise,
     from_timestamp_body,
     "Converts a timestamp to a Date or DateTime."},
    {"to_timestamp",
     {{"input_date"}},
     Apply::elementwise,
     to_timestamp_body,
     "Converts a date string in the format 'YYYYMMDD' to a timestamp.",
     to_timestamp_array},
    {"from_ordinal_days",
     {{"input_date"}},
     Apply::elementwise,
     from_ordinal_days_body,
     "Converts an ordinal day number to a formatted date string."},
    {"to_ordinal_days",
     {{"input_date"}},
     Apply::elementwise,
     to_ordinal_days_body,
     "Converts a date string in the format 'YYYYMMDD' to an ordinal day number.",
     to_ordinal_days_array},
    {"from_date_format",
     {{"input_date"}, {"input_format"}, {"with_time", Default::boolean(false)}},
     Apply::elementwise,
     from_date_format_body,
     "Converts a date from a given format.",
     from_date_format_array},
    {"to_date_format",
     {{"input_date"}, {"output_format", Default::computed(default_date_format)}},
     Apply::elementwise,
     to_date_format_body,
     "Takes a date and formats it according to the specified format.\nIf no `output_format` is "
     "provided, defaults to '%Y%m%d'",
     to_date_format_array},
};

TAMBLIX_FORMULA_FAMILY(date, CONVERSION_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::date
