// Looking up a module on hot paths: the loaded module from sys.modules, and the
// import machinery only when it is not loaded yet.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::framework {

nanobind::module_ loaded_module(const char *name);

// The module of that name in sys.modules, or an empty object where it has not
// been imported (nothing is imported).
nanobind::object module_if_loaded(const char *name);

// One call of `deprecated(text)` on the logger `log` of the family module
// `module_name`, as it stands now (a host may replace it).  Runs Python code.
void log_deprecated(const char *module_name, const char *text);

} // namespace tamblix::framework
