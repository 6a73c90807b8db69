#include "framework/modules.h"

namespace tamblix::framework {

nanobind::module_ loaded_module(const char *name) {
  nanobind::object key = nanobind::str(name);
  PyObject *module = PyImport_GetModule(key.ptr());
  if (module) return nanobind::steal<nanobind::module_>(module);
  if (PyErr_Occurred()) throw nanobind::python_error();
  return nanobind::module_::import_(name);
}

void log_deprecated(const char *module_name, const char *text) {
  loaded_module(module_name).attr("log").attr("deprecated")(text);
}

} // namespace tamblix::framework
