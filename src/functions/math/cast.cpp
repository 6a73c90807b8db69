// cast_float and drop_nan: reading values as finite numbers.
#include "functions/math/cast.h"

#include "common/python_calls.h"
#include "framework/coercion.h"
#include "framework/families.h"
#include "functions/math/math_support.h"

namespace tamblix::functions::math {

nb::object cast_float(nb::handle value, nb::handle default_value) {
  nb::object array = framework::numpy_function("array");
  return framework::float_vectorize(framework::call_with(array), Py_True, default_value, value);
}

namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

nb::object cast_float_body(Arguments args) {
  return cast_float(args[0], args[1]);
}

// Indexing the cast value by its finiteness mask keeps the finite entries; a
// scalar gives an array of one entry or an empty one.
nb::object drop_nan_body(Arguments args) {
  nb::object cast = cast_float(args[0], nan_object());
  nb::object mask = framework::numpy_function("isfinite")(cast);
  return checked(PyObject_GetItem(cast.ptr(), mask.ptr()));
}

const framework::FunctionDescriptor CAST_FUNCTIONS[] = {
    {"cast_float",
     {{"value"}, {"default", Default::none()}},
     Apply::whole_value,
     cast_float_body,
     "Casts the given value to a float."},
    {"drop_nan",
     {{"value"}},
     Apply::whole_value,
     drop_nan_body,
     "Drops NaN values from the input array."},
};

TAMBLIX_FORMULA_FAMILY(math, CAST_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
