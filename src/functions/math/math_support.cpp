/*
 * Shared helpers for the math functions: apply_numpy binds the extra arguments to one NumPy
 * function and lets float_vectorize apply it with the NaN default, while bounded_precision clamps
 * a host integer to plus or minus MAX_PRECISION.
 */
#include "functions/math/math_support.h"

#include <cmath>
#include <string>

#include "common/module_names.h"
#include "framework/coercion.h"
#include "framework/errors.h"
#include "framework/modules.h"

namespace tamblix::functions::math {

nb::object apply_numpy(const char *numpy_name, nb::handle value, std::vector<nb::handle> extra,
                       nb::handle default_value) {
  nb::object operation = framework::numpy_function(numpy_name);
  return framework::float_vectorize(framework::call_with(operation, std::move(extra)), Py_False,
                                    default_value, value);
}

nb::object bounded_precision(nb::handle precision) {
  PyObject *p = precision.ptr();
  if (!PyLong_Check(p)) return nb::borrow(precision);
  int overflow = 0;
  // On overflow v is -1 with no error set, so the error check catches only real failures and the
  // overflow flag decides; for example 10**30 gives 400.
  const long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
  if (v == -1 && PyErr_Occurred()) throw nb::python_error();
  if (overflow > 0 || v > MAX_PRECISION) return nb::int_(MAX_PRECISION);
  if (overflow < 0 || v < -MAX_PRECISION) return nb::int_(-MAX_PRECISION);
  return nb::borrow(precision);
}

void log_deprecated(const char *text) {
  framework::log_deprecated(modules::MATH_FUNCTIONS, text);
}

nb::object nan_object() {
  return nb::float_(NAN);
}

} // namespace tamblix::functions::math
