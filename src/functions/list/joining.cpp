// concatenate and append: new arrays joined end to end, in NumPy's common
// element type of all the pieces.
#include "common/limits.h"
#include "common/python_calls.h"
#include "framework/casts.h"
#include "framework/coercion.h"
#include "framework/families.h"
#include "functions/list/list_support.h"

namespace tamblix::functions::list {
namespace {

using framework::Apply;
using framework::Arguments;

// Every argument cast from left to right, then one join along the first axis
// (NumPy's concatenate, with its refusals: no pieces, zero-dimensional pieces,
// pieces whose other axes differ).
nb::object concatenate_body(Arguments args) {
  nb::handle pieces = args[0];
  const Py_ssize_t count = PyTuple_GET_SIZE(pieces.ptr());
  nb::list arrays;
  BuiltSize size;
  for (Py_ssize_t i = 0; i < count; ++i) {
    nb::object array = framework::cast_np_array(PyTuple_GET_ITEM(pieces.ptr(), i));
    size.add(array);
    arrays.append(array);
  }
  check_value_size(size.size(), size.largest());
  return checked(PyArray_Concatenate(arrays.ptr(), 0));
}

nb::object append_body(Arguments args) {
  nb::object arr = as_any_array(args[0]);
  nb::object value = as_any_array(args[1]);
  check_joined_size({arr, value});
  return framework::numpy_function("append")(arr, value);
}

const framework::FunctionDescriptor JOINING_FUNCTIONS[] = {
    {"concatenate",
     {framework::var_positional("args")},
     Apply::whole_value,
     concatenate_body,
     "Returns the given arrays and values joined end to end into one array."},
    {"append",
     {{"arr"}, {"value"}},
     Apply::whole_value,
     append_body,
     "Returns the array with the value (or the elements of a list or array) added at its end."},
};

TAMBLIX_FORMULA_FAMILY(list, JOINING_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::list
