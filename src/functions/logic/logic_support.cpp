/*
 * Recognises None and values of exact built-in or NumPy scalar types; a subclass of any of them
 * tests false.
 */
#include "functions/logic/logic_support.h"

namespace tamblix::functions::logic {

bool is_plain(PyObject *value) {
  PyTypeObject *type = Py_TYPE(value);
  if (value == Py_None || type == &PyUnicode_Type || type == &PyLong_Type || type == &PyBool_Type ||
      type == &PyFloat_Type || type == &PyComplex_Type || type == &PyBytes_Type)
    return true;
  return PyArray_CheckAnyScalarExact(value);
}

} // namespace tamblix::functions::logic
