// at, first and last: one entry of a value, or the same entry of every row of
// an object array of sub-arrays; none where the index or the value fails.
#include "common/python_calls.h"
#include "framework/elementwise.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "functions/list/list_support.h"

namespace tamblix::functions::list {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

nb::object at(nb::handle arr, nb::handle index_row, nb::handle index_col);

// An object array whose first entry along the first axis is an array or a
// plain list (or an empty object array): its rows are indexed one by one.  Only
// the first entry is looked at; taking it from a zero-dimensional array raises
// NumPy's IndexError, which reaches the caller.
bool holds_rows(nb::handle arr) {
  if (!PyArray_Check(arr.ptr())) return false;
  PyArrayObject *array = array_of(arr);
  if (PyArray_TYPE(array) != NPY_OBJECT) return false;
  if (PyArray_SIZE(array) == 0) return true;
  nb::object first = checked(PyObject_GetItem(arr.ptr(), nb::int_(0).ptr()));
  // isinstance may run Python code (a __class__ property); `first` is owned.
  const int is_array = PyObject_IsInstance(first.ptr(), (PyObject *)&PyArray_Type);
  if (is_array < 0) throw nb::python_error();
  if (is_array) return true;
  const int is_list = PyObject_IsInstance(first.ptr(), (PyObject *)&PyList_Type);
  if (is_list < 0) throw nb::python_error();
  return is_list == 1;
}

// One result per row, each row going through the whole of `at`, collected by
// the array constructor.  The length is read again at every step, since a
// row's own code may change the array.
nb::object at_each_row(nb::handle arr, nb::handle index_row, nb::handle index_col) {
  if (Py_EnterRecursiveCall(" in at")) throw nb::python_error();
  framework::GatheredResults results(arr);
  try {
    PyArrayObject *array = array_of(arr);
    for (npy_intp i = 0; PyArray_NDIM(array) > 0 && i < PyArray_DIM(array, 0); ++i) {
      nb::object row = checked(PySequence_GetItem(arr.ptr(), i));
      results.push(at(row, index_row, index_col));
    }
  } catch (...) {
    Py_LeaveRecursiveCall();
    throw;
  }
  Py_LeaveRecursiveCall();
  return results.array();
}

// arr[int(index_row)], then [int(index_col)] unless that is none; any
// failure of the host's Exception class gives none.
nb::object entry_or_none(nb::handle arr, nb::handle index_row, nb::handle index_col) {
  try {
    nb::object row = framework::host_int(index_row);
    nb::object entry = checked(PyObject_GetItem(arr.ptr(), row.ptr()));
    if (index_col.is_none()) return entry;
    nb::object col = framework::host_int(index_col);
    return checked(PyObject_GetItem(entry.ptr(), col.ptr()));
  } catch (nb::python_error &error) {
    if (!error.matches(PyExc_Exception)) throw;
    return nb::none();
  }
}

nb::object at(nb::handle arr, nb::handle index_row, nb::handle index_col) {
  if (holds_rows(arr)) return at_each_row(arr, index_row, index_col);
  return entry_or_none(arr, index_row, index_col);
}

nb::object at_body(Arguments args) {
  return at(args[0], args[1], args[2]);
}

template <int Index> nb::object at_index_body(Arguments args) {
  static PyObject *const index = nb::int_(Index).release().ptr(); // kept for the process
  return call_list_function(ListFunction::at, at_body, {args[0], index});
}

const framework::FunctionDescriptor ELEMENT_ACCESS_FUNCTIONS[] = {
    {"at",
     {{"arr"}, {"index_row"}, {"index_col", Default::none()}},
     Apply::whole_value,
     at_body,
     "Returns the element at the given row (and column) index, or None when it does not exist."},
    {"first",
     {{"arr"}},
     Apply::whole_value,
     at_index_body<0>,
     "Returns the first element of the array, or None when there is none."},
    {"last",
     {{"arr"}},
     Apply::whole_value,
     at_index_body<-1>,
     "Returns the last element of the array, or None when there is none."},
};

TAMBLIX_FORMULA_FAMILY(list, ELEMENT_ACCESS_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::list
