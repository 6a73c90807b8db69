// to_float_fixed, round_down and round_up: deprecated single-number rounding in
// the host's own arithmetic, each logging its deprecation first.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/held_array.h"
#include "common/limits.h"
#include "common/numpy.h"
#include "common/object_arrays.h"
#include "common/python_calls.h"
#include "framework/coercion.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "functions/math/math_support.h"

namespace tamblix::functions::math {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// `format` % (argument,) with the host's printf-style formatting.
nb::object format_one(const char *format, nb::handle argument) {
  return checked(PyUnicode_Format(nb::str(format).ptr(), nb::make_tuple(argument).ptr()));
}

// Characters of `x` written with `digits` (>= 0) places after the point: the
// sign, the whole part, the point and the places.  Exact whenever the text
// could approach the size ceiling (a carry of the rounding adds a digit only
// at a few hundred places, where a double's digits are not yet used up).
ValueSize fixed_text_length(double x, long long digits) {
  if (!std::isfinite(x)) return 4; // "-inf"
  char whole[400];                  // a double's whole part has at most 309 digits
  const int whole_digits = std::snprintf(whole, sizeof whole, "%.0f", std::trunc(std::fabs(x)));
  const std::int64_t fixed = (std::signbit(x) ? 1 : 0) + whole_digits;
  if (digits == 0) return fixed;
  return size_sum(fixed + 1, digits);
}

// The number that "%d" wrote, saturated at the 64-bit maximum (-1 for any
// negative one).
long long places_written(nb::handle digits) {
  nb::object number = checked(PyLong_FromUnicodeObject(digits.ptr(), 10));
  int overflow = 0;
  const long long places = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (places == -1 && PyErr_Occurred()) throw nb::python_error();
  if (overflow) return overflow > 0 ? INT64_MAX : -1;
  return places;
}

// "%.<precision>f" % float(x), read back as a float.  Any precision is
// formatted as the host does, as long as the text stays within the ceiling.
nb::object to_float_fixed_body(Arguments args) {
  log_deprecated("Expression Engine 'to_float_fixed' is deprecated use 'round' instead.");
  nb::object digits = format_one("%d", args[1]);
  nb::object format = checked(PyUnicode_FromFormat("%%.%Uf", digits.ptr()));
  nb::object x = checked(PyNumber_Float(args[0].ptr()));
  // A negative precision is refused by the formatting itself.
  const long long places = places_written(digits);
  if (places >= 0) check_value_size(fixed_text_length(PyFloat_AS_DOUBLE(x.ptr()), places));
  nb::object text = checked(PyUnicode_Format(format.ptr(), nb::make_tuple(x).ptr()));
  return checked(PyFloat_FromString(text.ptr()));
}

// Values that an integer repeats instead of multiplying.
bool repeated_by_integers(PyObject *value) {
  return PyUnicode_Check(value) || PyBytes_Check(value) || PyList_Check(value) ||
         PyTuple_Check(value);
}

bool holds_text(PyObject *value) {
  if (PyUnicode_Check(value) || PyBytes_Check(value)) return true;
  if (!PyArray_Check(value) || PyArray_TYPE(reinterpret_cast<PyArrayObject *>(value)) != NPY_OBJECT)
    return false;
  return any_object(value, [](nb::handle entry, npy_intp) {
    return repeated_by_integers(entry.ptr());
  });
}

// num * scale.  Text times an integer would be a repetition that NumPy's
// floor and ceil refuse with the same TypeError as the text itself, so it is
// not built; a list or tuple is repeated only within the size ceiling.
nb::object scaled_number(nb::handle num, nb::handle scale) {
  if (PyIndex_Check(scale.ptr())) {
    if (holds_text(num.ptr())) return nb::borrow(num);
    if (repeated_by_integers(num.ptr())) {
      nb::object times = checked(PyNumber_Index(scale.ptr()));
      check_repeated_size(times, static_cast<std::int64_t>(nb::len(num)));
    }
  }
  return checked(PyNumber_Multiply(num.ptr(), scale.ptr()));
}

// `decimals` as the count it holds: a NumPy number read as its host number,
// and every host integer beyond MAX_PRECISION brought within it (in an object
// array, in a copy in which such entries were replaced).  An object array is
// read from a copy that holds its entries (common/held_array.h): the entries'
// own code runs while they are read here and in NumPy's power of them.
// (Fixed-width entries stay fixed-width: NumPy's powers of them are bounded.)
nb::object counted_decimals(nb::handle decimals) {
  nb::object count = held_entries(framework::host_number(decimals));
  if (!PyArray_Check(count.ptr())) return bounded_precision(count);
  auto *arr = reinterpret_cast<PyArrayObject *>(count.ptr());
  if (PyArray_TYPE(arr) != NPY_OBJECT) return count;
  nb::object copy;
  nb::object entries = checked(PyArray_Ravel(arr, NPY_CORDER));
  auto *flat = reinterpret_cast<PyArrayObject *>(entries.ptr());
  for (npy_intp i = 0; i < PyArray_DIM(flat, 0); ++i) {
    PyObject *entry = *static_cast<PyObject **>(PyArray_GETPTR1(flat, i));
    if (!entry) continue;
    nb::object bounded = bounded_precision(entry);
    if (bounded.ptr() == entry) continue;
    // A new C-ordered copy: entry i of the raveled array is its i-th slot.
    if (!copy.is_valid()) copy = checked(PyArray_NewCopy(arr, NPY_CORDER));
    PyObject **slot =
        static_cast<PyObject **>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(copy.ptr()))) + i;
    Py_XSETREF(*slot, bounded.release().ptr());
  }
  return copy.is_valid() ? copy : count;
}

// Whether a finite float times an integer scale leaves the double range: it
// then has no digits beyond that many places.
bool scale_leaves_range(nb::handle num, nb::handle scale) {
  if (!PyFloat_Check(num.ptr()) || !PyLong_Check(scale.ptr())) return false;
  const double x = PyFloat_AS_DOUBLE(num.ptr());
  if (!std::isfinite(x)) return false;
  const double factor = PyLong_AsDouble(scale.ptr());
  if (factor == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw nb::python_error();
    PyErr_Clear();
    return true;
  }
  return !std::isfinite(x * factor);
}

// Scale by 10**decimals, apply NumPy's `NumpyName`, divide back, one host float.
template <const char *NumpyName, const char *DeprecationText>
nb::object rounded_by_scale_body(Arguments args) {
  log_deprecated(DeprecationText);
  // The host's arithmetic over the numbers given: a NumPy number computes as
  // the exact integer or the double it holds, never in its own width.
  nb::object decimals = counted_decimals(args[1]);
  // NumPy's product of an object array runs each entry's own code with the
  // entry borrowed: the host's is multiplied from a copy that holds them.
  nb::object num = held_entries(framework::host_number(args[0]));
  nb::object scale = checked(PyNumber_Power(nb::int_(10).ptr(), decimals.ptr(), Py_None));
  if (scale_leaves_range(num, scale)) return checked(PyNumber_Float(num.ptr()));
  nb::object rounded = framework::numpy_function(NumpyName)(scaled_number(num, scale));
  nb::object quotient = checked(PyNumber_TrueDivide(rounded.ptr(), scale.ptr()));
  return checked(PyNumber_Float(quotient.ptr()));
}

constexpr char FLOOR[] = "floor";
constexpr char CEIL[] = "ceil";
constexpr char ROUND_DOWN_TEXT[] =
    "Expression Engine 'round_down' is deprecated use 'floor' instead.";
constexpr char ROUND_UP_TEXT[] = "Expression Engine 'round_up' is deprecated use 'ceil' instead.";

const framework::FunctionDescriptor DEPRECATED_ROUNDING_FUNCTIONS[] = {
    {"to_float_fixed",
     {{"x"}, {"precision"}},
     Apply::whole_value,
     to_float_fixed_body,
     "Rounds the given number to a fixed number of decimal places (deprecated)."},
    {"round_down",
     {{"num"}, {"decimals", Default::integer(0)}},
     Apply::whole_value,
     rounded_by_scale_body<FLOOR, ROUND_DOWN_TEXT>,
     "Rounds the given number down to the given decimals (deprecated)."},
    {"round_up",
     {{"num"}, {"decimals", Default::integer(0)}},
     Apply::whole_value,
     rounded_by_scale_body<CEIL, ROUND_UP_TEXT>,
     "Rounds the given number up to the given decimals (deprecated)."},
};

TAMBLIX_FORMULA_FAMILY(math, DEPRECATED_ROUNDING_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
