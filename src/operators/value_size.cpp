#include "operators/value_size.h"

#include <algorithm>
#include <cstdint>

#include "common/interrupts.h"
#include "common/limits.h"
#include "operators/internal.h"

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

// The host's own types whose combinations by `+` and `*` run no Python code:
// none, its numbers, texts, bytes, lists and tuples (exactly those types).
enum class Plain { none, number, index, text, bytes, list, tuple, other };

Plain plain_kind(PyObject *value) {
  if (value == Py_None) return Plain::none;
  if (PyBool_Check(value) || PyLong_CheckExact(value)) return Plain::index;
  if (PyFloat_CheckExact(value) || PyComplex_CheckExact(value)) return Plain::number;
  if (PyUnicode_CheckExact(value)) return Plain::text;
  if (PyBytes_CheckExact(value)) return Plain::bytes;
  if (PyList_CheckExact(value)) return Plain::list;
  if (PyTuple_CheckExact(value)) return Plain::tuple;
  return Plain::other;
}

bool is_sequence(Plain kind) {
  return kind == Plain::text || kind == Plain::bytes || kind == Plain::list || kind == Plain::tuple;
}

bool is_number(Plain kind) {
  return kind == Plain::number || kind == Plain::index;
}

// Whether the host's `+` (or `*` when `repeats`) of two elements certainly
// raises its TypeError: both are of the plain types, and not numbers together,
// the same kind of sequence joined, nor a sequence repeated by an integer.
bool fails_plainly(PyObject *x, PyObject *y, bool repeats) {
  const Plain a = plain_kind(x), b = plain_kind(y);
  if (a == Plain::other || b == Plain::other) return false;
  if (is_number(a) && is_number(b)) return false;
  if (!repeats) return !(a == b && is_sequence(a));
  return !((is_sequence(a) && b == Plain::index) || (a == Plain::index && is_sequence(b)));
}

// Calls `each(x, y)` for the pairs of elements of two operands, in the order of
// their broadcast result (C order), each as the host object that NumPy's
// element loop takes, until it returns false.  Operands that cannot be read as
// arrays or do not broadcast are left for NumPy to report.
template <class Each> void for_each_pair(PyObject *left, PyObject *right, const Each &each) {
  nb::object arrays[2];
  PyObject *operands[2] = {left, right};
  for (int i = 0; i < 2; ++i) {
    // Reading a count (an item's __index__), a poll or another thread runs
    // Python code, which could resize an object array under the iterator, or
    // give any other array another shape or a wider type: an object array or
    // a list is read from a private copy (common/held_array.h; NumPy's for a
    // subclass), any other array through a view of its own, whose shape and
    // type stay as they were read.
    const nb::object held = held_entries(operands[i]);
    const bool copied = !held.is(nb::handle(operands[i]));
    auto *given = reinterpret_cast<PyArrayObject *>(held.ptr());
    const bool objects = PyArray_Check(held.ptr()) && PyArray_TYPE(given) == NPY_OBJECT;
    PyObject *array = PyArray_Check(held.ptr()) && !objects
                          ? PyArray_View(given, nullptr, &PyArray_Type)
                          : PyArray_FromAny(held.ptr(), nullptr, 0, 0,
                                            objects && !copied ? NPY_ARRAY_ENSURECOPY : 0, nullptr);
    if (!array) {
      PyErr_Clear();
      return;
    }
    arrays[i] = nb::steal(array);
  }
  PyObject *iterator = PyArray_MultiIterNew(2, arrays[0].ptr(), arrays[1].ptr());
  if (!iterator) {
    PyErr_Clear();
    return;
  }
  nb::object owner = nb::steal(iterator);
  auto *multi = reinterpret_cast<PyArrayMultiIterObject *>(iterator);
  auto *a = reinterpret_cast<PyArrayObject *>(arrays[0].ptr());
  auto *b = reinterpret_cast<PyArrayObject *>(arrays[1].ptr());
  while (PyArray_MultiIter_NOTDONE(multi)) {
    poll_interrupts(16); // each pair makes two values, texts of any length
    nb::object x =
        checked(PyArray_GETITEM(a, static_cast<char *>(PyArray_MultiIter_DATA(multi, 0))));
    nb::object y =
        checked(PyArray_GETITEM(b, static_cast<char *>(PyArray_MultiIter_DATA(multi, 1))));
    if (!each(x.ptr(), y.ptr())) return;
    PyArray_MultiIter_NEXT(multi);
  }
}

// The size of the value that the element-wise repetition of two operands
// builds: the sum of the pairs' repetitions, the characters of one text array
// (variable-width text) or of the texts an array of general objects holds, as
// value_size counts them.  The pairs are counted up to the first one that
// cannot be repeated: the operation stops there with the host's error.
ValueSize element_repetition(PyObject *left, PyObject *right) {
  ValueSize size = 0;
  for_each_pair(left, right, [&](PyObject *x, PyObject *y) {
    if (fails_plainly(x, y, true)) return false;
    size = size_sum(size, repetition_size(x, y));
    return true;
  });
  return size;
}

// The characters of the texts that `+` of two operands joins pair by pair when
// one of them is an array of general objects (the host's `+` of each pair), up
// to the first pair that cannot be joined: the operation stops there with the
// host's error.
ValueSize object_concatenation(PyObject *left, PyObject *right) {
  ValueSize size = 0;
  for_each_pair(left, right, [&](PyObject *x, PyObject *y) {
    if (fails_plainly(x, y, false)) return false;
    size = size_sum(size, size_sum(sequence_length(x), sequence_length(y)));
    return true;
  });
  return size;
}

ValueSize elements_of(PyObject *array) {
  return PyArray_SIZE(reinterpret_cast<PyArrayObject *>(array));
}

bool holds_objects(PyObject *value) {
  return PyArray_Check(value) && PyArray_TYPE(reinterpret_cast<PyArrayObject *>(value)) == NPY_OBJECT;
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

// The characters that `+` of two values joins (of every pair, when an array
// takes part), or -1 when it joins no texts or the shapes do not broadcast
// (NumPy reports those).
ValueSize joined_size(PyObject *left, PyObject *right) {
  if (PyArray_Check(left) || PyArray_Check(right)) {
    const ValueSize elements = broadcast_elements(left, right);
    if (elements < 0) return -1;
    const ValueSize a = joined_characters(left, elements), b = joined_characters(right, elements);
    return a >= 0 && b >= 0 ? size_sum(a, b) : -1;
  }
  const std::int64_t a = sequence_length(left), b = sequence_length(right);
  return a >= 0 && b >= 0 ? size_sum(a, b) : -1;
}

} // namespace

void check_broadcast_size(nb::handle left, nb::handle right) {
  if (!PyArray_Check(left.ptr()) || !PyArray_Check(right.ptr())) return;
  const ValueSize size = broadcast_elements(left.ptr(), right.ptr());
  // Shapes that do not broadcast (-1): NumPy reports them.
  if (size > MAX_VALUE_SIZE)
    check_value_size(size, std::max(elements_of(left.ptr()), elements_of(right.ptr())));
}

void check_concatenation_size(nb::handle left, nb::handle right) {
  ValueSize size = joined_size(left.ptr(), right.ptr());
  // General objects are joined pair by pair, up to the first pair that cannot
  // be: those after it are never joined.
  if (size > MAX_VALUE_SIZE && (holds_objects(left.ptr()) || holds_objects(right.ptr())))
    size = object_concatenation(left.ptr(), right.ptr());
  check_size_made_from(size, {left, right});
}

void check_repetition_size(nb::handle left, nb::handle right) {
  if (repeats_elements(left.ptr()) || repeats_elements(right.ptr())) {
    check_size_made_from(element_repetition(left.ptr(), right.ptr()), {left, right});
  } else if (Repetition repetition = repetition_of(left.ptr(), right.ptr());
             repetition.count.is_valid()) {
    check_repeated_size(repetition.count, repetition.length);
  }
}

} // namespace tamblix::operators
