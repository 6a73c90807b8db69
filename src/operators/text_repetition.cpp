#include "operators/text_repetition.h"

#include "operators/internal.h"
#include "operators/numpy_refs.h"

namespace tamblix::operators {

bool holds_variable_text(PyObject *value) {
  return PyArray_Check(value) &&
         PyArray_DESCR(reinterpret_cast<PyArrayObject *>(value))->kind == 'T';
}

nb::object counts_from_zero(nb::handle counts) {
  PyObject *value = counts.ptr();
  nb::int_ zero(0);
  if (PyLong_Check(value)) { // its own value, even for a subclass: no Python code runs
    int overflow = 0;
    const long long count = PyLong_AsLongLongAndOverflow(value, &overflow);
    return overflow < 0 || count < 0 ? nb::object(zero) : nb::borrow(counts);
  }
  const bool signed_integers =
      PyArray_IsScalar(value, SignedInteger) ||
      (PyArray_Check(value) &&
       PyArray_DESCR(reinterpret_cast<PyArrayObject *>(value))->kind == 'i');
  if (!signed_integers) return nb::borrow(counts);
  // NumPy's maximum keeps the counts' integer type.
  return checked(
      PyObject_CallFunctionObjArgs(numpy_refs().maximum, value, zero.ptr(), nullptr));
}

} // namespace tamblix::operators
