// tamblix._native.validator: the value boundary as the package module
// `validator` exposes it.
#include "boundary/types.h"
#include "boundary/validator.h"
#include "common/bindings.h"

namespace nb = nanobind;
using namespace tamblix::boundary;

TAMBLIX_BINDINGS(validator, 20) {
  bind_core_types(m);
  // Date, DateTime, Tree, INTERNAL_SCALAR_TYPES and DEFAULT_TIME_FORMAT are
  // bound on first access (the date library is built on this extension).
  m.def("__getattr__", &late_attribute, nb::arg("name"));

  m.def("_validate_value", &validate_value, nb::arg("value"), nb::arg("scalar_types"),
        nb::arg("vectorial_types"), nb::arg("key").none(),
        "Raise ValueError unless `value` is admitted by the tables.");
  m.def(
      "validate_external_values",
      [](nb::handle dict_values) { validate_external_values(dict_values); },
      nb::arg("dict_values").none(), "Raise ValueError at the first argument not admitted.");
  m.def(
      "validate_internal_values",
      [](nb::args list_values) {
        for (nb::handle value : list_values)
          validate_internal_value(value);
      },
      "Raise ValueError at the first result not admitted.");
  m.def("sanitize", &sanitize, nb::arg("value").none(),
        "The value as None, bool, int, finite float or str.");
  m.def("convert_to_internal_value", &convert_to_internal_value, nb::arg("value").none(),
        "A list, tuple or array as a new array; any other value unchanged.");
  m.def("convert_to_external_value", &convert_to_external_value, nb::arg("value").none(),
        "An array as a list of sanitized items; any other value sanitized.");
}
