// `or`, `and` and `not`: NumPy's element-wise logic as soon as an operand is an
// array, otherwise the host's operators, which return an operand itself.
#include "operators/internal.h"
#include "operators/numpy_refs.h"
#include "operators/value_size.h"

namespace tamblix::operators {

namespace {

bool is_true(nb::handle value) {
  int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) throw nb::python_error();
  return truth != 0;
}

nb::object call_ufunc(PyObject *ufunc, nb::handle left, nb::handle right) {
  check_broadcast_size(left, right);
  PyObject *args[] = {left.ptr(), right.ptr()};
  return checked(PyObject_Vectorcall(ufunc, args, 2, nullptr));
}

bool any_array(nb::handle left, nb::handle right) {
  return PyArray_Check(left.ptr()) || PyArray_Check(right.ptr());
}

} // namespace

nb::object logical_or(nb::handle left, nb::handle right) {
  if (any_array(left, right)) return call_ufunc(numpy_refs().logical_or, left, right);
  return nb::borrow(is_true(left) ? left : right);
}

nb::object logical_and(nb::handle left, nb::handle right) {
  if (any_array(left, right)) return call_ufunc(numpy_refs().logical_and, left, right);
  return nb::borrow(is_true(left) ? right : left);
}

nb::object logical_not(nb::handle operand) {
  if (PyArray_Check(operand.ptr())) {
    PyObject *args[] = {operand.ptr()};
    return checked(PyObject_Vectorcall(numpy_refs().logical_not, args, 1, nullptr));
  }
  return nb::bool_(!is_true(operand));
}

} // namespace tamblix::operators
