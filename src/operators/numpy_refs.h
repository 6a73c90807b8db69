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
  // NumPy's floating-point error state: the context variable that np.errstate
  // sets, and the function that derives a new state from the current one.
  PyObject *error_state = nullptr;
  PyObject *make_error_state = nullptr;
  PyObject *divide_keyword = nullptr; // ("divide",)
  PyObject *ignore = nullptr;         // "ignore"
};

const NumpyRefs &numpy_refs();

// Looks the references up (once, when the operators submodule is bound).
void load_numpy_refs();

} // namespace tamblix::operators
