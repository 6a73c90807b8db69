// A module class that counts assignments and deletions of its attributes, so
// that native code reading a module's names at every call can skip comparing
// them with their originals until one changes (as a test double's
// `setattr(module, name, replacement)` does).
#pragma once

#include <cstdint>

#include <nanobind/nanobind.h>

namespace tamblix::boundary {

namespace nb = nanobind;

// Creates the class as the attribute `_WatchedModule` of `holder` (once, when
// the extension binds its submodules).
void bind_watched_module_type(nb::module_ &holder);

// Gives `module` the watched class; false when the module keeps its own class.
bool watch_module(nb::handle module);

bool is_watched(PyObject *module);

// Changes made so far to the names of all watched modules.
std::uint64_t watched_changes();

} // namespace tamblix::boundary
