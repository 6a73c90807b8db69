// previous_bizday, next_bizday, nth_bizday, nth_normal_day,
// bizday_after_specific_day, bizday_before_specific_day,
// bizday_after_specific_weekday and bizday_before_specific_weekday: one date
// found by a short English expression that the library's reader resolves.
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/followed_array.h"
#include "common/interrupts.h"
#include "common/keyed_table.h"
#include "common/numpy.h"
#include "common/object_arrays.h"
#include "common/python_calls.h"
#include "framework/casts.h"
#include "framework/call_scope.h"
#include "framework/families.h"
#include "functions/date/date_support.h"
#include "functions/date/library_shortcuts.h"
#include "platform/dates/business_days.h"
#include "platform/dates/installed.h"

namespace tamblix::functions::date {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

constexpr char READER[] = "get_date_from_expression";

PyObject *reader_name() {
  static PyObject *name = nullptr;
  return kept_interned(name, READER);
}

// Date.get_date_from_expression(text, year, month, day, calendar), all positional.
nb::object resolve_on_day(nb::handle text, nb::handle date, nb::handle calendar) {
  const Library lib = library();
  nb::object year = date.attr("year"), month = date.attr("month"), day = date.attr("day");
  PyObject *call[] = {lib.date.ptr(), text.ptr(), year.ptr(),
                      month.ptr(),    day.ptr(),  calendar.ptr()};
  return checked(PyObject_VectorcallMethod(reader_name(), call, 6, nullptr));
}

// Date.get_date_from_expression(text, year, month, calendar=calendar).
nb::object resolve_in_month(nb::handle text, nb::handle year, nb::handle month,
                            nb::handle calendar) {
  static PyObject *names = nb::make_tuple(interned("calendar")).release().ptr();
  const Library lib = library();
  PyObject *call[] = {lib.date.ptr(), text.ptr(), year.ptr(), month.ptr(), calendar.ptr()};
  return checked(PyObject_VectorcallMethod(reader_name(), call, 4, names));
}

nb::object text_of(nb::handle value) {
  return framework::cast_string(value, Py_None);
}

template <bool Next> nb::object adjacent_bizday_body(Arguments args) {
  nb::object date = date_argument(args[0], true);
  if (date.is_none()) return date;
  return resolve_on_day(interned(Next ? "next bizday" : "previous bizday"), date, args[1]);
}

// The same for a whole array, stepping from each day read here, while the reader
// and the holiday source are the library's own.
template <bool Next> nb::object adjacent_bizday_array(nb::handle array, Arguments args) {
  nb::handle calendar = args[1];
  if (!dates::is_installed_date_method(READER) || !library_holidays(calendar)) return nb::object();
  const Library lib = library();
  std::optional<DateColumn> column = DateColumn::of(array, lib);
  if (!column) return nb::object();
  std::optional<dates::HolidayView> holidays; // made at the first date, as the reader would
  DayObjects answers(column->length()), found(column->length());
  return column->map</*DayDates=*/true>(
      [&](const Day &day) {
        return answers.get(day.ordinal, [&] {
          if (!holidays) holidays.emplace(calendar.ptr());
          const Ordinal answer = dates::step_business_days(*holidays, day.ordinal, Next ? 1 : -1);
          return found.get(answer, [&] { return new_date(lib, answer); });
        });
      },
      [&](nb::handle element) {
        nb::handle slots[] = {element, calendar};
        return adjacent_bizday_body<Next>(Arguments(slots, 2));
      });
}

// Whether a fixed argument is read by its cast without running Python code, so
// that reading it once or once per element cannot be told apart.
bool plain_fixed(nb::handle value) {
  PyObject *v = value.ptr();
  return v == Py_None || PyBool_Check(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) ||
         PyUnicode_CheckExact(v);
}

// Whether a date argument is read as a day without the cast's fallback (no warning).
bool readable_date(nb::handle value) {
  Day day;
  return read_day(value.ptr(), library(), day);
}

// An integer element's bytes, as they lie, in a 64-bit key: within one array
// (one element type and byte order), two elements have the same key exactly
// when they hold the same number.  The usual eight bytes are one load.
std::uint64_t integer_key(const char *at, int size) {
  std::uint64_t key = 0;
  if (size == sizeof key)
    std::memcpy(&key, at, sizeof key);
  else
    std::memcpy(&key, at, static_cast<std::size_t>(size));
  return key;
}

// The texts of the keys a walk over fixed-width texts remembers: a key is
// looked up over the element's own bytes, trailing NULs included (within one
// array, two elements have the same key exactly when they hold the same
// text), and kept over a copy of them, which the calls cannot change.
class KeptTexts {
public:
  explicit KeptTexts(int size) : width_(static_cast<std::size_t>(size) / sizeof(char32_t)) {}
  HashedText at(const char *element) const {
    return HashedText(reinterpret_cast<const char32_t *>(element), width_, key_);
  }
  HashedText kept(const HashedText &text) {
    texts_.emplace_back(text.text, text.length);
    HashedText copy = text;
    copy.text = texts_.back().data();
    return copy;
  }

private:
  std::size_t width_;
  const HashKey &key_ = process_hash_key();
  std::deque<std::u32string> texts_; // where each stays as more are kept
};

// The calls over a one-dimensional array of integers or of fixed-width texts,
// one per distinct element, its key read from the element's bytes (`keep`
// makes the key the table holds of it).  Each element the loop of calls would
// give is made only for a key not seen yet.  The array's layout is followed
// (common/followed_array.h) where other code may have run since it was last
// read, after a call or a poll that checked, and read through that reading in
// between: should its element type or shape change meanwhile (Python code the
// calls ran, a signal handler), every later element goes through the call.
template <typename Key, typename Hash, typename ReadKey, typename KeepKey, typename Call>
void remember_by_bytes(nb::handle array, ReadKey read_key, KeepKey keep, Call call,
                       std::vector<nb::object> &results) {
  FollowedArray entries(array);
  const nb::object descr = nb::borrow(reinterpret_cast<PyObject *>(entries.layout().descr()));
  KeyedTable<Key, nb::object, Hash> answers;
  const std::int32_t work =
      1 + key_step_work(static_cast<std::size_t>(PyDataType_ELSIZE(entries.layout().descr())));
  std::uint64_t checks = interrupt_checks_made();
  bool called = false;
  for (npy_intp i = 0;; ++i) {
    // Polled before the array is followed: a handler may change it.
    poll_interrupts(work);
    if (called || interrupt_checks_made() != checks) {
      entries.follow();
      checks = interrupt_checks_made();
      called = false;
    }
    if (i >= entries.length()) break;
    const ArrayLayout &layout = entries.layout();
    if (layout.dims() != 1 || reinterpret_cast<PyObject *>(layout.descr()) != descr.ptr()) {
      nb::object element = entries.item(i);
      if (!element.is_valid()) break;
      results.push_back(call(element));
      called = true;
      continue;
    }
    const Key key = read_key(layout.data() + i * layout.stride(0));
    if (const nb::object *known = answers.find(key)) {
      results.push_back(*known);
      continue;
    }
    // Kept before the call, which may change the element.
    const Key kept = keep(key);
    nb::object result = call(entries.item(i));
    called = true;
    answers.insert(kept, result);
    results.push_back(std::move(result));
  }
}

// The element calls over an array of positions or ordinals (integers or texts)
// whose other arguments are read alike for every element, while the reader and
// the holiday source are the library's own: then an element's answer depends
// on its text alone, which elements of one kind holding the same value share,
// and the body runs once per distinct value.  Every call it saves would have
// run no Python code and logged nothing.  In an array of objects, exact texts,
// NumPy texts and exact ints are remembered under the value itself; once an
// element of another kind has gone through the body (which may run Python
// code), every later one does.
nb::object remembered_calls(nb::handle array, Arguments args, framework::Body body,
                            nb::handle calendar) {
  if (!dates::is_installed_date_method(READER) || !library_holidays(calendar)) return nb::object();
  auto *arr = reinterpret_cast<PyArrayObject *>(array.ptr());
  if (!PyArray_CheckExact(array.ptr()) || PyArray_NDIM(arr) != 1) return nb::object();
  const int type = PyArray_TYPE(arr);
  const bool integers = PyTypeNum_ISINTEGER(type);
  if (type != NPY_OBJECT && type != NPY_UNICODE && !integers) return nb::object();

  std::vector<nb::handle> slots(args.size());
  for (std::size_t i = 1; i < args.size(); ++i)
    slots[i] = args[i];
  const auto call = [&](nb::handle element) {
    slots[0] = element;
    return body(Arguments(slots.data(), slots.size()));
  };
  std::vector<nb::object> results;
  results.reserve(static_cast<std::size_t>(PyArray_DIM(arr, 0)));
  const int size = PyArray_ITEMSIZE(arr);
  framework::CallScope scope;
  if (integers) {
    remember_by_bytes<std::uint64_t, WordHash>(
        array, [&](const char *at) { return integer_key(at, size); },
        [](std::uint64_t key) { return key; }, call, results);
    return array_of_results(results);
  }
  if (type == NPY_UNICODE) {
    KeptTexts texts(size);
    remember_by_bytes<HashedText, HashedText::Stored>(
        array, [&](const char *at) { return texts.at(at); },
        [&](const HashedText &text) { return texts.kept(text); }, call, results);
    return array_of_results(results);
  }
  // By the element, texts and ints apart (a text is never compared with an
  // int); None answers None.
  nb::dict text_answers, int_answers;
  bool remembering = true;
  for_each_object(array, [&](nb::handle element, npy_intp) {
    PyObject *e = element.ptr();
    const bool text = is_plain_text(e);
    if (!remembering || !(text || PyLong_CheckExact(e) || e == Py_None)) {
      remembering = false;
      results.push_back(call(element));
      return;
    }
    if (e == Py_None) {
      results.push_back(nb::none());
      return;
    }
    nb::handle answers = text ? text_answers : int_answers;
    PyObject *known = PyDict_GetItemWithError(answers.ptr(), e);
    if (known) {
      results.push_back(nb::borrow(known));
      return;
    }
    if (PyErr_Occurred()) throw nb::python_error();
    nb::object result = call(element);
    if (PyDict_SetItem(answers.ptr(), e, result.ptr()) < 0) throw nb::python_error();
    results.push_back(std::move(result));
  });
  return array_of_results(results);
}

// "<day> bizday" (the n-th business day) or "<day> day" (the n-th calendar day).
template <bool Business> nb::object nth_day_body(Arguments args) {
  nb::object day = text_of(args[0]);
  nb::object month = framework::cast_int(args[1], Py_None);
  nb::object year = framework::cast_int(args[2], Py_None);
  if (day.is_none() || month.is_none() || year.is_none()) return nb::none();
  nb::object text = checked(PyUnicode_FromFormat(Business ? "%U bizday" : "%U day", day.ptr()));
  return resolve_in_month(text, year, month, args[3]);
}

// Over an array of ordinals, with a month and a year read alike for each.
template <bool Business> nb::object nth_day_array(nb::handle array, Arguments args) {
  if (!plain_fixed(args[1]) || !plain_fixed(args[2])) return nb::object();
  return remembered_calls(array, args, nth_day_body<Business>, args[3]);
}

// "<position> bizday after|before <D>th day", D the day of the month of the date.
template <bool After> nb::object specific_day_body(Arguments args) {
  nb::object position = text_of(args[0]);
  nb::object date = date_argument(args[1], true);
  if (position.is_none() || date.is_none()) return nb::none();
  nb::object day = date.attr("day");
  nb::object text = checked(PyUnicode_FromFormat(
      After ? "%U bizday after %Sth day" : "%U bizday before %Sth day", position.ptr(), day.ptr()));
  return resolve_in_month(text, date.attr("year"), date.attr("month"), args[2]);
}

// Over an array of positions, with a date read as a day without the cast's warning.
template <bool After> nb::object specific_day_array(nb::handle array, Arguments args) {
  if (!readable_date(args[1])) return nb::object();
  return remembered_calls(array, args, specific_day_body<After>, args[2]);
}

// "<position> <weekday> bizday after|before <D>th day".
template <bool After> nb::object specific_weekday_body(Arguments args) {
  nb::object date = date_argument(args[2], true);
  nb::object position = text_of(args[0]);
  nb::object weekday = text_of(args[1]);
  if (date.is_none() || position.is_none() || weekday.is_none()) return nb::none();
  nb::object day = date.attr("day");
  nb::object text = checked(
      PyUnicode_FromFormat(After ? "%U %U bizday after %Sth day" : "%U %U bizday before %Sth day",
                           position.ptr(), weekday.ptr(), day.ptr()));
  return resolve_in_month(text, date.attr("year"), date.attr("month"), args[3]);
}

// The same, with a weekday read alike for each position.
template <bool After> nb::object specific_weekday_array(nb::handle array, Arguments args) {
  if (!readable_date(args[2]) || !plain_fixed(args[1])) return nb::object();
  return remembered_calls(array, args, specific_weekday_body<After>, args[3]);
}

const framework::FunctionDescriptor BUSINESS_DAY_EXPRESSION_FUNCTIONS[] = {
    {"previous_bizday",
     {{"date"}, {"calendar", Default::none()}},
     Apply::elementwise,
     adjacent_bizday_body<false>,
     "Returns the last business day before the given date.",
     adjacent_bizday_array<false>},
    {"next_bizday",
     {{"date"}, {"calendar", Default::none()}},
     Apply::elementwise,
     adjacent_bizday_body<true>,
     "Returns the first business day after the given date.",
     adjacent_bizday_array<true>},
    {"nth_bizday",
     {{"day"}, {"month"}, {"year"}, {"calendar", Default::none()}},
     Apply::elementwise,
     nth_day_body<true>,
     "Returns the n-th business day of the given month.",
     nth_day_array<true>},
    {"nth_normal_day",
     {{"day"}, {"month"}, {"year"}, {"calendar", Default::none()}},
     Apply::elementwise,
     nth_day_body<false>,
     "Returns the n-th calendar day of the given month.",
     nth_day_array<false>},
    {"bizday_after_specific_day",
     {{"bizday_position"}, {"date"}, {"calendar", Default::none()}},
     Apply::elementwise,
     specific_day_body<true>,
     "Returns the business day at the given position after the day of the month of a date.",
     specific_day_array<true>},
    {"bizday_before_specific_day",
     {{"bizday_position"}, {"date"}, {"calendar", Default::none()}},
     Apply::elementwise,
     specific_day_body<false>,
     "Returns the business day at the given position before the day of the month of a date.",
     specific_day_array<false>},
    {"bizday_after_specific_weekday",
     {{"bizday_position"}, {"weekday"}, {"date"}, {"calendar", Default::none()}},
     Apply::elementwise,
     specific_weekday_body<true>,
     "Returns the business day on the given weekday at the given position from the day of the "
     "month of a date on.",
     specific_weekday_array<true>},
    {"bizday_before_specific_weekday",
     {{"bizday_position"}, {"weekday"}, {"date"}, {"calendar", Default::none()}},
     Apply::elementwise,
     specific_weekday_body<false>,
     "Returns the business day on the given weekday at the given position before the day of the "
     "month of a date.",
     specific_weekday_array<false>},
};

TAMBLIX_FORMULA_FAMILY(date, BUSINESS_DAY_EXPRESSION_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::date
