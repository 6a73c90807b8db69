// The NumPy functions the operators call, looked up once when the extension is
// imported and kept for the process.
#pragma once

#include <Python.h>

#include <nanobind/nanobind.h>

namespace tamblix::operators {

struct NumpyRefs {
  PyObject *true_divide = nullptr;
  PyObject *floor_divide = nullptr;
  PyObject *remainder = nullptr;
  PyObject *isfinite = nullptr;
  PyObject *logical_or = nullptr;
  PyObject *logical_and = nullptr;
  PyObject *logical_not = nullptr;
  PyObject *maximum = nullptr;
};

const NumpyRefs &numpy_refs();

// Looks the references up (once, when the operators submodule is bound).
void load_numpy_refs();

} // namespace tamblix::operators
