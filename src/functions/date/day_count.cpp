// days_range (deprecated): the signed number of calendar days or business days
// between two dates given as texts, floats or arrays.
#include <string>
#include <type_traits>

#include "common/held_array.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "framework/errors.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "framework/modules.h"
#include "functions/date/date_support.h"

namespace tamblix::functions::date {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

constexpr char DEPRECATION[] =
    "Expression Engine 'days_range' is deprecated use 'dates_diff' instead.";

bool is_string_date(const Library &lib, nb::handle value) {
  PyObject *call[] = {lib.date.ptr(), value.ptr()};
  return truth(
      checked(PyObject_VectorcallMethod(interned("is_string_date").ptr(), call, 2, nullptr)));
}

// What removing every ".0" from a text, again and again until none is left,
// leaves: the removals never overlap, so in whatever order they are made the
// end is the same, found in one pass with a stack.
nb::object without_point_zeros(nb::handle text) {
  return with_characters(text.ptr(), [&](const auto *chars, std::size_t length) {
    using Char = std::remove_const_t<std::remove_pointer_t<decltype(chars)>>;
    std::basic_string<Char> kept; // never longer than the text, in its own code units
    kept.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
      if (chars[i] == '0' && !kept.empty() && kept.back() == '.')
        kept.pop_back();
      else
        kept.push_back(chars[i]);
    }
    return checked(PyUnicode_FromKindAndData(static_cast<int>(sizeof(Char)), kept.data(),
                                             static_cast<Py_ssize_t>(kept.size())));
  });
}

// The text made of str(value) by taking out ".0" until none is left, when the
// library reads it as a date; None otherwise.  No text that still holds ".0" is
// a date (a date text is all digits), so the end of the removals alone decides.
nb::object date_text_of(const Library &lib, nb::handle value) {
  nb::object text = without_point_zeros(framework::host_str(value));
  return is_string_date(lib, text) ? text : nb::none();
}

// The date text a value stands for: a date text itself; a float, or a value
// holding ".0", by its text without ".0"; an array whose any() and smallest
// distinct element are true by the text of its first element; None otherwise.
nb::object sanitize_value(const Library &lib, nb::handle given) {
  if (given.is_none()) return nb::none();
  // NumPy's membership test, truth and distinct entries of an array walk it
  // through its entries' own code, each entry borrowed: the host's object
  // array is read from a copy that holds them.
  nb::object value = held_entries(given);
  if (is_string_date(lib, value)) return nb::borrow(value);
  static PyObject *point_zero = PyUnicode_InternFromString(".0");
  if (PyFloat_Check(value.ptr())) return date_text_of(lib, value);
  const int holds = PySequence_Contains(value.ptr(), point_zero);
  if (holds < 0) throw nb::python_error();
  if (holds) return date_text_of(lib, value);
  if (!PyArray_Check(value.ptr())) return nb::none();
  if (!truth(value.attr("any")())) return nb::none();
  nb::object distinct = framework::loaded_module("numpy").attr("unique")(value);
  if (!truth(distinct[0])) return nb::none();
  nb::object first = nb::borrow(value[0]);
  return date_text_of(lib, first);
}

nb::object days_range_body(Arguments args) {
  nb::module_ module = framework::loaded_module("tamblix.sdk.engines.expression.functions.date");
  module.attr("log").attr("deprecated")(DEPRECATION);
  const Library lib = library();
  nb::object start_text = sanitize_value(lib, args[0]);
  nb::object end_text = sanitize_value(lib, args[1]);
  if (start_text.is_none() || end_text.is_none()) return nb::int_(0);
  nb::object start = lib.date_time.attr("fromisoformat")(start_text);
  nb::object end = lib.date_time.attr("fromisoformat")(end_text);
  double sign = 1.0;
  if (truth(checked(PyObject_RichCompare(start.ptr(), end.ptr(), Py_GT)))) {
    std::swap(start, end);
    sign = -1.0;
  }
  nb::object days;
  nb::object periodicity = held_entries(args[2]); // compared as sanitize_value reads
  if (truth(checked(PyObject_RichCompare(periodicity.ptr(), interned("D").ptr(), Py_EQ))))
    days = lib.date_time.attr("days_range")(start, end);
  else if (truth(checked(PyObject_RichCompare(periodicity.ptr(), interned("B").ptr(), Py_EQ))))
    days = lib.date_time.attr("bizdays_range")(start, end, args[3]);
  else
    framework::raise_error(PyExc_ValueError,
                           "Invalid periodicity. Please choose one of the following: D, B.");
  const Py_ssize_t count = PyObject_Length(days.ptr());
  if (count < 0) throw nb::python_error();
  return checked(PyFloat_FromDouble(sign * static_cast<double>(count)));
}

const framework::FunctionDescriptor DAY_COUNT_FUNCTIONS[] = {
    {"days_range",
     {{"string_start_date"},
      {"string_end_date", Default::none()},
      {"periodicity", Default::text("D")},
      {"calendar", Default::none()}},
     Apply::whole_value,
     days_range_body,
     "Counts the days or business days between two dates, negative when the start date is "
     "later (deprecated: use dates_diff)."},
};

TAMBLIX_FORMULA_FAMILY(date, DAY_COUNT_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::date
