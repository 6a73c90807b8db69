#include "operators/value_size.h"

#include <algorithm>
#include <cstdint>

#include "common/interrupts.h"
#include "common/limits.h"
#include "operators/internal.h"
#include "operators/text_repetition.h"

namespace tamblix::operators {

namespace {

// The repetition count of an integer-like value as a host int; no object for a
// value that is no count.
nb::object repetition_count(PyObject *value) {
  if (PyArray_Check(value) || !PyIndex_Check(value)) return nb::object();
  PyObject *index = PyNumber_Index(value);
  if (!index) PyErr_Clear(); // the operator itself reports what is wrong with it
  return nb::steal(index);
}

// What `left * right` repeats: the length of the repeated value and the count
// (no object when it repeats nothing).
struct Repetition {
  std::int64_t length = -1;
  nb::object count;
};

Repetition repetition_of(PyObject *left, PyObject *right) {
  // NumPy multiplies two of its scalars with its ufunc, which repeats no text.
  if (PyArray_IsScalar(left, Generic) && PyArray_IsScalar(right, Generic)) return {};
  if (std::int64_t length = sequence_length(left); length >= 0)
    return {length, repetition_count(right)};
  if (std::int64_t length = sequence_length(right); length >= 0)
    return {length, repetition_count(left)};
  return {};
}

// Size of the value that `left * right` repeats into (counts beyond 64 bits
// saturated), or 0 when it repeats nothing.
ValueSize repetition_size(PyObject *left, PyObject *right) {
  const Repetition repetition = repetition_of(left, right);
  if (!repetition.count.is_valid()) return 0;
  return repeated_size(repetition.count, repetition.length);
}

// Arrays whose multiplication applies the host's `*` (or NumPy's text
// repetition) to each element.
bool repeats_elements(PyObject *value) {
  if (!PyArray_Check(value)) return false;
  PyArray_Descr *descr = PyArray_DESCR(reinterpret_cast<PyArrayObject *>(value));
  return descr->type_num == NPY_OBJECT || descr->kind == 'T';
}

// The size of the value that the element-wise repetition of two operands
// builds: the sum of the pairs' repetitions when the result is one text array
// (variable-width text), else the largest one (general objects, each
// repeated into a value of its own).
ValueSize element_repetition(PyObject *left, PyObject *right) {
  const bool whole = holds_variable_text(left) || holds_variable_text(right);
  nb::object arrays[2];
  PyObject *operands[2] = {left, right};
  for (int i = 0; i < 2; ++i) {
    // An object array is read from a private copy: reading a count (an
    // item's __index__) runs Python code, which could resize it under the
    // iterator.
    const bool objects = PyArray_Check(operands[i]) &&
                         PyArray_TYPE(reinterpret_cast<PyArrayObject *>(operands[i])) == NPY_OBJECT;
    PyObject *array = PyArray_FromAny(operands[i], nullptr, 0, 0,
                                      objects ? NPY_ARRAY_ENSURECOPY : 0, nullptr);
    if (!array) {
      PyErr_Clear();
      return 0;
    }
    arrays[i] = nb::steal(array);
  }
  PyObject *iterator = PyArray_MultiIterNew(2, arrays[0].ptr(), arrays[1].ptr());
  if (!iterator) {
    PyErr_Clear(); // shapes that do not broadcast: NumPy reports them
    return 0;
  }
  nb::object owner = nb::steal(iterator);
  auto *multi = reinterpret_cast<PyArrayMultiIterObject *>(iterator);
  auto *a = reinterpret_cast<PyArrayObject *>(arrays[0].ptr());
  auto *b = reinterpret_cast<PyArrayObject *>(arrays[1].ptr());
  ValueSize size = 0;
  while (PyArray_MultiIter_NOTDONE(multi)) {
    poll_interrupts(16); // each pair makes two values, texts of any length
    nb::object x =
        checked(PyArray_GETITEM(a, static_cast<char *>(PyArray_MultiIter_DATA(multi, 0))));
    nb::object y =
        checked(PyArray_GETITEM(b, static_cast<char *>(PyArray_MultiIter_DATA(multi, 1))));
    const ValueSize pair = repetition_size(x.ptr(), y.ptr());
    size = whole ? size_sum(size, pair) : std::max(size, pair);
    PyArray_MultiIter_NEXT(multi);
  }
  return size;
}

// The number of elements of the broadcast result of two values (a value that
// is no array counts as one element), or -1 when the shapes do not broadcast.
ValueSize broadcast_elements(PyObject *left, PyObject *right) {
  auto *a = PyArray_Check(left) ? reinterpret_cast<PyArrayObject *>(left) : nullptr;
  auto *b = PyArray_Check(right) ? reinterpret_cast<PyArrayObject *>(right) : nullptr;
  int na = a ? PyArray_NDIM(a) : 0, nb_ = b ? PyArray_NDIM(b) : 0;
  ValueSize size = 1;
  for (int i = 1; i <= std::max(na, nb_); ++i) {
    std::int64_t da = i <= na ? PyArray_DIM(a, na - i) : 1;
    std::int64_t db = i <= nb_ ? PyArray_DIM(b, nb_ - i) : 1;
    if (da != db && da != 1 && db != 1) return -1;
    size = size_product(size, da == 1 ? db : da);
  }
  return size;
}

// Characters that a text value contributes to the `+` of it with another value
// into `elements` elements (as NumPy joins texts element by element), or -1
// for a value that is no text.  Fixed-width texts count their full width.
ValueSize joined_characters(PyObject *value, ValueSize elements) {
  if (const Py_ssize_t length = text_length(value); length >= 0)
    return size_product(length, elements);
  if (!PyArray_Check(value)) return -1;
  auto *array = reinterpret_cast<PyArrayObject *>(value);
  if (PyArray_SIZE(array) == 0)
    return PyArray_TYPE(array) == NPY_OBJECT ? 0 : text_characters(value);
  // The characters of the elements, each repeated as often as broadcasting
  // does; general objects, which the host joins pair by pair, their texts.
  const ValueSize total = text_characters(value);
  if (total < 0) return -1;
  return size_product(total, elements / PyArray_SIZE(array));
}

} // namespace

void check_broadcast_size(nb::handle left, nb::handle right) {
  if (!PyArray_Check(left.ptr()) || !PyArray_Check(right.ptr())) return;
  const ValueSize size = broadcast_elements(left.ptr(), right.ptr());
  if (size >= 0) check_value_size(size); // shapes that do not broadcast: NumPy reports them
}

void check_concatenation_size(nb::handle left, nb::handle right) {
  if (PyArray_Check(left.ptr()) || PyArray_Check(right.ptr())) {
    const ValueSize elements = broadcast_elements(left.ptr(), right.ptr());
    if (elements < 0) return; // shapes that do not broadcast: NumPy reports them
    const ValueSize a = joined_characters(left.ptr(), elements);
    const ValueSize b = joined_characters(right.ptr(), elements);
    if (a >= 0 && b >= 0) check_value_size(size_sum(a, b));
    return;
  }
  const std::int64_t a = sequence_length(left.ptr()), b = sequence_length(right.ptr());
  if (a >= 0 && b >= 0) check_value_size(size_sum(a, b));
}

void check_repetition_size(nb::handle left, nb::handle right) {
  if (repeats_elements(left.ptr()) || repeats_elements(right.ptr())) {
    check_value_size(element_repetition(left.ptr(), right.ptr()));
  } else if (Repetition repetition = repetition_of(left.ptr(), right.ptr());
             repetition.count.is_valid()) {
    check_repeated_size(repetition.count, repetition.length);
  }
}

} // namespace tamblix::operators
