// round, floor, ceil, fix and rint: rounding at a number of decimal places.
#include <cmath>

#include "common/python_calls.h"
#include "framework/casts.h"
#include "framework/families.h"
#include "functions/math/math_support.h"
#include "functions/math/scalar_path.h"

namespace tamblix::functions::math {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// The precision as an integer within MAX_PRECISION, or none when it cannot be
// read as one.
nb::object cast_precision(nb::handle precision) {
  return bounded_precision(framework::cast_int(precision, nb::none()));
}

double round_half_even(double x) {
  return std::rint(x);
}
double toward_zero(double x) {
  return std::trunc(x);
}
double down(double x) {
  return std::floor(x);
}
double up(double x) {
  return std::ceil(x);
}

// NumPy's round of a lone number: an integer at a precision d >= 0 comes back
// as it is; a float is scaled by 10**|d|, rounded half to even and scaled back.
nb::object round_number(nb::handle value, long long precision) {
  Number number;
  if (!read_number(value, number)) return nb::object();
  if (number.is_integer) return precision >= 0 ? int64_scalar(number.integer) : nb::object();
  double scale;
  if (!exact_power_of_ten(std::llabs(precision), scale)) return nb::object();
  double out;
  const bool quiet = compute_quietly(
      [&] {
        const double x = fresh(number.real);
        return precision >= 0 ? std::rint(x * scale) / scale : std::rint(x / scale) * scale;
      },
      out);
  return quiet ? float64_or_none(out) : nb::object();
}

nb::object round_body(Arguments args) {
  nb::object precision = cast_precision(args[1]);
  if (precision.is_none()) return nb::none();
  nb::object result = round_number(args[0], nb::cast<long long>(precision));
  return result.is_valid() ? result : apply_numpy("round", args[0], {precision});
}

// The three passes of floor, ceil and fix for a lone float: multiply by the
// scale, apply F, divide by the scale (at precision 0 the scale is 1, and the
// product and quotient leave the value as it is).
template <double (*F)(double)> nb::object scaled_number(nb::handle value, double scale) {
  Number number;
  if (!read_number(value, number) || number.is_integer) return nb::object();
  double out;
  if (!compute_quietly([&] { return F(fresh(number.real) * scale) / scale; }, out))
    return nb::object();
  return float64_or_none(out);
}

// The scale as NumPy reads it beside a float64: a float as it is, a power of
// ten below 2**53 exactly; false for a larger integer.
bool scale_as_double(nb::handle scale, double &factor) {
  PyObject *s = scale.ptr();
  if (PyFloat_CheckExact(s)) {
    factor = PyFloat_AS_DOUBLE(s);
    return true;
  }
  int overflow = 0;
  const long long power = PyLong_AsLongLongAndOverflow(s, &overflow);
  if (power == -1 && PyErr_Occurred()) throw nb::python_error();
  if (overflow || power <= 0 || power > (1LL << 53)) return false;
  factor = static_cast<double>(power);
  return true;
}

// floor, ceil and fix: at precision 0 the NumPy function itself; otherwise
// scale by 10**precision, apply it, and divide back.  The inner passes keep
// invalid entries as NaN so that only the last one turns them into none.
template <const char *NumpyName, double (*F)(double)> nb::object scaled_body(Arguments args) {
  nb::object precision = cast_precision(args[1]);
  if (precision.is_none()) return nb::none();
  const int is_zero = PyObject_RichCompareBool(precision.ptr(), nb::int_(0).ptr(), Py_EQ);
  if (is_zero < 0) throw nb::python_error();
  if (is_zero) {
    nb::object result = scaled_number<F>(args[0], 1.0);
    return result.is_valid() ? result : apply_numpy(NumpyName, args[0]);
  }

  nb::object scale = checked(PyNumber_Power(nb::int_(10).ptr(), precision.ptr(), Py_None));
  double factor;
  if (scale_as_double(scale, factor)) {
    nb::object result = scaled_number<F>(args[0], factor);
    if (result.is_valid()) return result;
  }
  nb::object nan = nan_object();
  nb::object scaled = apply_numpy("multiply", args[0], {scale}, nan);
  nb::object rounded = apply_numpy(NumpyName, scaled, {}, nan);
  return apply_numpy("true_divide", rounded, {scale});
}

constexpr char FLOOR[] = "floor";
constexpr char CEIL[] = "ceil";
constexpr char TRUNC[] = "trunc"; // numpy.fix's values; numpy.fix is deprecated from NumPy 2.5
constexpr char RINT[] = "rint";

const framework::FunctionDescriptor ROUNDING_FUNCTIONS[] = {
    {"round",
     {{"value"}, {"precision", Default::integer(0)}},
     Apply::whole_value,
     round_body,
     "Returns the rounded value of the given number or array."},
    {"floor",
     {{"value"}, {"precision", Default::integer(0)}},
     Apply::whole_value,
     scaled_body<FLOOR, down>,
     "Returns the floor of the given value of the given number or array."},
    {"ceil",
     {{"value"}, {"precision", Default::integer(0)}},
     Apply::whole_value,
     scaled_body<CEIL, up>,
     "Returns the ceiling value of the given number or array."},
    {"fix",
     {{"value"}, {"precision", Default::integer(0)}},
     Apply::whole_value,
     scaled_body<TRUNC, toward_zero>,
     "Returns the rounded towards zero value of the given number or array."},
    {"rint",
     {{"value"}},
     Apply::whole_value,
     numpy_body<RINT, unary_float64<round_half_even>>,
     "Returns the nearest integer of the given number or array."},
};

TAMBLIX_FORMULA_FAMILY(math, ROUNDING_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
