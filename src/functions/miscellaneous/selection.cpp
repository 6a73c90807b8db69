// conditional and drop_none: the value of the first true condition among
// condition and value pairs, and the entries of an array that are not none.
#include "common/numpy.h"
#include "common/python_calls.h"
#include "framework/elementwise.h"
#include "framework/errors.h"
#include "framework/families.h"
#include "functions/miscellaneous/misc_support.h"

namespace tamblix::functions::miscellaneous {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::var_positional;

// The last argument is the default; before it, conditions and values
// alternate, and a condition left without a value is neither returned nor
// tested.  Later conditions are not tested once one is true.
nb::object conditional_body(Arguments args) {
  nb::tuple all = nb::borrow<nb::tuple>(args[0]);
  const std::size_t count = all.size();
  if (count == 0) framework::raise_error(PyExc_IndexError, "pop from empty list");
  for (std::size_t i = 0; i + 1 < count - 1; i += 2)
    if (truth(all[i])) return nb::borrow(all[i + 1]);
  return nb::borrow(all[count - 1]);
}

// Element types none of whose entries is none (NumPy compares every entry
// of them as different from none).
bool never_holds_none(PyArrayObject *arr) {
  const int type = PyArray_TYPE(arr);
  return PyTypeNum_ISBOOL(type) || PyTypeNum_ISNUMBER(type) || type == NPY_UNICODE ||
         type == NPY_STRING;
}

// arr[arr != None]: a new one-dimensional array of the entries that are not
// none, of the array's element type.  A list or tuple is made an array first;
// a text is refused, since indexing it by one truth value would give a
// single character.  The comparison runs the entries' code and may let other
// code run, which may reshape or retype the host's array: the entries are
// taken only while the array still lies as it was held (HeldArray).
nb::object drop_none_body(Arguments args) {
  nb::object arr = nb::borrow(args[0]);
  if (PyUnicode_Check(arr.ptr()))
    framework::raise_type_error("drop_none needs an array, not a text.");
  if (PyList_Check(arr.ptr()) || PyTuple_Check(arr.ptr())) arr = framework::array_from_list(arr);
  if (PyArray_CheckExact(arr.ptr()) &&
      never_holds_none(reinterpret_cast<PyArrayObject *>(arr.ptr())))
    return checked(PyArray_Flatten(reinterpret_cast<PyArrayObject *>(arr.ptr()), NPY_CORDER));
  const HeldArray held(arr);
  // NumPy's comparison holds each entry borrowed while the entry's own code
  // runs: it compares a copy that holds them (held_entries).
  nb::object kept = checked(PyObject_RichCompare(held_entries(arr).ptr(), Py_None, Py_NE));
  check_unchanged(held, "arr");
  return masked(held, arr, kept, "arr");
}

const framework::FunctionDescriptor SELECTION_FUNCTIONS[] = {
    {"conditional", {var_positional("args")}, Apply::whole_value, conditional_body},
    {"drop_none", {{"arr"}}, Apply::whole_value, drop_none_body},
};

TAMBLIX_FORMULA_FAMILY(miscellaneous, SELECTION_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::miscellaneous
