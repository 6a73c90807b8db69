// where_np, map and filter: choosing, overwriting and selecting entries by a
// mask, each one array-wide NumPy operation.
#include <optional>
#include <string>

#include "common/held_array.h"
#include "common/limits.h"
#include "common/python_calls.h"
#include "framework/casts.h"
#include "framework/coercion.h"
#include "framework/errors.h"
#include "framework/families.h"
#include "functions/list/list_support.h"

namespace tamblix::functions::list {
namespace {

using framework::Apply;
using framework::Arguments;
using namespace nb::literals;

// Refuses the array that np.where makes of three arrays: the entries of their
// broadcast, in the element type common to the two it chooses from.  What
// NumPy refuses itself (shapes that do not broadcast, types without a common
// one) is left to its own error.
void check_chosen_size(nb::handle condition, nb::handle x, nb::handle y) {
  if (!PyArray_Check(condition.ptr()) || !PyArray_Check(x.ptr()) || !PyArray_Check(y.ptr())) return;
  nb::object broadcast = nb::steal(PyArray_MultiIterNew(3, condition.ptr(), x.ptr(), y.ptr()));
  PyArrayObject *choices[] = {array_of(x), array_of(y)};
  nb::object common;
  if (broadcast.is_valid())
    common = nb::steal(reinterpret_cast<PyObject *>(PyArray_ResultType(2, choices, 0, nullptr)));
  if (!common.is_valid()) {
    PyErr_Clear();
    return;
  }
  const auto *entries = reinterpret_cast<PyArrayMultiIterObject *>(broadcast.ptr());
  check_array_size(entries->size, reinterpret_cast<PyArray_Descr *>(common.ptr()),
                   {condition, x, y});
}

nb::object where_np_body(Arguments args) {
  // NumPy reads the condition's truth through its entries' own code, each
  // entry borrowed: from a copy that holds them.
  nb::object condition = held_entries(framework::cast_np_array(args[0]));
  nb::object x = framework::cast_np_array(args[1]);
  nb::object y = framework::cast_np_array(args[2]);
  check_chosen_size(condition, x, y);
  return framework::numpy_function("where")(condition, x, y);
}

// Writes each pair's value where its mask selects, in order (a later pair wins
// where masks overlap), into `arr` itself; a last unpaired argument is ignored.
// Every value is checked before the first write.
nb::object map_body(Arguments args) {
  nb::handle arr = args[0];
  const std::optional<ArrayLayout> given = layout_if_array(arr);
  nb::tuple pairs = nb::borrow<nb::tuple>(args[1]);
  const std::size_t count = pairs.size() / 2 * 2;
  for (std::size_t i = 1; i < count; i += 2)
    check_held_whole(arr, pairs[i]);
  for (std::size_t i = 0; i < count; i += 2) {
    // NumPy walks a list mask to make it an array, and converts the value into
    // the array's element type through its entries' own code: copies of the
    // host's that hold their entries.
    nb::object mask = held_list(pairs[i]), value = held_entries(pairs[i + 1]);
    if (PyObject_SetItem(arr.ptr(), mask.ptr(), value.ptr()) < 0) raise_indexing_error(arr, given);
  }
  return nb::borrow(arr);
}

// An array mask with no entries selects nothing, whatever its element type.
nb::object filter_body(Arguments args) {
  const std::optional<ArrayLayout> given = layout_if_array(args[0]);
  nb::object mask = held_list(args[1]); // NumPy walks a list mask to make it an array
  if (PyArray_Check(mask.ptr())) {
    const Py_ssize_t length = PyObject_Length(mask.ptr());
    if (length < 0) throw nb::python_error();
    if (length == 0) mask = framework::numpy_function("array")(nb::list(), "dtype"_a = "int");
  }
  PyObject *selected = PyObject_GetItem(args[0].ptr(), mask.ptr());
  if (!selected) raise_indexing_error(args[0], given);
  return nb::steal(selected);
}

const framework::FunctionDescriptor MASK_FUNCTIONS[] = {
    {"where_np",
     {{"condition"}, {"x"}, {"y"}},
     Apply::whole_value,
     where_np_body,
     "Chooses, position by position, the entry of x where the condition holds and of y "
     "elsewhere."},
    {"map",
     {{"arr"}, framework::var_positional("args")},
     Apply::whole_value,
     map_body,
     "Writes each value where its mask selects, into the array itself, and returns it."},
    {"filter",
     {{"arr"}, {"mask"}},
     Apply::whole_value,
     filter_body,
     "Returns the entries of the array that the mask selects."},
};

TAMBLIX_FORMULA_FAMILY(list, MASK_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::list
