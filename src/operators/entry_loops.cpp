#include "operators/entry_loops.h"

#include "common/followed_entries.h"
#include "common/python_calls.h"

namespace tamblix::operators {

namespace {

// The units of work of a host scalar's step, beyond its one: its text's.
std::int32_t text_units(PyObject *scalar) {
  return PyUnicode_CheckExact(scalar)
             ? units_of_bytes(static_cast<std::size_t>(PyUnicode_GET_LENGTH(scalar)))
             : 0;
}

// None, an exact bool, float or text, or an exact int within 64 bits: values
// whose operations are CPython's own and cost a step, or their text's length.
bool plain_scalar(PyObject *value) {
  if (value == Py_None || PyBool_Check(value) || PyFloat_CheckExact(value) ||
      PyUnicode_CheckExact(value))
    return true;
  if (!PyLong_CheckExact(value)) return false;
  int overflow = 0;
  PyLong_AsLongLongAndOverflow(value, &overflow); // an exact int: no error but the overflow
  return overflow == 0;
}

// The scalar as NumPy's loop receives it: a text ending in NUL characters
// would reach it shortened (NumPy's text arrays drop them).
bool passed_as_is(PyObject *scalar) {
  if (!plain_scalar(scalar)) return false;
  if (!PyUnicode_CheckExact(scalar)) return true;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(scalar);
  return length == 0 || PyUnicode_READ_CHAR(scalar, length - 1) != 0;
}

// The comparison NumPy's loop makes when the array stands on the right: the
// array's own, reflected.
int reflected(int op) {
  switch (op) {
  case Py_LT: return Py_GT;
  case Py_LE: return Py_GE;
  case Py_GT: return Py_LT;
  case Py_GE: return Py_LE;
  default: return op;
  }
}

// Fills `out` (a new array of `row`'s length) with step(entry) for each
// entry of `row`, read as it is after `out` was made (which may have let
// other code run); step stores and returns false to give up.  `out` on
// success, else an empty object, any error the step left cleared.
template <class Step>
nb::object filled(PyArrayObject *row, nb::object out, std::int32_t scalar_units, Step step) {
  const ArrayLayout layout(row);
  if (layout.dims() != 1 || layout.extent(0) != PyArray_DIM(reinterpret_cast<PyArrayObject *>(out.ptr()), 0))
    return nb::object();
  const bool done = walked_entries(row, layout, 1, [&](npy_intp i, PyObject *entry) {
    if (!plain_scalar(entry)) return false;
    count_work(scalar_units + text_units(entry));
    // An error's allocation may run other code, which may drop the entry.
    const nb::object held = nb::borrow(entry);
    return step(i, entry);
  });
  if (done) return out;
  PyErr_Clear();
  return nb::object();
}

nb::object new_row(npy_intp n, int type) {
  return checked(PyArray_SimpleNew(1, &n, type));
}

// `op` over the object row `row` and the scalar `scalar`, `row_left` telling
// their order.
nb::object on_row(PyArrayObject *row, PyObject *scalar, bool row_left, const EntryOperation &op) {
  const npy_intp n = PyArray_DIM(row, 0);
  const std::int32_t units = text_units(scalar);
  if (op.number) {
    nb::object out = new_row(n, NPY_OBJECT);
    auto *slots = reinterpret_cast<PyObject **>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(out.ptr())));
    return filled(row, std::move(out), units, [&](npy_intp i, PyObject *entry) {
      PyObject *result = row_left ? op.number(entry, scalar) : op.number(scalar, entry);
      if (!result) return false;
      slots[i] = result; // the new array holds it
      count_work(text_units(result));
      return true;
    });
  }
  nb::object out = new_row(n, NPY_BOOL);
  auto *truths = static_cast<npy_bool *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(out.ptr())));
  const int compared_by = row_left ? op.compared_by : reflected(op.compared_by);
  return filled(row, std::move(out), units, [&](npy_intp i, PyObject *entry) {
    PyObject *result = PyObject_RichCompare(entry, scalar, compared_by);
    if (!result) return false;
    const bool known = PyBool_Check(result);
    truths[i] = result == Py_True;
    Py_DECREF(result);
    return known;
  });
}

bool plain_row(PyObject *value) {
  return is_object_row(value) && PyArray_DIM(reinterpret_cast<PyArrayObject *>(value), 0) > 0;
}

} // namespace

nb::object on_exact_entries(nb::handle left, nb::handle right, const EntryOperation &op) {
  PyObject *l = left.ptr(), *r = right.ptr();
  if (!op.number && op.compared_by < 0) return nb::object();
  if (plain_row(l) && passed_as_is(r))
    return on_row(reinterpret_cast<PyArrayObject *>(l), r, true, op);
  if (plain_row(r) && passed_as_is(l))
    return on_row(reinterpret_cast<PyArrayObject *>(r), l, false, op);
  return nb::object();
}

nb::object on_exact_entries(nb::handle operand, unaryfunc sign) {
  PyObject *value = operand.ptr();
  if (!plain_row(value)) return nb::object();
  auto *row = reinterpret_cast<PyArrayObject *>(value);
  nb::object out = new_row(PyArray_DIM(row, 0), NPY_OBJECT);
  auto *slots = reinterpret_cast<PyObject **>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(out.ptr())));
  return filled(row, std::move(out), 0, [&](npy_intp i, PyObject *entry) {
    PyObject *result = sign(entry);
    slots[i] = result;
    return result != nullptr;
  });
}

} // namespace tamblix::operators
