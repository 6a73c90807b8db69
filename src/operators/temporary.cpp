// Arithmetic and division written into a temporary float64 array, as NumPy
// itself does for `a * 2 + b` in Python code: only where the result has that
// array's type and shape anyway, so the value is the one `binary` makes.
#include "operators/internal.h"
#include "operators/operators.h"

namespace tamblix::operators {

using parser::NodeKind;

namespace {

// Below this size a new array costs less than the checks (NumPy's own threshold).
constexpr npy_intp MIN_REUSED_BYTES = 256 * 1024;

// A float64 array that nothing else references or shares memory with.
bool reusable(PyObject *value) {
  if (Py_REFCNT(value) != 1 || !PyArray_CheckExact(value)) return false;
  auto *array = reinterpret_cast<PyArrayObject *>(value);
  return PyArray_TYPE(array) == NPY_DOUBLE && PyArray_ISNOTSWAPPED(array) &&
         PyArray_ISALIGNED(array) && PyArray_ISWRITEABLE(array) &&
         PyArray_CHKFLAGS(array, NPY_ARRAY_OWNDATA) &&
         !PyArray_CHKFLAGS(array, NPY_ARRAY_WRITEBACKIFCOPY) &&
         PyArray_NBYTES(array) >= MIN_REUSED_BYTES;
}

// An operand that combines with a float64 array of `shape` into float64 of
// that shape, through NumPy's ufunc and nothing else: a host float, boolean or
// integer within 64 bits, or a plain array of booleans, integers or floats of
// at most 64 bits and the same shape.
bool keeps_type_and_shape(PyObject *other, PyArrayObject *temporary) {
  if (PyFloat_CheckExact(other) || PyBool_Check(other)) return true;
  if (PyLong_CheckExact(other)) {
    int overflow = 0;
    PyLong_AsLongLongAndOverflow(other, &overflow);
    return !overflow;
  }
  if (!PyArray_CheckExact(other)) return false;
  auto *array = reinterpret_cast<PyArrayObject *>(other);
  PyArray_Descr *descr = PyArray_DESCR(array);
  bool numeric = descr->kind == 'b' || descr->kind == 'i' || descr->kind == 'u' ||
                 descr->kind == 'f';
  return numeric && PyDataType_ELSIZE(descr) <= 8 && PyArray_NDIM(array) == PyArray_NDIM(temporary) &&
         PyArray_CompareLists(PyArray_DIMS(array), PyArray_DIMS(temporary),
                              PyArray_NDIM(array));
}

} // namespace

nb::object binary_onto_temporary(NodeKind kind, nb::object left, nb::handle right) {
  bool arithmetic = kind == NodeKind::add || kind == NodeKind::sub || kind == NodeKind::mul ||
                    kind == NodeKind::div || kind == NodeKind::floor_div ||
                    kind == NodeKind::mod;
  if (!arithmetic || !reusable(left.ptr()) ||
      !keeps_type_and_shape(right.ptr(), reinterpret_cast<PyArrayObject *>(left.ptr())))
    return binary(kind, left, right);
  switch (kind) {
  case NodeKind::add:
    return checked(PyNumber_InPlaceAdd(left.ptr(), right.ptr()));
  case NodeKind::sub:
    return checked(PyNumber_InPlaceSubtract(left.ptr(), right.ptr()));
  case NodeKind::mul:
    return checked(PyNumber_InPlaceMultiply(left.ptr(), right.ptr()));
  case NodeKind::div:
    return divide_in_place(Division::true_divide, left, right);
  case NodeKind::floor_div:
    return divide_in_place(Division::floor_divide, left, right);
  default:
    return divide_in_place(Division::remainder, left, right);
  }
}

} // namespace tamblix::operators
