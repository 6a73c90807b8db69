// The NumPy functions the operators call, looked up once when the extension is
// imported.  The strong references live in an attribute of the operators
// submodule; the pointers here are borrowed from it.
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

// Looks the references up and stores their owners in `module`.
void load_numpy_refs(nanobind::module_ &module);

} // namespace tamblix::operators
