// round, floor, ceil, fix and rint: rounding at a number of decimal places.
#include <cmath>
#include <limits>

#include "common/numpy.h"
#include "common/python_calls.h"
#include "framework/casts.h"
#include "framework/coercion.h"
#include "framework/families.h"
#include "functions/math/aggregate_support.h"
#include "functions/math/clean_vectors.h"
#include "functions/math/math_support.h"
#include "functions/math/scalar_path.h"

namespace tamblix::functions::math {
namespace {

using namespace nb::literals;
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

// 10**308 is the largest power of ten a double holds.
constexpr long long LARGEST_DOUBLE_POWER = 308;

bool integer_numbers(nb::handle numbers) {
  nb::object array = checked(PyArray_FROM_O(numbers.ptr()));
  return PyTypeNum_ISINTEGER(PyArray_TYPE(reinterpret_cast<PyArrayObject *>(array.ptr())));
}

nb::object numpy_call(const char *name, nb::handle first, nb::handle second) {
  return framework::numpy_function(name)(first, second);
}

// A finite value whose product with 10**precision leaves the double range has
// no digits beyond that precision: at a positive precision it is its own
// rounding.  At a negative precision whose power of ten leaves the range,
// every finite value rounds to a zero of its sign.  Elsewhere the rounding
// stands: `rounded` is non-finite for a number exactly where the scaling
// overflowed, or where the number is infinite (and stays so).
nb::object settled(nb::handle numbers, nb::handle rounded, long long precision) {
  nb::object is_finite = framework::numpy_function("isfinite");
  nb::object finite = is_finite(rounded);
  if (truth(framework::numpy_function("all")(finite))) return nb::borrow(rounded);
  nb::object lost = ~framework::numpy_function("isnan")(numbers) & ~finite;
  if (!truth(framework::numpy_function("any")(lost))) return nb::borrow(rounded);
  nb::object where = framework::numpy_function("where");
  nb::object kept =
      precision > 0 ? nb::borrow(numbers)
                    : where(is_finite(numbers), numpy_call("copysign", nb::float_(0.0), numbers),
                            numbers);
  // NumPy's where gives the machine's byte order: the rounding's own element
  // type is kept.
  return where(lost, kept, rounded).attr("astype")(rounded.attr("dtype"), "copy"_a = false);
}

// NumPy's round of a float64 vector in either byte order, natively a slice at
// a time, while numpy.round is NumPy's own and its power of ten is exact: at a
// precision other than 0 NumPy rounds into an array of the value's own element
// type, byte order included, at 0 through rint, which gives the machine's.
// Declined as scaled_vector declines.
nb::object rounded_vector(nb::handle value, long long precision) {
  double power;
  if (!dense_vector_of(value.ptr(), NPY_FLOAT64) ||
      !exact_power_of_ten(std::llabs(precision), power) ||
      !framework::numpy_function_is_original("round"))
    return nb::object();
  return scaled_vector(value, Rounding::half_even, power,
                       precision < 0 ? Scaling::divided : Scaling::multiplied, precision != 0);
}

nb::object round_body(Arguments args) {
  nb::object precision = cast_precision(args[1]);
  if (precision.is_none()) return nb::none();
  const long long digits = host_index(precision);
  nb::object result = round_number(args[0], digits);
  if (!result.is_valid()) result = rounded_vector(args[0], digits);
  if (result.is_valid()) return result;
  auto round = [&](nb::handle given) -> nb::object {
    if (digits < -LARGEST_DOUBLE_POWER && integer_numbers(given))
      return numpy_call("multiply", given, nb::int_(0));
    if (digits != 0) return settled(given, numpy_call("round", given, precision), digits);
    // Floats round through rint to a native float64 from either byte order,
    // from a native copy (an integer array keeps its own element type, so it
    // stays as it is).
    return numpy_call("round", native_vector_of(given, NPY_FLOAT64), precision);
  };
  return framework::float_vectorize(round, Py_False, Py_None, args[0]);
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

// Whether integer numbers times the positive integer `scale` leave int64.
bool integer_product_overflows(nb::handle numbers, nb::handle scale) {
  if (!integer_numbers(numbers) || !PyLong_Check(scale.ptr())) return false;
  int overflow = 0;
  const long long factor = PyLong_AsLongLongAndOverflow(scale.ptr(), &overflow);
  if (factor == -1 && PyErr_Occurred()) throw nb::python_error();
  if (overflow) return true;
  const long long limit = std::numeric_limits<long long>::max() / factor;
  nb::object beyond = checked(PyObject_RichCompare(numbers.ptr(), nb::int_(limit).ptr(), Py_GT)) |
                      checked(PyObject_RichCompare(numbers.ptr(), nb::int_(-limit).ptr(), Py_LT));
  return truth(framework::numpy_function("any")(beyond));
}

// scaled_vector, which stands for NumPy's own functions only: `numpy_name`,
// and around it at a precision the multiplication and division.
nb::object original_scaled_vector(nb::handle value, Rounding rounding, const char *numpy_name,
                                  double scale) {
  using framework::numpy_function_is_original;
  if (!dense_vector_of(value.ptr(), NPY_FLOAT64) || !numpy_function_is_original(numpy_name) ||
      (scale != 1.0 &&
       !(numpy_function_is_original("multiply") && numpy_function_is_original("true_divide"))))
    return nb::object();
  return scaled_vector(value, rounding, scale);
}

// floor, ceil and fix: at precision 0 the NumPy function itself; otherwise
// scale by 10**precision, apply it, and divide back, invalid entries staying
// NaN until the end, where they become none.
template <const char *NumpyName, double (*F)(double), Rounding R>
nb::object scaled_body(Arguments args) {
  nb::object precision = cast_precision(args[1]);
  if (precision.is_none()) return nb::none();
  const int is_zero = PyObject_RichCompareBool(precision.ptr(), nb::int_(0).ptr(), Py_EQ);
  if (is_zero < 0) throw nb::python_error();
  if (is_zero) {
    nb::object result = scaled_number<F>(args[0], 1.0);
    if (!result.is_valid()) result = original_scaled_vector(args[0], R, NumpyName, 1.0);
    return result.is_valid() ? result : apply_numpy(NumpyName, args[0]);
  }

  nb::object scale = checked(PyNumber_Power(nb::int_(10).ptr(), precision.ptr(), Py_None));
  double factor;
  if (scale_as_double(scale, factor)) {
    nb::object result = scaled_number<F>(args[0], factor);
    // The same three passes over a float64 vector, in one.
    if (!result.is_valid()) result = original_scaled_vector(args[0], R, NumpyName, factor);
    if (result.is_valid()) return result;
  }
  const long long digits = host_index(precision);
  if (digits > LARGEST_DOUBLE_POWER) scale = nb::float_(INFINITY);
  auto scaled_rounding = [&](nb::handle numbers) -> nb::object {
    nb::object exact = nb::borrow(numbers);
    // An integer whose product leaves 64 bits is scaled as the float it is.
    if (digits > 0 && integer_product_overflows(numbers, scale))
      exact = framework::numpy_function("asarray")(numbers, "float64");
    nb::object rounded = framework::numpy_function(NumpyName)(numpy_call("multiply", exact, scale));
    nb::object quotient = numpy_call("true_divide", rounded, scale);
    return digits > 0 ? settled(exact, quotient, digits) : quotient;
  };
  return framework::float_vectorize(scaled_rounding, Py_False, Py_None, args[0]);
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
     scaled_body<FLOOR, down, Rounding::floor>,
     "Returns the floor of the given value of the given number or array."},
    {"ceil",
     {{"value"}, {"precision", Default::integer(0)}},
     Apply::whole_value,
     scaled_body<CEIL, up, Rounding::ceil>,
     "Returns the ceiling value of the given number or array."},
    {"fix",
     {{"value"}, {"precision", Default::integer(0)}},
     Apply::whole_value,
     scaled_body<TRUNC, toward_zero, Rounding::toward_zero>,
     "Returns the rounded towards zero value of the given number or array."},
    numpy_mapped<RINT, unary_float64<round_half_even>>(
        "rint", "Returns the nearest integer of the given number or array."),
};

TAMBLIX_FORMULA_FAMILY(math, ROUNDING_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
