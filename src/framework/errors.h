// Raising the host's exceptions from native code: every error leaves the
// framework as nb::python_error, so callers see one kind of C++ exception.
#pragma once

#include <string>

#include <Python.h>

namespace tamblix::framework {

// Sets `type(text)` as the current Python error and throws nb::python_error.
// `text` is UTF-8 as common/utf8.h makes it.
[[noreturn]] void raise_error(PyObject *type, const std::string &text);

[[noreturn]] inline void raise_type_error(const std::string &text) {
  raise_error(PyExc_TypeError, text);
}

} // namespace tamblix::framework
