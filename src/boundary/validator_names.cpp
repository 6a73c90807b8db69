#include "boundary/validator_names.h"

#include <cstdint>

#include "boundary/types.h"
#include "boundary/watched_module.h"

namespace tamblix::boundary {

namespace {

constexpr const char *VALIDATOR_MODULE = "tamblix.sdk.engines.expression.validator";
constexpr const char *NAMES[] = {"_validate_value",
                                 "EXTERNAL_SCALAR_TYPES",
                                 "EXTERNAL_VECTORIAL_TYPES",
                                 "INTERNAL_SCALAR_TYPES",
                                 "INTERNAL_VECTORIAL_TYPES",
                                 "sanitize",
                                 "Decimal",
                                 "time",
                                 "Date",
                                 "DateTime",
                                 "DEFAULT_TIME_FORMAT"};

// Borrowed: the native submodule keeps the module in its attribute `_module`.
PyObject *module_dict = nullptr, *module = nullptr;
std::uint64_t checked_changes = ~std::uint64_t(0);
bool original = true;

nb::module_ native_module() {
  return nb::module_::import_("tamblix._native.validator");
}

void resolve() {
  late_types(); // binds the late names of the native module
  nb::module_ validator = nb::module_::import_(VALIDATOR_MODULE);
  watch_module(validator);
  native_module().attr("_module") = validator;
  module = validator.ptr();
  module_dict = PyModule_GetDict(module);
}

nb::object name_value(const char *name) {
  PyObject *value = PyDict_GetItemString(module_dict, name);
  if (!value) {
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    throw nb::python_error();
  }
  return nb::borrow(value);
}

} // namespace

bool validator_names_original() {
  if (!module) resolve();
  const bool watched = is_watched(module);
  if (watched && checked_changes == watched_changes()) return original;
  nb::module_ natives = native_module();
  bool same = true;
  for (const char *name : NAMES) {
    PyObject *value = PyDict_GetItemString(module_dict, name);
    if (!value || !natives.attr(name).is(value)) {
      same = false;
      break;
    }
  }
  if (watched) {
    checked_changes = watched_changes();
    original = same;
  }
  return same;
}

ValidatorNames validator_names() {
  if (!module) resolve();
  return {name_value("_validate_value"),
          name_value("EXTERNAL_SCALAR_TYPES"),
          name_value("EXTERNAL_VECTORIAL_TYPES"),
          name_value("INTERNAL_SCALAR_TYPES"),
          name_value("INTERNAL_VECTORIAL_TYPES"),
          name_value("sanitize"),
          name_value("Decimal"),
          name_value("time"),
          name_value("Date"),
          name_value("DateTime"),
          name_value("DEFAULT_TIME_FORMAT")};
}

bool is_native_validator_function(nb::handle function, const char *name) {
  return native_module().attr(name).is(function);
}

} // namespace tamblix::boundary
