// is_in and contains: whether a value, or each element of an array, is in a
// container, by the membership test of the interpreter's `in` that the logic
// module bound when it was imported.
#include <optional>

#include "common/array_layout.h"
#include "common/bool_arrays.h"
#include "common/held_array.h"
#include "common/host_items.h"
#include "common/interrupts.h"
#include "common/module_names.h"
#include "common/python_calls.h"
#include "common/trailing_nuls.h"
#include "framework/families.h"
#include "framework/modules.h"
#include "functions/logic/logic_support.h"
#include "operators/array_membership.h"
#include "operators/operators.h"

namespace tamblix::functions::logic {
namespace {

using framework::Apply;
using framework::Arguments;

constexpr char LOGIC[] = "tamblix.sdk.engines.expression.functions.logic";

// The logic module's `within_in` as it is bound now, and whether that is
// still the engine's own operator.
struct WithinIn {
  nb::object function;
  bool native;
};

WithinIn logic_within_in() {
  nb::object bound = framework::loaded_module(LOGIC).attr("within_in");
  nb::object own = framework::loaded_module(modules::NATIVE_OPERATORS).attr("within_in");
  return {bound, bound.ptr() == own.ptr()};
}

nb::object is_in_body(Arguments args) {
  WithinIn within = logic_within_in();
  if (within.native) return operators::binary(parser::NodeKind::within_in, args[0], args[1]);
  return checked(
      PyObject_CallFunctionObjArgs(within.function.ptr(), args[0].ptr(), args[1].ptr(), nullptr));
}

// --- whole-array paths --------------------------------------------------------
// Each gives what the element loop gives with the engine's own `within_in`
// (which makes a host set of an array container for every element), or
// declines before any Python code has run.

// Whether item() gives for an element of a typed array a host value that
// hashes and compares as NumPy's scalar of it does (and is quicker to make):
// booleans, numbers, bytes and texts, not dates or durations.
bool item_answers_as_scalar(int type) {
  return PyTypeNum_ISBOOL(type) || PyTypeNum_ISNUMBER(type) || type == NPY_STRING ||
         type == NPY_UNICODE;
}

// Element i of a one-dimensional source when testing it runs no Python code:
// the scalar that iterating a typed array gives (or its item(), which answers
// alike), or a plain entry of an object array.
nb::object plain_element(PyArrayObject *source, npy_intp i) {
  const int type = PyArray_TYPE(source);
  char *at = static_cast<char *>(PyArray_GETPTR1(source, i));
  if (item_answers_as_scalar(type)) return checked(PyArray_GETITEM(source, at));
  if (type != NPY_OBJECT)
    return checked(PyArray_Scalar(at, PyArray_DESCR(source), reinterpret_cast<PyObject *>(source)));
  PyObject *stored = stored_object(source, i);
  return is_plain(stored) ? nb::borrow(stored) : nb::object();
}

bool holds_only_plain(PyArrayObject *arr) {
  if (PyArray_TYPE(arr) != NPY_OBJECT) return true;
  for (npy_intp i = 0; i < PyArray_DIM(arr, 0); ++i)
    if (!is_plain(stored_object(arr, i))) return false;
  return true;
}

// Every element tested against one container (a host set made once of an
// array of plain values, or a text), element_at(i) giving element i, or
// nothing to decline; declines at the first element whose test could run
// Python code, before anything but plain tests has run.
template <class ElementAt>
std::optional<nb::object> elements_in(npy_intp n, std::int32_t work, nb::handle container,
                                      ElementAt &&element_at) {
  nb::object result = false_array(n);
  npy_bool *out = bool_data(result);
  for (npy_intp i = 0; i < n; ++i) {
    poll_interrupts(work);
    nb::object element = element_at(i);
    if (!element.is_valid()) return std::nullopt;
    if (PyUnicode_CheckExact(container.ptr()) && !PyUnicode_Check(element.ptr()))
      return std::nullopt; // the element loop raises the host's error for it
    const int found = PySequence_Contains(container.ptr(), element.ptr());
    if (found < 0) throw nb::python_error();
    out[i] = found != 0;
  }
  return result;
}

// Whether the texts of a one-dimensional array are read in place: '<U' in
// the machine's byte order, aligned.
bool texts_read_in_place(PyArrayObject *array) {
  return PyArray_TYPE(array) == NPY_UNICODE && PyArray_ISNOTSWAPPED(array) &&
         PyArray_ISALIGNED(array);
}

// The elements of such a text array, each made as NumPy's item makes it (its
// code points without the trailing NULs), from the layout read once: making
// the answer and the polls may let other code run, which may reshape or
// retype the host's array, and it declines once the array no longer lies and
// reads as then (making a text runs none).
std::optional<nb::object> texts_in(PyArrayObject *source, nb::handle container) {
  const ArrayLayout layout(source);
  const auto width = static_cast<std::size_t>(PyArray_ITEMSIZE(source)) / sizeof(Py_UCS4);
  return elements_in(layout.extent(0), item_work(reinterpret_cast<PyObject *>(source)), container,
                     [&](npy_intp i) {
                       if (!layout.holds(source)) return nb::object();
                       const auto *text = reinterpret_cast<const Py_UCS4 *>(
                           layout.data() + i * layout.stride(0));
                       return checked(PyUnicode_FromKindAndData(
                           PyUnicode_4BYTE_KIND, text,
                           static_cast<Py_ssize_t>(length_without_nuls(text, width))));
                     });
}

// Any other array's elements are read through a view of the source's own
// (held_array.h): making the answer, an item and the polls may let other code
// run, which may reshape or retype the host's array.
std::optional<nb::object> plain_elements_in(nb::handle array, nb::handle container) {
  PyArrayObject *host = array_of(array);
  if (PyArray_NDIM(host) != 1) return std::nullopt; // reshaped since it was looked at
  if (texts_read_in_place(host)) return texts_in(host, container);
  const nb::object held = private_view(array);
  PyArrayObject *source = array_of(held);
  return elements_in(PyArray_DIM(source, 0), item_work(held), container,
                     [&](npy_intp i) { return plain_element(source, i); });
}

nb::object is_in_shortcut(nb::handle array, Arguments args) {
  PyArrayObject *source = array_of(array);
  nb::handle target = args[1];
  if (PyArray_NDIM(source) != 1 || !logic_within_in().native) return nb::object();
  if (PyUnicode_CheckExact(target.ptr()))
    return plain_elements_in(array, target).value_or(nb::object());
  if (!PyArray_CheckExact(target.ptr())) return nb::object();
  PyArrayObject *members = array_of(target);
  if (nb::object done = operators::array_in_array(source, members); done.is_valid()) return done;
  if (PyArray_NDIM(members) != 1 || !holds_only_plain(members)) return nb::object();
  nb::object member_set = set_of_items(target);
  return plain_elements_in(array, member_set).value_or(nb::object());
}

// contains(source, target) is is_in(target, source), through the logic
// module's `func_is_in` as it is bound at the call.
nb::object contains_body(Arguments args) {
  nb::object is_in = framework::loaded_module(LOGIC).attr("func_is_in");
  const nb::handle swapped[] = {args[1], args[0]};
  return framework::call_formula_function(is_in, swapped, 2);
}

const framework::FunctionDescriptor MEMBERSHIP_FUNCTIONS[] = {
    {"is_in", {{"source"}, {"target"}}, Apply::elementwise, is_in_body, nullptr, is_in_shortcut},
    {"contains", {{"source"}, {"target"}}, Apply::whole_value, contains_body},
};

TAMBLIX_FORMULA_FAMILY(logic, MEMBERSHIP_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::logic
