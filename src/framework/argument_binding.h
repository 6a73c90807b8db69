// Binding of a call's arguments to a declared parameter list by the host's own
// rules for a plain function, with the host's TypeError texts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "framework/descriptor.h"
#include "framework/errors.h"

namespace tamblix::framework {

// Returns one owned value per parameter (defaults filled in, a tuple for
// *args, a dict for **kwargs).  `kwargs` may be null or a dict; `qualname` is
// the name the host's messages show ("func_x() missing 1 required ...").
std::vector<nb::object> bind_arguments(const std::vector<Param> &params,
                                       const std::vector<nb::object> &defaults,
                                       const std::string &qualname, const nb::handle *positional,
                                       std::size_t count, nb::handle kwargs);

// The host's repr of a text ('name'), used in the binding messages.
std::string quoted(nb::handle text);

} // namespace tamblix::framework
