// abs and sign.
#include <cmath>

#include "common/numpy.h"
#include "framework/coercion.h"
#include "framework/families.h"
#include "functions/math/math_support.h"
#include "functions/math/scalar_path.h"

namespace tamblix::functions::math {
namespace {

using framework::Apply;
using framework::Arguments;

bool is_boolean(nb::handle value) {
  PyObject *v = value.ptr();
  if (PyBool_Check(v) || PyArray_IsScalar(v, Bool)) return true;
  return PyArray_Check(v) && PyArray_ISBOOL(reinterpret_cast<PyArrayObject *>(v));
}

// NumPy's sign has no loop for booleans; they count as the 8-bit integers 1 and 0.
nb::object sign_of(nb::handle coerced) {
  nb::object sign = framework::numpy_function("sign");
  if (!is_boolean(coerced)) return sign(coerced);
  return sign(framework::numpy_function("asarray")(coerced, "int8"));
}

nb::object sign_body(Arguments args) {
  return framework::float_vectorize(sign_of, Py_False, Py_None, args[0]);
}

constexpr char FABS[] = "fabs";
double absolute(double x) {
  return std::fabs(x);
}

const framework::FunctionDescriptor SIGN_FUNCTIONS[] = {
    {"abs",
     {{"value"}},
     Apply::whole_value,
     numpy_body<FABS, unary_float64<absolute, true>>,
     "Calculates the absolute value of the input value."},
    {"sign", {{"value"}}, Apply::whole_value, sign_body, "Calculates the sign of input value."},
};

TAMBLIX_FORMULA_FAMILY(math, SIGN_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
