#include "functions/date/date_support.h"

#include <datetime.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/numpy.h"
#include "common/python_calls.h"
#include "common/trailing_nuls.h"
#include "framework/casts.h"
#include "framework/elementwise.h"

namespace tamblix::functions::date {
namespace {

// The host's datetime C API is held per translation unit: this one's own.
void import_datetime_api() {
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw nb::python_error();
  }
}

template <typename Char> bool digits(const Char *chars, std::size_t first, std::size_t count) {
  for (std::size_t i = first; i < first + count; ++i)
    if (chars[i] < '0' || chars[i] > '9') return false;
  return true;
}

template <typename Char> int number(const Char *chars, std::size_t first, std::size_t count) {
  int value = 0;
  for (std::size_t i = first; i < first + count; ++i)
    value = value * 10 + static_cast<int>(chars[i] - '0');
  return value;
}

template <typename Char> bool read_date_part(const Char *chars, Day &day) {
  if (!digits(chars, 0, DATE_TEXT_LENGTH)) return false;
  const int year = number(chars, 0, 4), month = number(chars, 4, 2), d = number(chars, 6, 2);
  if (year < dates::MIN_YEAR || month < 1 || month > 12 || d < 1 ||
      d > dates::days_in_month(year, month))
    return false;
  day.ordinal = dates::to_ordinal(year, month, d);
  day.civil = {year, month, d};
  return true;
}

template <typename Char> bool read_clock_part(const Char *chars, Clock &clock) {
  if (chars[8] != ' ' || chars[11] != ':' || chars[14] != ':' || !digits(chars, 9, 2) ||
      !digits(chars, 12, 2) || !digits(chars, 15, 2))
    return false;
  clock = {number(chars, 9, 2), number(chars, 12, 2), number(chars, 15, 2)};
  return clock.hour <= 23 && clock.minute <= 59 && clock.second <= 59;
}

// "YYYYMMDD" in one-byte characters, its eight digits checked and read at once.
bool read_byte_date_text(const Py_UCS1 *chars, Day &day) {
  std::uint64_t word;
  std::memcpy(&word, chars, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word); // the first character in the lowest byte
#endif
  constexpr std::uint64_t ONES = 0x0101010101010101, HIGH = 0xF0F0F0F0F0F0F0F0;
  // Every byte within '0'..'9': its high nibble is 3, also after adding 6.
  if ((word & HIGH) != 0x30 * ONES || ((word + 6 * ONES) & HIGH) != 0x30 * ONES) return false;
  std::uint64_t values = word - 0x30 * ONES; // byte i: digit i
  values = values * 10 + (values >> 8);      // byte 2k: digits 2k and 2k+1 as a number
  const auto pair = [&](int k) { return static_cast<int>((values >> (16 * k)) & 0xFF); };
  const int year = pair(0) * 100 + pair(1), month = pair(2), d = pair(3);
  if (year < dates::MIN_YEAR || month < 1 || month > 12 || d < 1 ||
      d > dates::days_in_month(year, month))
    return false;
  day.ordinal = dates::to_ordinal(year, month, d);
  day.civil = {year, month, d};
  day.source = nullptr;
  day.timed = false;
  return true;
}

bool read_text(PyObject *text, Day &day) {
  if (PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND &&
      PyUnicode_GET_LENGTH(text) == static_cast<Py_ssize_t>(DATE_TEXT_LENGTH))
    return read_byte_date_text(static_cast<const Py_UCS1 *>(PyUnicode_DATA(text)), day);
  return with_characters(text, [&](const auto *chars, std::size_t length) {
    return read_default_text(chars, length, day);
  });
}

} // namespace

template <typename Char> bool read_default_text(const Char *chars, std::size_t length, Day &day) {
  if (length != DATE_TEXT_LENGTH && length != DATE_TIME_TEXT_LENGTH) return false;
  if (!read_date_part(chars, day)) return false;
  day.source = nullptr;
  day.timed = length == DATE_TIME_TEXT_LENGTH;
  return !day.timed || read_clock_part(chars, day.clock);
}

template bool read_default_text(const Py_UCS4 *, std::size_t, Day &);
template bool read_default_text(const char *, std::size_t, Day &);

bool is_plain_text(PyObject *value) {
  return Py_TYPE(value) == &PyUnicode_Type || Py_TYPE(value) == &PyUnicodeArrType_Type;
}

bool read_day(PyObject *value, const Library &lib, Day &day) {
  PyTypeObject *type = Py_TYPE(value);
  if (is_plain_text(value)) return read_text(value, day);
  import_datetime_api();
  if (type == reinterpret_cast<PyTypeObject *>(lib.date.ptr())) {
    day.timed = false;
  } else if (type == reinterpret_cast<PyTypeObject *>(lib.date_time.ptr()) &&
             PyDateTime_DATE_GET_TZINFO(value) == PyDateTime_TimeZone_UTC &&
             PyDateTime_DATE_GET_MICROSECOND(value) == 0) {
    day.timed = true;
    day.clock = dates::clock_fields(value);
  } else {
    return false;
  }
  day.civil = {PyDateTime_GET_YEAR(value), PyDateTime_GET_MONTH(value), PyDateTime_GET_DAY(value)};
  day.ordinal = dates::to_ordinal(day.civil.year, day.civil.month, day.civil.day);
  day.source = value;
  return true;
}

namespace {

// The library's values hold no references but, for a date-time, to the UTC zone,
// and have no instance dictionary: they can be in no reference cycle, so the
// cycle collector need not track them (it would walk every one of a column's
// new values again and again).
nb::object untracked(PyObject *value) {
  nb::object held = nb::steal(value);
  if (Py_TYPE(value)->tp_dictoffset == 0 && PyObject_GC_IsTracked(value))
    PyObject_GC_UnTrack(value);
  return held;
}

} // namespace

nb::object new_date(const Library &lib, Ordinal ordinal) {
  return new_date(lib, dates::from_ordinal(ordinal));
}

nb::object new_date(const Library &lib, const Civil &civil) {
  return untracked(dates::make_date(lib.date.ptr(), civil));
}

nb::object new_date_time(const Library &lib, Ordinal ordinal, Clock clock) {
  return untracked(
      dates::make_utc_date_time(lib.date_time.ptr(), dates::from_ordinal(ordinal), clock));
}

nb::object day_value(const Library &lib, const Day &day, bool only_date) {
  if (day.source && !(only_date && day.timed)) return nb::borrow(day.source);
  if (day.timed && !only_date) return new_date_time(lib, day.ordinal, day.clock);
  return new_date(lib, day.civil);
}

namespace {

// Whether a text in a default form's layout (digits, and for a date-time the
// blank and colons in place) is what the library's reader takes at once: then
// it reads it natively too, and a text it did not read holds an impossible date.
template <typename Char> bool in_default_layout(const Char *chars, std::size_t length) {
  if (!digits(chars, 0, DATE_TEXT_LENGTH)) return false;
  return length == DATE_TEXT_LENGTH ||
         (chars[8] == ' ' && chars[11] == ':' && chars[14] == ':' && digits(chars, 9, 2) &&
          digits(chars, 12, 2) && digits(chars, 15, 2));
}

// For a value that `read_day` did not read.
bool surely_no_date(PyObject *value) {
  if (value == Py_None || PyBool_Check(value) || PyLong_CheckExact(value) ||
      PyFloat_CheckExact(value))
    return true;
  if (!is_plain_text(value)) return false;
  return with_characters(value, [](const auto *chars, std::size_t length) {
    if (length != DATE_TEXT_LENGTH && length != DATE_TIME_TEXT_LENGTH) return true;
    return in_default_layout(chars, length);
  });
}

} // namespace

nb::object cast_unread(nb::handle value, nb::handle default_value, nb::handle only_date) {
  if (surely_no_date(value.ptr())) return framework::cast_date_fallback(value, default_value);
  return framework::cast_date(value, default_value, only_date);
}

nb::object date_argument(nb::handle value, bool only_date) {
  // None and numbers need no look-up of the library's types.
  if (!is_plain_text(value.ptr()) && surely_no_date(value.ptr()))
    return framework::cast_date_fallback(value, Py_None);
  const Library lib = library();
  Day day;
  if (read_day(value.ptr(), lib, day)) return day_value(lib, day, only_date);
  return cast_unread(value, Py_None, only_date ? Py_True : Py_False);
}

nb::object call_with_options(nb::handle value, const char *method, nb::handle bizdays,
                             nb::handle calendar) {
  static PyObject *names = nullptr; // ("bizdays", "calendar"), made once, kept for the process
  if (!names) names = nb::make_tuple(interned("bizdays"), interned("calendar")).release().ptr();
  nb::object name = interned(method);
  PyObject *args[] = {value.ptr(), bizdays.ptr(), calendar.ptr()};
  return checked(PyObject_VectorcallMethod(name.ptr(), args, 1, names));
}

bool is_ordinary(const nb::python_error &error) {
  return error.matches(PyExc_Exception);
}

DayObjects::DayObjects(Py_ssize_t elements) {
  window_ = 64;
  while (window_ < 2 * elements && window_ < (Ordinal{1} << 17))
    window_ *= 2;
  // calloc: a large window comes as fresh zero pages, mapped only where touched.
  dense_ =
      static_cast<PyObject **>(std::calloc(static_cast<std::size_t>(window_), sizeof(PyObject *)));
  if (!dense_) throw std::bad_alloc();
}

DayObjects::~DayObjects() {
  for (Ordinal index : used_)
    Py_DECREF(dense_[index]);
  std::free(dense_);
}

bool is_plain_result(PyObject *result) {
  import_datetime_api();
  return PyLong_CheckExact(result) || PyUnicode_CheckExact(result) || PyFloat_CheckExact(result) ||
         PyBool_Check(result) || result == Py_None || PyDate_Check(result);
}

nb::object array_of_results(std::vector<nb::object> &results, nb::handle source) {
  import_datetime_api();
  // Only plain scalars: anything else (a sequence, say) may be one NumPy looks into.
  bool objects = false;
  // The type of the last None or date: the results of a walk are mostly of one.
  PyTypeObject *plain_type = nullptr;
  for (const nb::object &result : results) {
    PyObject *r = result.ptr();
    if (PyLong_CheckExact(r) || PyUnicode_CheckExact(r) || PyFloat_CheckExact(r) || PyBool_Check(r))
      continue;
    if (Py_TYPE(r) == plain_type) continue;
    if (!is_plain_result(r)) return framework::array_from_results(results, source);
    objects = true; // None or a date
    plain_type = Py_TYPE(r);
  }
  if (!objects) return framework::array_from_results(results, source);
  return object_array_of(results);
}

nb::object object_array_of(std::vector<nb::object> &results) {
  npy_intp size = static_cast<npy_intp>(results.size());
  nb::object array = checked(PyArray_SimpleNew(1, &size, NPY_OBJECT));
  auto *slots =
      static_cast<PyObject **>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(array.ptr())));
  for (npy_intp i = 0; i < size; ++i)
    slots[i] = results[static_cast<std::size_t>(i)].release().ptr();
  return array;
}

std::optional<DateColumn> DateColumn::of(nb::handle array, const Library &lib) {
  if (!PyArray_CheckExact(array.ptr())) return std::nullopt;
  auto *arr = reinterpret_cast<PyArrayObject *>(array.ptr());
  if (PyArray_NDIM(arr) != 1 || !PyArray_ISALIGNED(arr)) return std::nullopt;
  const int type = PyArray_TYPE(arr);
  if (type != NPY_OBJECT && !(type == NPY_UNICODE && PyArray_ISNOTSWAPPED(arr)))
    return std::nullopt;
  return std::optional<DateColumn>(std::in_place, Made(), array, lib);
}

void DateColumn::read_layout() {
  const ArrayLayout &layout = entries_.layout();
  const PyArray_Descr *descr = layout.descr();
  objects_ = descr->type_num == NPY_OBJECT;
  const bool texts = descr->type_num == NPY_UNICODE;
  native_texts_ =
      texts && descr->byteorder != NPY_OPPBYTE && layout.aligned_to(alignof(Py_UCS4));
  length_ = layout.dims() == 1 && (objects_ || texts) ? layout.extent(0) : 0;
}

// NumPy's text entries end at their last non-NUL character; the texts of a
// column of dates mostly share their length.
std::size_t DateColumn::text_entry_length(const Py_UCS4 *chars) const {
  return length_without_nuls_walking_back(
      chars, static_cast<std::size_t>(PyDataType_ELSIZE(entries_.layout().descr())) /
                 sizeof(Py_UCS4));
}

bool DateColumn::read(Py_ssize_t index, Day &day) const {
  const char *item = entry(index);
  if (is_object_array()) {
    // The elements are objects scattered over memory: ask for one some steps
    // ahead now, so that it is in cache when its turn comes (a walk reads in order).
    // The slots themselves are asked for further ahead still.
    constexpr Py_ssize_t AHEAD = 16, SLOTS_AHEAD = 8 * AHEAD;
    const npy_intp count = entries_.layout().extent(0);
    if (index + SLOTS_AHEAD < count) __builtin_prefetch(entry(index + SLOTS_AHEAD));
    if (index + AHEAD < count) {
      const char *ahead;
      std::memcpy(&ahead, entry(index + AHEAD), sizeof ahead);
      if (ahead) {
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + sizeof(PyASCIIObject) + DATE_TEXT_LENGTH - 1);
      }
    }
    PyObject *stored; // borrowed: reading a day runs no Python code
    std::memcpy(&stored, item, sizeof stored);
    return stored && read_day(stored, lib_, day);
  }
  if (!native_texts()) return false;
  const auto *chars = reinterpret_cast<const Py_UCS4 *>(item);
  return read_default_text(chars, text_entry_length(chars), day);
}

nb::object DateColumn::numbers_array(bool booleans, const std::vector<long long> &numbers,
                                     Others &others) {
  const std::size_t size = numbers.size();
  if (size == 0) return framework::empty_float_array();
  if (others.empty()) {
    npy_intp dims[1] = {static_cast<npy_intp>(size)};
    nb::object array = checked(PyArray_SimpleNew(1, dims, booleans ? NPY_BOOL : NPY_INT64));
    void *data = PyArray_DATA(reinterpret_cast<PyArrayObject *>(array.ptr()));
    if (booleans) {
      auto *out = static_cast<npy_bool *>(data);
      for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<npy_bool>(numbers[i]);
    } else {
      std::memcpy(data, numbers.data(), size * sizeof(long long));
    }
    return array;
  }
  // The objects, numbers made once per value.
  DayObjects made(64);
  const auto object_of = [&](long long number) {
    if (booleans) return nb::borrow(number ? Py_True : Py_False);
    return made.get(number, [&] { return checked(PyLong_FromLongLong(number)); });
  };
  bool only_none = true;
  for (const auto &other : others)
    only_none = only_none && other.second.is_none();
  if (!only_none) {
    std::vector<nb::object> results(size);
    for (std::size_t i = 0; i < size; ++i)
      if (numbers[i] != NO_NUMBER) results[i] = object_of(numbers[i]);
    for (auto &[index, value] : others)
      results[index] = std::move(value);
    return array_of_results(results);
  }
  // None among numbers: NumPy's constructor makes an object array of them.
  npy_intp dims[1] = {static_cast<npy_intp>(size)};
  nb::object array = checked(PyArray_SimpleNew(1, dims, NPY_OBJECT));
  auto *slots =
      static_cast<PyObject **>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(array.ptr())));
  for (std::size_t i = 0; i < size; ++i)
    slots[i] = (numbers[i] == NO_NUMBER ? nb::none() : object_of(numbers[i])).release().ptr();
  return array;
}

bool plain_flag(nb::handle value, bool &flag) {
  if (value.ptr() != Py_True && value.ptr() != Py_False) return false;
  flag = value.ptr() == Py_True;
  return true;
}

} // namespace tamblix::functions::date
