// to_float_fixed, round_down and round_up: deprecated single-number rounding in
// the host's own arithmetic, each logging its deprecation first.
#include <cstdint>

#include "common/limits.h"
#include "common/numpy.h"
#include "common/object_arrays.h"
#include "common/python_calls.h"
#include "framework/coercion.h"
#include "framework/families.h"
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

nb::object to_float_fixed_body(Arguments args) {
  log_deprecated("Expression Engine 'to_float_fixed' is deprecated use 'round' instead.");
  nb::object digits = format_one("%d", args[1]);
  if (beyond_max_precision(checked(PyLong_FromUnicodeObject(digits.ptr(), 10))))
    raise_precision_above_limit();
  nb::object format = checked(PyUnicode_FromFormat("%%.%Uf", digits.ptr()));
  nb::object x = checked(PyNumber_Float(args[0].ptr()));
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
      int overflow = 0;
      const long long n = PyLong_AsLongLongAndOverflow(times.ptr(), &overflow);
      if (n == -1 && PyErr_Occurred()) throw nb::python_error();
      const std::int64_t size =
          overflow ? MAX_VALUE_SIZE + 1
                   : saturating_size_product(static_cast<std::int64_t>(nb::len(num)), n);
      check_value_size(size);
    }
  }
  return checked(PyNumber_Multiply(num.ptr(), scale.ptr()));
}

// Whether an object array of decimals holds a host number beyond MAX_PRECISION:
// 10 to such a power, entry by entry in the host's arithmetic, would take
// practically forever and all memory.  (Fixed-width entries stay fixed-width.)
bool holds_decimals_beyond_max_precision(nb::handle decimals) {
  if (!PyArray_Check(decimals.ptr()) ||
      PyArray_TYPE(reinterpret_cast<PyArrayObject *>(decimals.ptr())) != NPY_OBJECT)
    return false;
  return any_object(decimals,
                    [](nb::handle entry, npy_intp) { return beyond_max_precision(entry); });
}

// Scale by 10**decimals, apply NumPy's `NumpyName`, divide back, one host float.
template <const char *NumpyName, const char *DeprecationText>
nb::object rounded_by_scale_body(Arguments args) {
  log_deprecated(DeprecationText);
  nb::handle num = args[0], decimals = args[1];
  if (beyond_max_precision(decimals))
    return checked(
        PyNumber_Float(checked(PyNumber_Multiply(num.ptr(), nb::float_(1.0).ptr())).ptr()));
  if (holds_decimals_beyond_max_precision(decimals))
    raise_precision_above_limit();
  nb::object scale = checked(PyNumber_Power(nb::int_(10).ptr(), decimals.ptr(), Py_None));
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
