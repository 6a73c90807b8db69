// from_iso_format, to_iso_format, from_timestamp, to_timestamp,
// from_ordinal_days, to_ordinal_days, from_date_format and to_date_format:
// dates to and from ISO text, POSIX seconds, day numbers and date formats.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "common/array_layout.h"
#include "common/followed_array.h"
#include "common/interrupts.h"
#include "common/object_arrays.h"
#include "common/module_names.h"
#include "common/python_calls.h"
#include "platform/dates/installed.h"
#include "framework/call_scope.h"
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

// Writes `value` as `count` decimal digits, zero-padded.
char *put_digits(char *out, int value, int count) {
  for (int i = count - 1; i >= 0; --i, value /= 10)
    out[i] = static_cast<char>('0' + value % 10);
  return out + count;
}

// Writes "YYYYMMDD", the default text of a day.
void put_day(char *out, const Civil &civil) {
  put_digits(put_digits(put_digits(out, civil.year, 4), civil.month, 2), civil.day, 2);
}

nb::object date_text(const Civil &civil) {
  nb::object text = checked(PyUnicode_New(DATE_TEXT_LENGTH, 127));
  put_day(reinterpret_cast<char *>(PyUnicode_1BYTE_DATA(text.ptr())), civil);
  return text;
}

// A one-dimensional array of numbers element by element: `on_whole(int64)` for
// every element that is a whole number (an entry of a signed integer array, an
// integral entry of a float64 array, an exact int or integral exact float of an
// object array), giving its result or an empty object to decline;
// `on_other(element)` for every other element and every declined one.  The array
// of the results, or nothing for an array of another kind.
template <typename OnWhole, typename OnOther>
nb::object map_whole_numbers(nb::handle array, OnWhole &&on_whole, OnOther &&on_other) {
  auto *arr = reinterpret_cast<PyArrayObject *>(array.ptr());
  if (!PyArray_CheckExact(array.ptr()) || PyArray_NDIM(arr) != 1 ||
      !PyArray_ISBEHAVED_RO(arr))
    return nb::object();
  const int type = PyArray_TYPE(arr);
  const npy_intp size = PyArray_ITEMSIZE(arr);
  const bool integers = PyTypeNum_ISSIGNED(type);
  if (!integers && type != NPY_DOUBLE && type != NPY_OBJECT) return nb::object();
  // Whether the entries are read as at the start: their type, in place.
  const auto as_read = [&](const ArrayLayout &layout) {
    const PyArray_Descr *descr = layout.descr();
    return descr->type_num == type && PyDataType_ELSIZE(descr) == size &&
           descr->byteorder != NPY_OPPBYTE && layout.aligned_to(size);
  };
  const auto whole_float = [](double value, std::int64_t &number) {
    if (!(std::fabs(value) < 9007199254740992.0) || value != std::floor(value)) return false;
    number = static_cast<std::int64_t>(value);
    return true;
  };
  const auto whole = [&](const char *item, std::int64_t &number) {
    if (integers) {
      switch (size) {
      case 1: number = *reinterpret_cast<const std::int8_t *>(item); return true;
      case 2: number = *reinterpret_cast<const std::int16_t *>(item); return true;
      case 4: number = *reinterpret_cast<const std::int32_t *>(item); return true;
      case 8: number = *reinterpret_cast<const std::int64_t *>(item); return true;
      default: return false;
      }
    }
    if (type == NPY_DOUBLE) return whole_float(*reinterpret_cast<const double *>(item), number);
    nb::object stored = stored_object(item); // owned: reading an int is a call
    if (stored.is_valid() && PyLong_CheckExact(stored.ptr())) {
      int overflow = 0;
      number = PyLong_AsLongLongAndOverflow(stored.ptr(), &overflow);
      return !overflow;
    }
    return stored.is_valid() && PyFloat_CheckExact(stored.ptr()) &&
           whole_float(PyFloat_AS_DOUBLE(stored.ptr()), number);
  };
  FollowedArray entries(array);
  std::vector<nb::object> results;
  results.reserve(static_cast<std::size_t>(entries.length()));
  framework::ScopeOnDemand scope;
  // The array is followed at every step (common/followed_array.h): the element
  // calls and the signal handlers run Python code, which may resize or reshape it
  // or give it another element type (then its elements are read as the host reads
  // them); the walk ends once it no longer has one dimension.
  for (npy_intp i = 0;; ++i) {
    poll_interrupts();
    entries.follow();
    const ArrayLayout &layout = entries.layout();
    if (layout.dims() != 1 || i >= layout.extent(0)) break;
    std::int64_t number = 0;
    nb::object result;
    if (as_read(layout) && whole(layout.data() + i * layout.stride(0), number))
      result = on_whole(number);
    if (!result.is_valid()) {
      scope.open();
      result = on_other(entries.item(i));
    }
    results.push_back(std::move(result));
  }
  return array_of_results(results);
}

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

// Whether the reading side's pieces are the library's own: `reader` of DateTime
// and the cast to a Date.
bool library_reader(const char *reader) {
  return dates::is_installed_date_time_method(reader) && dates::is_installed_date_method("ensure");
}

// The value a reading function gives for a day read here: the Date of the day,
// made once per day, or the UTC DateTime itself when `with_time` is true.
struct ReadDays {
  const Library lib = library();
  bool with_time;
  DayObjects days;

  ReadDays(bool with_time, Py_ssize_t elements) : with_time(with_time), days(elements) {}
  nb::object operator()(Ordinal ordinal, Clock clock) {
    if (with_time) return new_date_time(lib, ordinal, clock);
    return days.get(ordinal, [&] { return new_date(lib, ordinal); });
  }
};

// An ISO text in one of the layouts that every supported host reads alike and in
// full, "YYYYMMDD", "YYYY-MM-DD" and "YYYY-MM-DDTHH:MM:SS" (or with a blank for
// the "T"), rewritten into the default text layout; false for any other text.
template <typename Char>
bool plain_iso_layout(const Char *chars, std::size_t length, char (&out)[DATE_TIME_TEXT_LENGTH],
                      std::size_t &out_length) {
  for (std::size_t i = 0; i < length; ++i)
    if (chars[i] > 127) return false;
  const auto at = [&](std::size_t i) { return static_cast<char>(chars[i]); };
  if (length == 8) {
    for (std::size_t i = 0; i < 8; ++i)
      out[i] = at(i);
    out_length = 8;
    return true;
  }
  if ((length != 10 && length != 19) || at(4) != '-' || at(7) != '-') return false;
  const std::size_t date_digits[] = {0, 1, 2, 3, 5, 6, 8, 9};
  for (std::size_t i = 0; i < 8; ++i)
    out[i] = at(date_digits[i]);
  out_length = 8;
  if (length == 10) return true;
  if ((at(10) != 'T' && at(10) != ' ') || at(13) != ':' || at(16) != ':') return false;
  for (std::size_t i = 11; i < 19; ++i)
    out[i - 2] = at(i);
  out[8] = ' ';
  out_length = DATE_TIME_TEXT_LENGTH;
  return true;
}

// Texts in the plain ISO layouts are read here; the rest go to the library one by one.
nb::object from_iso_format_array(nb::handle array, Arguments args) {
  bool with_time = false;
  if (!plain_flag(args[1], with_time) || !library_reader("fromisoformat")) return nb::object();
  std::optional<DateColumn> column = DateColumn::of(array, library());
  if (!column) return nb::object();
  ReadDays read(with_time, column->length());
  return column->map_texts(
      [&](const auto *chars, std::size_t length) -> nb::object {
        char layout[DATE_TIME_TEXT_LENGTH];
        std::size_t layout_length = 0;
        Day day;
        if (!plain_iso_layout(chars, length, layout, layout_length) ||
            !read_default_text(layout, layout_length, day))
          return nb::object();
        return read(day.ordinal, day.timed ? day.clock : Clock{0, 0, 0});
      },
      [&](nb::handle element) {
        nb::handle slots[] = {element, args[1]};
        return from_iso_format_body(Arguments(slots, 2));
      });
}

nb::object from_timestamp_body(Arguments args) {
  return read_guarded([&] { return library().date_time.attr("fromtimestamp")(args[0]); }, args[1]);
}

// Seconds whose day lies a whole day inside the library's range: the host reads
// them all alike; those nearer the edges are left to it.
constexpr std::int64_t FIRST_PLAIN_SECOND = (dates::MIN_ORDINAL + 1 - dates::UNIX_EPOCH_ORDINAL) * 86400;
constexpr std::int64_t LAST_PLAIN_SECOND = (dates::MAX_ORDINAL - dates::UNIX_EPOCH_ORDINAL) * 86400 - 1;

// Whole seconds are read here; the rest (fractions, texts, None) by the library.
nb::object from_timestamp_array(nb::handle array, Arguments args) {
  bool with_time = false;
  if (!plain_flag(args[1], with_time) || !library_reader("fromtimestamp")) return nb::object();
  ReadDays read(with_time, PyArray_DIM(reinterpret_cast<PyArrayObject *>(array.ptr()), 0));
  return map_whole_numbers(
      array,
      [&](std::int64_t seconds) -> nb::object {
        if (seconds < FIRST_PLAIN_SECOND || seconds > LAST_PLAIN_SECOND) return nb::object();
        const std::int64_t day = seconds / 86400 - (seconds % 86400 < 0);
        const std::int64_t second = seconds - day * 86400;
        const Clock clock{static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
                          static_cast<int>(second % 60)};
        return read(day + dates::UNIX_EPOCH_ORDINAL, clock);
      },
      [&](nb::handle element) {
        nb::handle slots[] = {element, args[1]};
        return from_timestamp_body(Arguments(slots, 2));
      });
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
    nb::object span = framework::loaded_module(modules::DATE_MIXIN)
                          .attr("timedelta")(nb::arg("days") = days);
    moment = checked(PyNumber_Add(first.ptr(), span.ptr()));
  } catch (nb::python_error &error) {
    if (!is_ordinary(error)) throw;
    return nb::none();
  }
  nb::object text = lib.date.attr("ensure")(moment).attr("strftime")();
  return text.attr("zfill")(8);
}

// The text array NumPy makes of the texts of the days of a 64-bit integer array
// whose every entry is a day number of the library's range ("<U8"); nothing for
// any other array.
nb::object day_texts_column(nb::handle array) {
  auto *arr = reinterpret_cast<PyArrayObject *>(array.ptr());
  if (!PyArray_CheckExact(array.ptr()) || PyArray_NDIM(arr) != 1 || !PyArray_ISBEHAVED_RO(arr) ||
      PyArray_TYPE(arr) != NPY_INT64)
    return nb::object();
  const ArrayLayout read(arr);
  const npy_intp count = read.extent(0), stride = read.stride(0);
  const auto number = [&](npy_intp i) {
    return *reinterpret_cast<const std::int64_t *>(read.data() + i * stride);
  };
  // Making the texts may let other code change the array: one that another
  // thread reshaped or retyped meanwhile is left to the walk, which follows it;
  // one filled meanwhile has each number read once, checked and written in one
  // pass (through the layout read above).
  nb::object texts = checked(PyArray_New(&PyArray_Type, 1, const_cast<npy_intp *>(&count),
                                         NPY_UNICODE, nullptr, nullptr,
                                         DATE_TEXT_LENGTH * sizeof(Py_UCS4), 0, nullptr));
  if (!read.holds(arr)) return nb::object();
  auto *out = static_cast<Py_UCS4 *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(texts.ptr())));
  for (npy_intp i = 0; i < count; ++i, out += DATE_TEXT_LENGTH) {
    const std::int64_t day = number(i);
    if (!dates::in_range(day)) return nb::object();
    char text[DATE_TEXT_LENGTH];
    put_day(text, dates::from_ordinal(day));
    std::copy(text, text + DATE_TEXT_LENGTH, out);
  }
  return texts;
}

// Whole day numbers of the library's range are written here as the default text
// of their day (always eight characters); the rest go to the element call.
nb::object from_ordinal_days_array(nb::handle array, Arguments) {
  if (!library_reader("fromisoformat") || !dates::is_installed_date_time_method("__add__") ||
      !dates::is_installed_date_method("strftime") ||
      !dates::is_installed_span(framework::loaded_module(modules::DATE_MIXIN)))
    return nb::object();
  if (nb::object texts = day_texts_column(array); texts.is_valid()) return texts;
  DayObjects texts(PyArray_DIM(reinterpret_cast<PyArrayObject *>(array.ptr()), 0));
  return map_whole_numbers(
      array,
      [&](std::int64_t number) -> nb::object {
        if (!dates::in_range(number)) return nb::object();
        return texts.get(number, [&] { return date_text(dates::from_ordinal(number)); });
      },
      [&](nb::handle element) {
        nb::handle slots[] = {element};
        return from_ordinal_days_body(Arguments(slots, 1));
      });
}

// The writing side: the cast date argument, None without a date.
nb::object to_iso_format_body(Arguments args) {
  nb::object value = date_argument(args[0]);
  if (value.is_none()) return value;
  return value.attr("isoformat")();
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
     "Returns a Date or DateTime object converted from an ISO format string.",
     from_iso_format_array},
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
     "Converts a timestamp to a Date or DateTime.",
     from_timestamp_array},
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
     "Converts an ordinal day number to a formatted date string.",
     from_ordinal_days_array},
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
