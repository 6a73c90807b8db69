// `or`, `and` and `not`: NumPy's element-wise logic as soon as an operand is an
// array, otherwise the host's operators, which return an operand itself.
// Text has no truth value inside arrays: a text array, or text combined with
// an array that is not of general objects, is refused with a TypeError (newer
// NumPy versions would give truth values of text). A text array beside an
// object array or none goes through NumPy's object loop, which applies the
// host's operator to each pair of elements.
#include <string>

#include "common/python_calls.h"
#include "operators/internal.h"
#include "operators/numpy_refs.h"
#include "operators/value_size.h"

namespace tamblix::operators {

namespace {

bool is_text_array(nb::handle value) {
  if (!PyArray_Check(value.ptr())) return false;
  char kind = PyArray_DESCR(reinterpret_cast<PyArrayObject *>(value.ptr()))->kind;
  return kind == 'U' || kind == 'S' || kind == 'T';
}

bool is_text_with_array(nb::handle text, nb::handle other) {
  if (!PyUnicode_Check(text.ptr()) && !PyBytes_Check(text.ptr())) return false;
  return PyArray_Check(other.ptr()) &&
         PyArray_TYPE(reinterpret_cast<PyArrayObject *>(other.ptr())) != NPY_OBJECT;
}

[[noreturn]] void refuse_text(const char *ufunc) {
  std::string message = std::string("ufunc '") + ufunc +
                        "' not supported for the input types, and the inputs could not be "
                        "safely coerced to any supported types according to the casting rule "
                        "''safe''";
  throw nb::type_error(message.c_str());
}

bool is_object_or_none(nb::handle value) {
  if (value.is_none()) return true;
  return PyArray_Check(value.ptr()) &&
         PyArray_TYPE(reinterpret_cast<PyArrayObject *>(value.ptr())) == NPY_OBJECT;
}

bool is_text_array_alone(nb::handle text, nb::handle other) {
  return is_text_array(text) && !is_object_or_none(other);
}

void check_truth_of_elements(const char *ufunc, nb::handle left, nb::handle right) {
  if (is_text_array_alone(left, right) || is_text_array_alone(right, left) ||
      is_text_with_array(left, right) || is_text_with_array(right, left))
    refuse_text(ufunc);
}

nb::object call_ufunc(PyObject *ufunc, const char *name, nb::handle left, nb::handle right) {
  check_truth_of_elements(name, left, right);
  check_broadcast_size(left, right);
  return on_held(left, right, {}, [ufunc](PyObject *a, PyObject *b) {
    PyObject *args[] = {a, b};
    return PyObject_Vectorcall(ufunc, args, 2, nullptr);
  });
}

bool any_array(nb::handle left, nb::handle right) {
  return PyArray_Check(left.ptr()) || PyArray_Check(right.ptr());
}

} // namespace

nb::object logical_or(nb::handle left, nb::handle right) {
  if (any_array(left, right)) return call_ufunc(numpy_refs().logical_or, "logical_or", left, right);
  return nb::borrow(truth(left) ? left : right);
}

nb::object logical_and(nb::handle left, nb::handle right) {
  if (any_array(left, right))
    return call_ufunc(numpy_refs().logical_and, "logical_and", left, right);
  return nb::borrow(truth(left) ? right : left);
}

nb::object logical_not(nb::handle operand) {
  if (PyArray_Check(operand.ptr())) {
    if (is_text_array(operand)) refuse_text("logical_not");
    // NumPy's element loop holds each entry borrowed (see internal.h).
    nb::object held = held_entries(operand);
    PyObject *args[] = {held.ptr()};
    return checked(PyObject_Vectorcall(numpy_refs().logical_not, args, 1, nullptr));
  }
  return nb::bool_(!truth(operand));
}

} // namespace tamblix::operators
