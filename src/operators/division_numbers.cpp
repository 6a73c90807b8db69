// Division of two host numbers without a NumPy call.  NumPy turns host floats
// into float64 and host integers into int64; here the same loops are computed
// directly, but only where they raise no floating-point condition (so the
// caller's error settings could not matter).  Every other case goes to NumPy.
#include <cfloat>
#include <climits>
#include <cmath>

#include "operators/internal.h"

namespace tamblix::operators {

namespace {

struct Number {
  bool is_integer;
  long long integer;
  double real;
};

// Host floats and host integers within 64 bits (booleans are not numbers here).
bool read_number(PyObject *value, Number &number) {
  if (PyFloat_CheckExact(value)) {
    number = {false, 0, PyFloat_AS_DOUBLE(value)};
    return true;
  }
  if (!PyLong_CheckExact(value)) return false;
  int overflow = 0;
  long long integer = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow) return false;
  number = {true, integer, static_cast<double>(integer)};
  return true;
}

// NumPy's int64 floor division and remainder (the quotient rounded toward
// negative infinity, the remainder with the divisor's sign; 0 for a zero divisor).
bool divide_integers(Division op, long long a, long long b, double &quotient) {
  if (b == 0) {
    quotient = 0.0;
    return true;
  }
  if (a == LLONG_MIN && b == -1) return false; // NumPy's overflow condition
  long long div = a / b, mod = a % b;
  if (mod != 0 && ((mod < 0) != (b < 0))) {
    div -= 1;
    mod += b;
  }
  quotient = static_cast<double>(op == Division::floor_divide ? div : mod);
  return true;
}

// NumPy's float64 floor division and remainder for a non-zero divisor.
void divide_floats(double a, double b, double &floor_quotient, double &remainder) {
  double mod = std::fmod(a, b);
  double div = (a - mod) / b;
  if (mod != 0.0) {
    if ((b < 0) != (mod < 0)) {
      mod += b;
      div -= 1.0;
    }
  } else {
    mod = std::copysign(0.0, b);
  }
  if (div != 0.0) {
    floor_quotient = std::floor(div);
    if (div - floor_quotient > 0.5) floor_quotient += 1.0;
  } else {
    floor_quotient = std::copysign(0.0, a / b);
  }
  remainder = mod;
}

} // namespace

bool divide_host_numbers(Division op, nb::handle left, nb::handle right, double &quotient) {
  Number a, b;
  if (!read_number(left.ptr(), a) || !read_number(right.ptr(), b)) return false;
  if (a.is_integer && b.is_integer && op != Division::true_divide)
    return divide_integers(op, a.integer, b.integer, quotient);
  if (!std::isfinite(a.real) || !std::isfinite(b.real)) return false;
  if (b.real == 0.0) {
    // A non-zero dividend over zero is only the ignored divide-by-zero condition
    // (an infinite quotient, made 0.0); a float remainder by zero is invalid.
    if (a.real == 0.0 || op == Division::remainder) return false;
    quotient = 0.0;
    return true;
  }
  // Overflow and underflow stay with NumPy.
  double true_quotient = a.real / b.real;
  if (!std::isfinite(true_quotient)) return false;
  if (true_quotient == 0.0 ? a.real != 0.0 : std::fabs(true_quotient) < DBL_MIN) return false;
  if (op == Division::true_divide) {
    quotient = true_quotient;
    return true;
  }
  double floor_quotient, remainder;
  divide_floats(a.real, b.real, floor_quotient, remainder);
  quotient = op == Division::floor_divide ? floor_quotient : remainder;
  return true;
}

} // namespace tamblix::operators
