#include "operators/value_size.h"

#include <algorithm>
#include <cstdint>

#include "common/interrupts.h"
#include "common/limits.h"
#include "operators/internal.h"

namespace tamblix::operators {

namespace {

// The exact product of two sizes, or a size just above the limit when it
// cannot be represented.
std::int64_t size_product(std::int64_t a, std::int64_t b) {
  std::int64_t product;
  if (__builtin_mul_overflow(a, b, &product)) return MAX_VALUE_SIZE + 1;
  return product;
}

// Length of a value that the host repeats or joins, or -1 for any other value.
std::int64_t sequence_length(PyObject *value) {
  if (PyUnicode_Check(value)) return PyUnicode_GET_LENGTH(value);
  if (PyBytes_Check(value)) return PyBytes_GET_SIZE(value);
  if (PyList_Check(value)) return PyList_GET_SIZE(value);
  if (PyTuple_Check(value)) return PyTuple_GET_SIZE(value);
  return -1;
}

// The repetition count of an integer-like value, negative counts as 0 and
// counts beyond 64 bits saturated; -1 for a value that is no count.
std::int64_t repetition_count(PyObject *value) {
  if (PyArray_Check(value) || !PyIndex_Check(value)) return -1;
  PyObject *index = PyNumber_Index(value);
  if (!index) {
    PyErr_Clear(); // the operator itself reports what is wrong with it
    return -1;
  }
  int overflow = 0;
  long long count = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  if (overflow > 0) return INT64_MAX;
  if (overflow < 0 || count < 0) return 0;
  return count;
}

// Size of the value that `left * right` repeats into, or 0 when it repeats nothing.
std::int64_t repetition_size(PyObject *left, PyObject *right) {
  // NumPy multiplies two of its scalars with its ufunc, which repeats no text.
  if (PyArray_IsScalar(left, Generic) && PyArray_IsScalar(right, Generic)) return 0;
  std::int64_t length = sequence_length(left), count = -1;
  if (length >= 0) {
    count = repetition_count(right);
  } else if ((length = sequence_length(right)) >= 0) {
    count = repetition_count(left);
  }
  return count < 0 ? 0 : size_product(length, count);
}

bool holds_variable_text(PyObject *value) {
  return PyArray_Check(value) &&
         PyArray_DESCR(reinterpret_cast<PyArrayObject *>(value))->kind == 'T';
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
std::int64_t element_repetition(PyObject *left, PyObject *right) {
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
  std::int64_t size = 0;
  while (PyArray_MultiIter_NOTDONE(multi)) {
    poll_interrupts(16); // each pair makes two values, texts of any length
    nb::object x =
        checked(PyArray_GETITEM(a, static_cast<char *>(PyArray_MultiIter_DATA(multi, 0))));
    nb::object y =
        checked(PyArray_GETITEM(b, static_cast<char *>(PyArray_MultiIter_DATA(multi, 1))));
    const std::int64_t pair = repetition_size(x.ptr(), y.ptr());
    size = whole ? saturating_size_sum(size, pair) : std::max(size, pair);
    PyArray_MultiIter_NEXT(multi);
  }
  return size;
}

// The number of elements of the broadcast result of two values (a value that
// is no array counts as one element), or -1 when the shapes do not broadcast.
std::int64_t broadcast_elements(PyObject *left, PyObject *right) {
  auto *a = PyArray_Check(left) ? reinterpret_cast<PyArrayObject *>(left) : nullptr;
  auto *b = PyArray_Check(right) ? reinterpret_cast<PyArrayObject *>(right) : nullptr;
  int na = a ? PyArray_NDIM(a) : 0, nb_ = b ? PyArray_NDIM(b) : 0;
  std::int64_t size = 1;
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
std::int64_t joined_characters(PyObject *value, std::int64_t elements) {
  if (PyUnicode_Check(value)) return size_product(PyUnicode_GET_LENGTH(value), elements);
  if (PyBytes_Check(value)) return size_product(PyBytes_GET_SIZE(value), elements);
  if (!PyArray_Check(value)) return -1;
  auto *array = reinterpret_cast<PyArrayObject *>(value);
  if (PyArray_SIZE(array) == 0)
    return PyArray_TYPE(array) == NPY_OBJECT ? 0 : text_array_characters(value);
  // The characters of the elements, each repeated as often as broadcasting does.
  std::int64_t total = text_array_characters(value);
  if (total < 0) {
    if (PyArray_TYPE(array) != NPY_OBJECT) return -1;
    // General objects, which the host joins pair by pair.
    total = 0;
    nb::object owner = checked(PyArray_IterNew(value));
    auto *iterator = reinterpret_cast<PyArrayIterObject *>(owner.ptr());
    while (iterator->index < iterator->size) {
      PyObject *item = *reinterpret_cast<PyObject **>(iterator->dataptr);
      if (item) total += std::max<std::int64_t>(sequence_length(item), 0);
      PyArray_ITER_NEXT(iterator);
    }
  }
  return size_product(total, elements / PyArray_SIZE(array));
}

} // namespace

std::int64_t text_array_characters(nb::handle value) {
  if (!PyArray_Check(value.ptr())) return -1;
  auto *array = reinterpret_cast<PyArrayObject *>(value.ptr());
  switch (PyArray_TYPE(array)) {
  case NPY_UNICODE:
    return size_product(PyArray_SIZE(array), PyArray_ITEMSIZE(array) / 4);
  case NPY_STRING:
    return size_product(PyArray_SIZE(array), PyArray_ITEMSIZE(array));
  default:
    break;
  }
  if (!holds_variable_text(value.ptr())) return -1;
  if (PyArray_SIZE(array) == 0) return 0;
  nb::object lengths = nb::module_::import_("numpy.strings").attr("str_len")(value);
  return host_index(lengths.attr("sum")());
}

void check_broadcast_size(nb::handle left, nb::handle right) {
  if (!PyArray_Check(left.ptr()) || !PyArray_Check(right.ptr())) return;
  std::int64_t size = broadcast_elements(left.ptr(), right.ptr());
  if (size >= 0) check_value_size(size); // shapes that do not broadcast: NumPy reports them
}

void check_concatenation_size(nb::handle left, nb::handle right) {
  if (PyArray_Check(left.ptr()) || PyArray_Check(right.ptr())) {
    std::int64_t elements = broadcast_elements(left.ptr(), right.ptr());
    if (elements < 0) return; // shapes that do not broadcast: NumPy reports them
    std::int64_t a = joined_characters(left.ptr(), elements);
    std::int64_t b = joined_characters(right.ptr(), elements);
    if (a < 0 || b < 0) return;
    std::int64_t total;
    if (__builtin_add_overflow(a, b, &total)) total = MAX_VALUE_SIZE + 1;
    check_value_size(total);
    return;
  }
  std::int64_t a = sequence_length(left.ptr()), b = sequence_length(right.ptr());
  if (a >= 0 && b >= 0) check_value_size(a + b);
}

void check_repetition_size(nb::handle left, nb::handle right) {
  if (repeats_elements(left.ptr()) || repeats_elements(right.ptr())) {
    check_value_size(element_repetition(left.ptr(), right.ptr()));
  } else {
    check_value_size(repetition_size(left.ptr(), right.ptr()));
  }
}

} // namespace tamblix::operators
