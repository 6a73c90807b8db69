#include "common/float_entries.h"

#include <limits>

#include "common/followed_entries.h"
#include "common/python_calls.h"

namespace tamblix {

namespace {

// Entries of a float64 read counting one unit: a header and a value read.
constexpr std::int32_t READS_OF_ENTRIES = 8;

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// A new float64 array of `value`'s entries, each written by read(entry, to),
// which returns false to give up; an empty object when `value` is no object
// row, is empty, or read gave up or the row changed.
template <class Read> nb::object floats_of(nb::handle value, Read read) {
  if (!is_object_row(value.ptr())) return nb::object();
  auto *array = reinterpret_cast<PyArrayObject *>(value.ptr());
  npy_intp n = PyArray_DIM(array, 0);
  if (n == 0) return nb::object();
  // Allocating may let other code run: the layout is read after it.
  nb::object out = checked(PyArray_SimpleNew(1, &n, NPY_DOUBLE));
  auto *to = static_cast<double *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(out.ptr())));
  const ArrayLayout layout(array);
  if (layout.dims() != 1 || layout.extent(0) != n) return nb::object();
  const bool read_all = walked_entries(array, layout, READS_OF_ENTRIES,
                                       [&](npy_intp i, PyObject *entry) { return read(entry, to[i]); });
  return read_all ? out : nb::object();
}

// The host's float() of an exact int or text: CPython's own conversion, which
// runs no host code; false, with no error set, where it raises.
bool host_float_of(PyObject *entry, double &to) {
  const nb::object held = nb::borrow(entry); // an error's allocation may run other code
  if (PyLong_CheckExact(entry)) {
    to = PyLong_AsDouble(entry);
    if (to != -1.0 || !PyErr_Occurred()) return true;
  } else {
    count_work(units_of_bytes(static_cast<std::size_t>(PyUnicode_GET_LENGTH(entry))));
    if (PyObject *number = PyFloat_FromString(entry)) {
      to = PyFloat_AS_DOUBLE(number);
      Py_DECREF(number);
      return true;
    }
  }
  PyErr_Clear();
  return false;
}

} // namespace

nb::object cast_to_floats(nb::handle value) {
  return floats_of(value, [](PyObject *entry, double &to) {
    if (PyFloat_CheckExact(entry)) {
      to = PyFloat_AS_DOUBLE(entry);
      return true;
    }
    if (entry == Py_None) {
      to = NOT_A_NUMBER;
      return true;
    }
    if (PyBool_Check(entry)) {
      to = entry == Py_True ? 1.0 : 0.0;
      return true;
    }
    if (PyLong_CheckExact(entry) || PyUnicode_CheckExact(entry)) return host_float_of(entry, to);
    return false;
  });
}

} // namespace tamblix
