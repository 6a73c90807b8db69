// What the date family shares: the date-argument rule, the library's types and
// values, and the whole-array paths over texts in the default date forms.
//
// The date-argument rule.  A date function hands the value it expects a date in
// to the framework cast (`cast_date` with default None): a text of 8 characters
// is read as a date, one of 17 as a date-time (UTC), a Date or DateTime passes,
// and anything else gives None with the cast's warning on the framework logger.
// `date_argument` gives exactly that; it reads the default text forms natively
// and leaves every other value to the framework cast.
//
// The array path.  `DateColumn` walks a one-dimensional text or object array and
// tells, for each element, either the day it denotes (read natively: a default
// text form or a Date/DateTime of the library) or that it read none, in which
// case the function applies its ordinary body to the element.  A function that reads its
// dates this way gives, element by element, what its body gives, without making
// a Date per element.  "Date functions II" reuses all of this.
#pragma once

#include <Python.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/followed_array.h"
#include "common/numpy.h"
#include "common/object_arrays.h"

#include "framework/call_scope.h"
#include "framework/date_types.h"
#include "framework/descriptor.h"
#include "framework/elementwise.h"
#include "platform/dates/civil.h"
#include "platform/dates/pydate.h"

namespace tamblix::functions::date {

namespace nb = nanobind;
using dates::Civil;
using dates::Clock;
using dates::Ordinal;

// The lengths of the default text forms: "YYYYMMDD" and "YYYYMMDD HH:MM:SS".
inline constexpr std::size_t DATE_TEXT_LENGTH = 8;
inline constexpr std::size_t DATE_TIME_TEXT_LENGTH = 17;

// A day read from a date argument; `timed` for a date-time, with its `clock`.
// `source` is the library value it was read from (borrowed, valid until Python
// code runs), or null for a text.  Plain data, filled in place by the readers.
struct Day {
  Ordinal ordinal = 0;
  Civil civil{1, 1, 1}; // the same day as year, month and day
  PyObject *source = nullptr;
  Clock clock{0, 0, 0};
  bool timed = false;
};

// The library's Date and DateTime classes (framework/date_types.h).
using Library = framework::DateClasses;
inline Library library() {
  return framework::date_classes();
}

// Fills `day` with the day a text in a default form denotes ("20230704" or
// "20230704 01:02:03"), read from `length` code units; false for any other text,
// an impossible date or time included (the framework cast then decides, and warns).
template <typename Char> bool read_default_text(const Char *chars, std::size_t length, Day &day);

// The same for a value: an exact str or NumPy str scalar in a default form, a
// Date of exactly the library's type, or a DateTime of exactly its type in UTC
// without microseconds; false for anything else.  Runs no Python code.
bool read_day(PyObject *value, const Library &lib, Day &day);

// The framework cast of a date argument with default None: a Date, a DateTime
// (kept unless `only_date`), or None after the cast's warning.  Runs Python code
// (the warning, the library's readers) for values `read_day` does not read.
nb::object date_argument(nb::handle value, bool only_date = false);

// The framework cast of a value that `read_day` did not read: the cast's fallback
// at once (warning, default) for a value that is surely no date (None, a number,
// a boolean, a text of another length or of a default form's layout with an
// impossible date or time), the whole cast otherwise.  Runs Python code.
nb::object cast_unread(nb::handle value, nb::handle default_value, nb::handle only_date);

// New library values: the Date of a day; the UTC DateTime of a day and time.
nb::object new_date(const Library &lib, Ordinal ordinal);
nb::object new_date(const Library &lib, const Civil &civil);
nb::object new_date_time(const Library &lib, Ordinal ordinal, Clock clock);

// What the framework cast gives for the value a day was read from: the value
// itself for a Date, and for a DateTime unless `only_date`; otherwise a new value.
nb::object day_value(const Library &lib, const Day &day, bool only_date);

// Calls value.<method>(bizdays=..., calendar=...) of the library; runs Python code
// (a substituted holiday source, the truth test of `bizdays`).
nb::object call_with_options(nb::handle value, const char *method, nb::handle bizdays,
                             nb::handle calendar);

// Whether `error` is of the host's ordinary kind (Exception or a subclass).
bool is_ordinary(const nb::python_error &error);

// Results of a date function over an array: values made once per key (a day, or
// a part's number) and reused, dates being immutable.  Keys within a window
// around the first one have a slot each (a window sized to the array, up to a few
// centuries of days; its memory is touched only where used); others share a
// small direct-mapped table.
class DayObjects {
public:
  // `elements`: how many values may be asked for (the window is sized to it).
  explicit DayObjects(Py_ssize_t elements);
  ~DayObjects();
  DayObjects(const DayObjects &) = delete;
  DayObjects &operator=(const DayObjects &) = delete;

  template <typename Make> nb::object get(Ordinal key, Make &&make) {
    if (used_.empty() && spare_.empty()) base_ = key - window_ / 2;
    const Ordinal index = key - base_;
    if (index >= 0 && index < window_) {
      PyObject *&slot = dense_[index];
      if (!slot) {
        slot = make().release().ptr();
        used_.push_back(index);
      }
      return nb::borrow(slot);
    }
    if (spare_.empty()) spare_.resize(SPARE);
    Slot &slot = spare_[static_cast<std::size_t>(key) % SPARE];
    if (!slot.value.is_valid() || slot.key != key) {
      slot.value = make();
      slot.key = key;
    }
    return slot.value;
  }

private:
  static constexpr std::size_t SPARE = 256;
  struct Slot {
    Ordinal key = 0;
    nb::object value;
  };
  Ordinal base_ = 0;
  Ordinal window_ = 0;
  PyObject **dense_ = nullptr; // zeroed memory of window_ slots
  std::vector<Ordinal> used_;  // the dense slots that hold a value
  std::vector<Slot> spare_;
};

// np.array(results), made directly as an object array when every result is a
// plain scalar (a number, a text, None or a date) and one is None or a date, the
// way NumPy's constructor would make it.  `source` is the value the results
// come from, as framework::array_from_results takes it.
nb::object array_of_results(std::vector<nb::object> &results, nb::handle source = nb::handle());

// A plain scalar result (a number, a text, None or a date): one NumPy does not
// look into.
bool is_plain_result(PyObject *result);

// The object array of the results, which it takes.
nb::object object_array_of(std::vector<nb::object> &results);

// An exact str or NumPy str scalar (whose length and characters are its own).
bool is_plain_text(PyObject *value);

// `use(const Char *chars, std::size_t length)` over the characters of a str, with
// Char the code unit of its storage.
template <typename Use> auto with_characters(PyObject *text, Use &&use) {
  const std::size_t length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
  const void *data = PyUnicode_DATA(text);
  switch (PyUnicode_KIND(text)) {
  case PyUnicode_1BYTE_KIND:
    return use(static_cast<const Py_UCS1 *>(data), length);
  case PyUnicode_2BYTE_KIND:
    return use(static_cast<const Py_UCS2 *>(data), length);
  default:
    return use(static_cast<const Py_UCS4 *>(data), length);
  }
}

// A one-dimensional text or object array seen element by element.  The array
// is followed along the walk (common/followed_array.h): each step reads it as
// it was when `length()` last looked at it, so that other code that reshapes,
// retypes or resizes it meanwhile (an element's own methods, a signal handler,
// another thread) makes the walk go on over the array as it then is, never
// read past its memory.
class DateColumn {
public:
  // Nothing for any array the walk does not handle (other element types, other
  // dimensions, subclasses); the caller then declines its shortcut.
  static std::optional<DateColumn> of(nb::handle array, const Library &lib);

  // Elements along the first axis now: the array is looked at again first.
  // None once it is no longer a one-dimensional array of texts or objects.
  Py_ssize_t length() {
    if (entries_.follow()) read_layout();
    return length_;
  }

  // Applies `on_day(const Day &)` to every element read as a day and
  // `on_other(nb::handle element)` to every other element, in order, and returns
  // the array of the results.  Both may run Python code: the array is followed
  // before every element.
  //
  // With `DayDates`, every result of `on_day` is a date (a Date or DateTime):
  // then only the other results are looked at to choose the array's type.
  template <bool DayDates = false, typename OnDay, typename OnOther>
  nb::object map(OnDay &&on_day, OnOther &&on_other) {
    framework::GatheredResults gathered(array());
    gathered.reserve(static_cast<std::size_t>(length_));
    Day day;
    bool some_date = false, others_plain = true;
    framework::ScopeOnDemand scope;
    for (Py_ssize_t i = 0; i < length(); ++i) {
      if (!read(i, day)) {
        scope.open();
        nb::object result = on_other(element(i));
        others_plain = others_plain && is_plain_result(result.ptr());
        gathered.push(std::move(result));
      } else if (DayDates) {
        gathered.push_date(on_day(day));
        some_date = true;
      } else {
        gathered.push(on_day(day));
      }
    }
    std::vector<nb::object> results = gathered.take();
    if (DayDates && some_date && others_plain) return object_array_of(results);
    return array_of_results(results, array());
  }

  // The same for results that are host integers, or booleans (`Booleans`), where
  // they come from a day: `on_day(const Day &)` gives the number (NO_NUMBER for
  // None), made into an object only where the array needs objects.  Gives what
  // NumPy's constructor makes of the same objects.
  static constexpr long long NO_NUMBER = LLONG_MIN;
  template <bool Booleans, typename OnDay, typename OnOther>
  nb::object map_numbers(OnDay &&on_day, OnOther &&on_other) {
    std::vector<long long> numbers;
    Others others; // the results that are not numbers, with their places
    numbers.reserve(static_cast<std::size_t>(length_));
    Day day;
    framework::ScopeOnDemand scope;
    for (Py_ssize_t i = 0; i < length(); ++i) {
      if (read(i, day)) {
        numbers.push_back(on_day(day));
        if (numbers.back() == NO_NUMBER) others.emplace_back(numbers.size() - 1, nb::none());
        continue;
      }
      scope.open();
      nb::object result = on_other(element(i));
      long long number = 0;
      if (as_number<Booleans>(result.ptr(), number)) {
        numbers.push_back(number);
      } else {
        numbers.push_back(NO_NUMBER);
        others.emplace_back(numbers.size() - 1, std::move(result));
      }
    }
    return numbers_array(Booleans, numbers, others);
  }

  // The same over the elements' texts: `on_text(const Char *chars, size_t length)`
  // for every element that is an exact str, a NumPy str or an entry of a text
  // array, giving a result or an empty object to decline (it reads the
  // characters, which are borrowed, before it makes any object);
  // `on_other(element)` for every other element and every declined one.
  template <typename OnText, typename OnOther>
  nb::object map_texts(OnText &&on_text, OnOther &&on_other) {
    framework::GatheredResults gathered(array());
    gathered.reserve(static_cast<std::size_t>(length_));
    framework::ScopeOnDemand scope;
    for (Py_ssize_t i = 0; i < length(); ++i) {
      nb::object result = with_text(i, on_text);
      if (!result.is_valid()) {
        scope.open();
        result = on_other(element(i));
      }
      gathered.push(std::move(result));
    }
    std::vector<nb::object> results = gathered.take();
    return array_of_results(results, array());
  }

  // For walks of their own (index below `length()` as it last answered):
  // whether the element at `index` is read as a day, and the element itself.
  // Neither runs Python code.
  bool read(Py_ssize_t index, Day &day) const;
  nb::object element(Py_ssize_t index) { return entries_.item(index); }

private:
  struct Made {}; // by `of`, in place
public:
  DateColumn(Made, nb::handle array, const Library &lib) : entries_(array), lib_(lib) {
    read_layout();
  }

private:
  // Takes in the array's layout as last followed.
  void read_layout();

  nb::handle array() const { return entries_.array(); }
  // Where the element at `index` lies, as the array was last looked at.
  const char *entry(Py_ssize_t index) const {
    const ArrayLayout &layout = entries_.layout();
    return layout.data() + index * layout.stride(0);
  }
  bool is_object_array() const { return objects_; }
  bool native_texts() const { return native_texts_; }

  // `on_text` applied to the text of an element (empty object for no text).
  template <typename OnText> nb::object with_text(Py_ssize_t index, OnText &&on_text) const {
    const char *item = entry(index);
    if (!is_object_array()) {
      if (!native_texts()) return nb::object();
      const auto *chars = reinterpret_cast<const Py_UCS4 *>(item);
      return on_text(chars, text_entry_length(chars));
    }
    PyObject *stored; // borrowed: `on_text` reads the text before it makes anything
    std::memcpy(&stored, item, sizeof stored);
    if (!stored || !is_plain_text(stored)) return nb::object();
    return with_characters(stored, on_text);
  }

  template <bool Booleans> static bool as_number(PyObject *result, long long &number) {
    if (Booleans) {
      number = result == Py_True;
      return PyBool_Check(result);
    }
    if (!PyLong_CheckExact(result)) return false;
    int overflow = 0;
    number = PyLong_AsLongLongAndOverflow(result, &overflow);
    return !overflow && number != NO_NUMBER;
  }
  using Others = std::vector<std::pair<std::size_t, nb::object>>;
  static nb::object numbers_array(bool booleans, const std::vector<long long> &numbers,
                                  Others &others);
  std::size_t text_entry_length(const Py_UCS4 *chars) const;

  FollowedArray entries_;
  Library lib_;
  // Of the layout as last followed: the elements along the first axis (none
  // but of a one-dimensional array of texts or objects), whether they are
  // objects, and whether they are texts read here (in the machine's byte
  // order, aligned).
  Py_ssize_t length_ = 0;
  bool objects_ = false, native_texts_ = false;
};

// Shortcut options: true for the two booleans, whose truth test runs no code.
bool plain_flag(nb::handle value, bool &flag);

} // namespace tamblix::functions::date
