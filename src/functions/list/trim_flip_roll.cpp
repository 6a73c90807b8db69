// trim, flip and roll: runs of a value cut from the ends, the order reversed
// along every axis, and the entries rotated in row-major order.
#include "common/held_array.h"
#include "common/python_calls.h"
#include "framework/coercion.h"
#include "framework/errors.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "functions/list/list_support.h"

namespace tamblix::functions::list {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// The truth of each entry of an element-wise comparison, as a flat boolean
// array (a single truth value for a comparison that gave one).
nb::object flags_of(nb::handle comparison) {
  PyArray_Descr *boolean = PyArray_DescrFromType(NPY_BOOL);
  nb::object flags = checked(PyArray_FromAny(comparison.ptr(), boolean, 0, 0, 0, nullptr));
  return checked(PyArray_Ravel(array_of(flags), NPY_CORDER));
}

npy_intp first_true(const nb::object &flags, npy_intp none_found) {
  const npy_intp size = PyArray_SIZE(array_of(flags));
  for (npy_intp i = 0; i < size; ++i)
    if (*static_cast<npy_bool *>(PyArray_GETPTR1(array_of(flags), i))) return i;
  return none_found;
}

npy_intp last_true(const nb::object &flags, npy_intp none_found) {
  for (npy_intp i = PyArray_SIZE(array_of(flags)); i-- > 0;)
    if (*static_cast<npy_bool *>(PyArray_GETPTR1(array_of(flags), i))) return i;
  return none_found;
}

// NumPy's comparison runs the entries' own code with each entry borrowed: the
// host's object arrays and lists are compared as copies that hold them.
nb::object unequal(nb::handle arr, nb::handle value) {
  nb::object held_arr = held_entries(arr), held_value = held_entries(value);
  return checked(PyObject_RichCompare(held_arr.ptr(), held_value.ptr(), Py_NE));
}

// Where the kept run starts and ends (one past its last entry).  A run that is
// all `value` keeps nothing: the start falls after the end.
struct Run {
  npy_intp start, end;
};

// A one-dimensional array: one comparison, scanned from both ends.
Run run_of_array(nb::handle arr, nb::handle value) {
  nb::object flags = flags_of(unequal(arr, value));
  const npy_intp n = PyArray_DIM(array_of(arr), 0);
  if (PyArray_SIZE(array_of(flags)) != n) { // one truth value for the whole array
    const bool kept = PyArray_SIZE(array_of(flags)) > 0 && first_true(flags, -1) == 0;
    return kept ? Run{0, n} : Run{n, 0};
  }
  return {first_true(flags, n), last_true(flags, -1) + 1};
}

// Any other value (a list or text from a host caller): the comparison of the
// value, and of its reversal, with `value`; a value without a length or that
// cannot be reversed fails with the host's TypeError.
Run run_of_value(nb::handle arr, nb::handle value, bool front, bool back) {
  const Py_ssize_t n = PyObject_Size(arr.ptr());
  if (n < 0) throw nb::python_error();
  Run run{0, n};
  if (front) run.start = first_true(flags_of(unequal(arr, value)), n);
  if (back) {
    nb::object reversed = sliced(arr, Py_None, Py_None, nb::int_(-1));
    run.end = n - first_true(flags_of(unequal(reversed, value)), n);
  }
  return run;
}

nb::object trim_body(Arguments args) {
  nb::handle arr = args[0], value = args[2];
  nb::object mode = framework::host_str(args[1]);
  const bool front_only = mode.equal(nb::str("f")), back_only = mode.equal(nb::str("b"));
  Run run;
  if (PyArray_Check(arr.ptr())) {
    const int dimensions = PyArray_NDIM(array_of(arr));
    if (dimensions != 1)
      framework::raise_error(PyExc_ValueError, "trim takes a one-dimensional arr, not one of " +
                                                   std::to_string(dimensions) + " dimensions.");
    if (PyArray_DIM(array_of(arr), 0) == 0) return nb::borrow(arr);
    run = run_of_array(arr, value);
  } else {
    run = run_of_value(arr, value, !back_only, !front_only);
  }
  nb::object start = nb::int_(run.start), end = nb::int_(run.end);
  if (front_only) return sliced(arr, start, Py_None);
  if (back_only) return sliced(arr, Py_None, end);
  return sliced(arr, start, run.end < run.start ? start : end);
}

// NumPy walks a list to make it an array: the host's as a copy (held_list).
nb::object flip_body(Arguments args) {
  return framework::numpy_function("flip")(held_list(args[0]));
}

nb::object roll_body(Arguments args) {
  nb::object places = framework::host_int(args[1]);
  return framework::numpy_function("roll")(held_list(args[0]), places);
}

const framework::FunctionDescriptor TRIM_FLIP_ROLL_FUNCTIONS[] = {
    {"trim",
     {{"arr"}, {"trim", Default::text("fb")}, {"value", Default::none()}},
     Apply::whole_value,
     trim_body,
     "Returns the array without its leading (\"f\"), trailing (\"b\") or both runs of value."},
    {"flip",
     {{"arr"}},
     Apply::whole_value,
     flip_body,
     "Returns the array with the order of its elements reversed."},
    {"roll",
     {{"arr"}, {"shift"}},
     Apply::whole_value,
     roll_body,
     "Returns the array with its elements rotated by shift places."},
};

TAMBLIX_FORMULA_FAMILY(list, TRIM_FLIP_ROLL_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::list
