// where, sum_where and count_where (deprecated): the entries of a column, their
// sum or their count where an operator test holds; and the "in" test of the
// operator table, membership in a comma-separated list of texts.
#include <vector>

#include "common/bindings.h"
#include "common/followed_entries.h"
#include "common/held_array.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "framework/coercion.h"
#include "framework/elementwise.h"
#include "framework/families.h"
#include "functions/miscellaneous/misc_support.h"
#include "functions/miscellaneous/operator_table.h"
#include "operators/entry_loops.h"

namespace tamblix::functions::miscellaneous {

nb::object operator_test(nb::handle operator_text) {
  nb::object table = misc_global("ENGINES_OPERATORS");
  return checked(PyObject_GetItem(table.ptr(), operator_text.ptr()));
}

namespace {

// Which comparison of the ndarray type `test` is (Py_LT ... Py_GE), or -1.
int ndarray_comparison(nb::handle test) {
  static const char *const NAMES[] = {"__lt__", "__le__", "__eq__", "__ne__", "__gt__", "__ge__"};
  auto *arrays = reinterpret_cast<PyObject *>(&PyArray_Type);
  for (int op = Py_LT; op <= Py_GE; ++op)
    if (checked(PyObject_GetAttrString(arrays, NAMES[op])).is(test)) return op;
  return -1;
}

} // namespace

nb::object apply_test(nb::handle test, nb::handle data, nb::handle operand) {
  // The table's tests are NumPy's comparisons, whose element loop holds each
  // entry borrowed while the entry's own code runs: the host's object array
  // of CPython's own scalars is tested by the engine's own loop, and other
  // object arrays and lists as copies that hold their entries.
  if (is_object_row(data.ptr()))
    if (const int op = ndarray_comparison(test); op >= 0)
      if (nb::object tested = operators::on_exact_entries(data, operand, {nullptr, op});
          tested.is_valid())
        return tested;
  nb::object held_data = held_entries(data), held_operand = held_entries(operand);
  return checked(PyObject_CallFunctionObjArgs(test.ptr(), held_data.ptr(), held_operand.ptr(),
                                              nullptr));
}

namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// Whether each element of `data` (in its own iteration order) is one of the
// comma-separated pieces of `filter`, stripped of blanks.  Elements are
// neither stripped nor converted, so only texts match.  The filter is split
// before data is read.
nb::object in_operator(nb::handle data, nb::handle filter) {
  nb::object pieces = filter.attr("split")(",");
  nb::object members = checked(PySet_New(nullptr));
  for (nb::handle piece : pieces)
    if (PySet_Add(members.ptr(), piece.attr("strip")().ptr()) < 0) throw nb::python_error();
  nb::object iterator = checked(PyObject_GetIter(data.ptr()));
  std::vector<npy_bool> answers;
  while (PyObject *item = PyIter_Next(iterator.ptr())) {
    nb::object element = nb::steal(item);
    const int found = PySet_Contains(members.ptr(), element.ptr());
    if (found < 0) throw nb::python_error();
    answers.push_back(found != 0);
  }
  if (PyErr_Occurred()) throw nb::python_error();
  npy_intp size = static_cast<npy_intp>(answers.size());
  nb::object result = checked(PyArray_SimpleNew(1, &size, NPY_BOOL));
  std::copy(answers.begin(), answers.end(),
            static_cast<npy_bool *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(result.ptr()))));
  return result;
}

nb::object array_if_list(nb::handle value) {
  return PyList_Check(value.ptr()) ? framework::array_from_list(value) : nb::borrow(value);
}

// What where and sum_where share: the values chosen among (w when given, else
// x), the test of x under the operator, and the mask it gives.  The test runs
// Python code, which may reshape or retype the host's arrays: it sees x
// itself, and the values are chosen only while x and w still lie as they were
// held (HeldArray), so that the mask fits.  A list is made an array (of its
// own) where it always was, w's after the test.
struct Selection {
  nb::object chosen; // as given, a list made an array
  nb::object mask;
  HeldArray held; // of the values chosen
  const char *name;
};

Selection selection(Arguments args) {
  nb::handle w = args[3];
  nb::object x = array_if_list(args[0]);
  nb::object test = operator_test(args[1]);
  const HeldArray tested(x);
  const HeldArray chosen = w.is_none() || w.is(x) ? tested : HeldArray(w);
  nb::object mask = apply_test(test, x, args[2]);
  check_unchanged(tested, "x");
  check_unchanged(chosen, "w");
  if (w.is_none()) return {x, mask, tested, "x"};
  if (!PyList_Check(w.ptr())) return {nb::borrow(w), mask, chosen, "w"};
  nb::object listed = framework::array_from_list(w);
  return {listed, mask, HeldArray(listed), "w"};
}

nb::object selected(const Selection &s) {
  return masked(s.held, s.chosen, s.mask, s.name);
}

nb::object where_body(Arguments args) {
  log_deprecated("Expression Engine 'where' is deprecated, use 'filter'.");
  Selection s = selection(args);
  const Py_ssize_t length = PyObject_Length(s.chosen.ptr());
  if (length < 0) throw nb::python_error();
  return length == 0 ? s.chosen : selected(s);
}

nb::object sum_where_body(Arguments args) {
  log_deprecated("Expression Engine 'sum_where' is deprecated, use 'filter' and 'sum'.");
  nb::object chosen = framework::widened_to_64_bits(selected(selection(args)));
  nb::object total = framework::numpy_function("sum")(chosen);
  return checked(PyNumber_Float(total.ptr()));
}

// Any value is made an array first (a scalar one of no dimension, counted as
// one element when the test holds); an array is counted as where's values are
// chosen.
nb::object count_where_body(Arguments args) {
  log_deprecated("Expression Engine 'count_where' is deprecated, use 'filter' and 'len'");
  nb::object array =
      PyArray_CheckExact(args[0].ptr()) ? nb::borrow(args[0]) : framework::array_from_list(args[0]);
  nb::object test = operator_test(args[1]);
  const HeldArray held(array);
  nb::object mask = apply_test(test, array, args[2]);
  check_unchanged(held, "arr");
  nb::object kept = masked(held, array, mask, "arr");
  const Py_ssize_t count = PyObject_Length(kept.ptr());
  if (count < 0) throw nb::python_error();
  return nb::int_(count);
}

const framework::FunctionDescriptor FILTER_FUNCTIONS[] = {
    {"where", {{"x"}, {"y"}, {"z"}, {"w", Default::none()}}, Apply::whole_value, where_body},
    {"sum_where",
     {{"x"}, {"y"}, {"z"}, {"w", Default::none()}},
     Apply::whole_value,
     sum_where_body},
    {"count_where",
     {{"arr"}, {"operator"}, {"condition_value"}},
     Apply::whole_value,
     count_where_body},
};

TAMBLIX_FORMULA_FAMILY(miscellaneous, FILTER_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::miscellaneous

TAMBLIX_BINDINGS(miscellaneous, 50) {
  namespace nb = nanobind;
  m.def("in_operator", &tamblix::functions::miscellaneous::in_operator, nb::arg("data").none(),
        nb::arg("filter").none(),
        "Whether each element of data is one of the comma-separated texts of filter.");
}
