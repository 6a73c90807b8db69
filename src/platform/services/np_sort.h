// What the list family's top and bottom share with np_sort: its reading of
// the argument, and whether a function is np_sort itself.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::services {

namespace nb = nanobind;

// `value` as the one-dimensional array np_sort orders.  Runs Python code (the
// array constructor).
nb::object sortable_array(nb::handle value);

// Whether `function` is the extension's np_sort.
bool is_np_sort(nb::handle function);

} // namespace tamblix::services
