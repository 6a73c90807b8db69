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

void raise_precision_above_limit() {
  framework::raise_error(PyExc_ValueError, "Precision is above the limit of " +
                                               std::to_string(MAX_PRECISION) + " digits.");
}

bool beyond_max_precision(nb::handle number) {
  PyObject *n = number.ptr();
  if (PyFloat_Check(n)) return std::fabs(PyFloat_AS_DOUBLE(n)) > MAX_PRECISION;
  if (!PyLong_Check(n)) return false;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(n, &overflow);
  if (v == -1 && PyErr_Occurred()) throw nb::python_error();
  return overflow != 0 || v > MAX_PRECISION || v < -MAX_PRECISION;
}

nb::object unrounded(nb::handle value) {
  return apply_numpy("array", value);
}

void log_deprecated(const char *text) {
  framework::loaded_module(modules::MATH_FUNCTIONS)
      .attr("log")
      .attr("deprecated")(text);
}

nb::object nan_object() {
  return nb::float_(NAN);
}

} // namespace tamblix::functions::math
