#include "operators/text_repetition.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/array_layout.h"
#include "common/interrupts.h"
#include "common/limits.h"
#include "operators/internal.h"
#include "operators/numpy_refs.h"
#include "operators/value_size.h"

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

namespace {

// An array of general objects with at least one dimension, of the base class
// (a subclass may wrap NumPy's result).
bool is_object_array(PyObject *value) {
  return PyArray_CheckExact(value) &&
         PyArray_TYPE(reinterpret_cast<PyArrayObject *>(value)) == NPY_OBJECT &&
         PyArray_NDIM(reinterpret_cast<PyArrayObject *>(value)) > 0;
}

// A count the host's repetition of a text reads as it is: an exact int within
// 64 bits or a boolean (no other value's __index__ or __mul__ runs).
std::optional<Py_ssize_t> plain_count(PyObject *value) {
  if (!PyLong_CheckExact(value) && !PyBool_Check(value)) return std::nullopt;
  int overflow = 0;
  const long long count = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow) return std::nullopt;
  return static_cast<Py_ssize_t>(count);
}

// Calls step(entry, slot) for the places of `read` in C order, `entry` where
// the entry lies and `slot` where the place lies in `out` (an array of the same
// shape), until a step returns false; returns whether every step ran.
template <class Step> bool for_each_place(const ArrayLayout &read, PyArrayObject *out, Step &&step) {
  if (PyArray_SIZE(out) == 0) return true;
  const int last = read.dims() - 1;
  const npy_intp row = read.extent(last), entry_stride = read.stride(last),
                 slot_stride = PyArray_STRIDE(out, last);
  npy_intp index[NPY_MAXDIMS] = {};
  char *entries = read.data(), *slots = PyArray_BYTES(out);
  for (;;) {
    for (npy_intp i = 0; i < row; ++i)
      if (!step(entries + i * entry_stride, slots + i * slot_stride)) return false;
    int axis = last - 1;
    for (; axis >= 0; --axis) {
      entries += read.stride(axis);
      slots += PyArray_STRIDE(out, axis);
      if (++index[axis] < read.extent(axis)) break;
      entries -= read.extent(axis) * read.stride(axis);
      slots -= read.extent(axis) * PyArray_STRIDE(out, axis);
      index[axis] = 0;
    }
    if (axis < 0) return true;
  }
}

} // namespace

nb::object repeated_object_texts(nb::handle left, nb::handle right) {
  const bool texts_left = is_object_array(left.ptr());
  nb::handle texts = texts_left ? left : right;
  if (!is_object_array(texts.ptr())) return nb::object();
  const std::optional<Py_ssize_t> count = plain_count(texts_left ? right.ptr() : left.ptr());
  if (!count) return nb::object();
  auto *array = reinterpret_cast<PyArrayObject *>(texts.ptr());
  // NumPy's element loop writes into an array laid out as the operand is
  // (KEEPORDER).  Allocating it may let other code run: the entries are read
  // through one reading of the array taken after it, looked at again after
  // every poll.
  nb::object result = checked(
      PyArray_NewLikeArray(array, NPY_KEEPORDER, PyArray_DescrFromType(NPY_OBJECT), 0));
  auto *out = reinterpret_cast<PyArrayObject *>(result.ptr());
  const ArrayLayout read(array);
  if (read.dims() != PyArray_NDIM(out) ||
      !std::equal(read.extents(), read.extents() + read.dims(), PyArray_DIMS(out)))
    return nb::object();
  const Py_ssize_t times = std::max<Py_ssize_t>(*count, 0);
  ValueSize made = 0;
  const bool done = for_each_place(read, out, [&](const char *entry, char *slot) {
    PyObject *text = *reinterpret_cast<PyObject *const *>(entry);
    if (!text || !PyUnicode_CheckExact(text)) return false;
    made += size_product(PyUnicode_GET_LENGTH(text), times);
    if (made > MAX_VALUE_SIZE) {
      check_repetition_size(left, right);
      return false;
    }
    // The host's own repetition (sq_repeat), as NumPy's loop reaches it
    // through the number protocol: no Python code runs.
    PyObject *repeated = PySequence_Repeat(text, *count);
    if (!repeated) throw nb::python_error();
    Py_XSETREF(*reinterpret_cast<PyObject **>(slot), repeated); // NumPy fills it with None
    const std::uint64_t checks = interrupt_checks_made();
    poll_interrupts(1 + units_of_bytes(static_cast<std::size_t>(PyUnicode_GET_LENGTH(repeated)) *
                                       PyUnicode_KIND(repeated)));
    return checks == interrupt_checks_made() || read.holds(array);
  });
  return done ? result : nb::object();
}

} // namespace tamblix::operators
