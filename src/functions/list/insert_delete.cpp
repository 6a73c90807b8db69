// insert and delete: new arrays with entries added before a position or
// removed at one or more positions.
#include "common/held_array.h"
#include "common/python_calls.h"
#include "framework/coercion.h"
#include "framework/elementwise.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "functions/list/list_support.h"

namespace tamblix::functions::list {
namespace {

using framework::Apply;
using framework::Arguments;

// Whether NumPy's insert takes `index` into `size` entries: -size to size.
bool insertion_position(nb::handle index, std::int64_t size) {
  int overflow = 0;
  const long long position = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (position == -1 && PyErr_Occurred()) throw nb::python_error();
  return !overflow && position >= -size && position <= size;
}

// NumPy's insert into the array's element type, widened first when that type
// would cut the inserted value (a fraction into integers, a longer text).
nb::object insert_body(Arguments args) {
  nb::object index = framework::host_int(args[1]);
  // NumPy converts the value into the array's element type through its
  // entries' own code, each entry borrowed: from a copy that holds them.
  nb::object value = held_entries(args[2]);
  nb::object arr = as_any_array(args[0]);
  // NumPy refuses a position out of range before it converts the value.
  if (!insertion_position(index, PyArray_SIZE(array_of(arr))))
    return framework::numpy_function("insert")(arr, index, value);
  check_joined_size({arr, as_any_array(value)});
  nb::object element_type = arr.attr("dtype");
  nb::object holding = element_type_holding(element_type, value);
  if (!holding.is(element_type)) arr = arr.attr("astype")(holding);
  return framework::numpy_function("insert")(arr, index, value);
}

// The length is taken first, of the copy NumPy is given: an empty value gives
// an empty float array whatever the index is, even a list other code emptied.
nb::object delete_body(Arguments args) {
  // NumPy walks a list to make it an array, and reads the positions through
  // their entries' own code (__index__), each entry borrowed: copies of the
  // host's that hold their entries.
  nb::object values = held_list(args[0]);
  const Py_ssize_t length = PyObject_Size(values.ptr());
  if (length < 0) throw nb::python_error();
  if (length == 0) return framework::empty_float_array();
  return framework::numpy_function("delete")(values, held_entries(args[1]));
}

const framework::FunctionDescriptor INSERT_DELETE_FUNCTIONS[] = {
    {"delete",
     {{"arr"}, {"index"}},
     Apply::whole_value,
     delete_body,
     "Returns the array without the element at the given index (or indices)."},
    {"insert",
     {{"arr"}, {"index"}, {"value"}},
     Apply::whole_value,
     insert_body,
     "Returns the array with the value (or the elements of a list or array) inserted before the "
     "given index."},
};

TAMBLIX_FORMULA_FAMILY(list, INSERT_DELETE_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::list
