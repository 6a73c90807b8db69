#include "functions/logic/logic_support.h"

#include "common/python_calls.h"

namespace tamblix::functions::logic {

nb::object false_array(npy_intp size) {
  npy_intp dims[1] = {size};
  return checked(PyArray_ZEROS(1, dims, NPY_BOOL, 0));
}

bool is_plain(PyObject *value) {
  PyTypeObject *type = Py_TYPE(value);
  if (value == Py_None || type == &PyUnicode_Type || type == &PyLong_Type || type == &PyBool_Type ||
      type == &PyFloat_Type || type == &PyComplex_Type || type == &PyBytes_Type)
    return true;
  return PyArray_CheckAnyScalarExact(value);
}

} // namespace tamblix::functions::logic
