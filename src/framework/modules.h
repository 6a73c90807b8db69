// Looking up a module on hot paths: the loaded module from sys.modules, and the
// import machinery only when it is not loaded yet.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::framework {

nanobind::module_ loaded_module(const char *name);

} // namespace tamblix::framework
