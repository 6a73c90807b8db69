// The exception being raised, taken out and raised again.  CPython 3.12 and
// later hold it as one object (PyErr_GetRaisedException); 3.11 as a type, a
// value and a traceback (PyErr_Fetch, deprecated from 3.12).
#pragma once

#include <Python.h>

namespace tamblix {

// Takes the exception being raised (owned, with its traceback); null when none.
inline PyObject *take_raised_exception() {
#if PY_VERSION_HEX >= 0x030C0000 // CPython 3.12 and later
  return PyErr_GetRaisedException();
#else // CPython 3.11
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (!type) return nullptr;
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback) PyException_SetTraceback(value, traceback);
  Py_DECREF(type);
  Py_XDECREF(traceback);
  return value;
#endif
}

// Raises `exception` (taken from the caller; null: nothing) again.
inline void raise_again(PyObject *exception) {
#if PY_VERSION_HEX >= 0x030C0000 // CPython 3.12 and later
  PyErr_SetRaisedException(exception);
#else // CPython 3.11
  if (!exception) return;
  PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject *>(Py_TYPE(exception))), exception,
                PyException_GetTraceback(exception));
#endif
}

} // namespace tamblix
