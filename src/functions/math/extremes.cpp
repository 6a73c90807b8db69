// max, min and absmax: the extreme entry of an array, invalid entries skipped,
// with a default for an empty or wholly invalid array.
#include "common/python_calls.h"
#include "framework/coercion.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "functions/math/aggregate_support.h"
#include "functions/math/cast.h"
#include "functions/math/math_support.h"

namespace tamblix::functions::math {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// The default is converted first, so a bad one fails whatever the value holds;
// an empty value gives it as a plain float.  max and min keep infinities.
template <const char *NumpyName> nb::object extreme_body(Arguments args) {
  nb::object default_value = framework::host_float(args[1]);
  if (host_length(args[0]) == 0) return default_value;
  // Booleans stay booleans: the extreme of truth values is a truth value.
  nb::object reduce = framework::numpy_function(NumpyName);
  return framework::float_vectorize(framework::call_with(reduce), Py_False, default_value, args[0],
                                    framework::Booleans::kept);
}

bool larger_magnitude(nb::handle a, nb::handle b) {
  nb::object abs_a = checked(PyNumber_Absolute(a.ptr()));
  nb::object abs_b = checked(PyNumber_Absolute(b.ptr()));
  return truth(checked(PyObject_RichCompare(abs_a.ptr(), abs_b.ptr(), Py_GT)));
}

// Infinities are invalid here; of the two extremes the larger magnitude wins,
// the largest entry at a tie, and the chosen entry keeps its sign.
nb::object absmax_body(Arguments args) {
  nb::object default_value = framework::host_float(args[1]);
  if (host_length(args[0]) == 0) return default_value;
  nb::object cast = cast_float_to_read(args[0], nan_object());
  nb::object smallest = call_numpy("nanmin", {cast});
  nb::object largest = call_numpy("nanmax", {cast});
  return cast_float(larger_magnitude(smallest, largest) ? smallest : largest, default_value);
}

constexpr char NANMAX[] = "nanmax";
constexpr char NANMIN[] = "nanmin";

const framework::FunctionDescriptor EXTREME_FUNCTIONS[] = {
    {"max",
     {{"value"}, {"default", Default::real(0.0)}},
     Apply::whole_value,
     extreme_body<NANMAX>,
     "Returns the largest valid entry of the input array, or the default."},
    {"min",
     {{"value"}, {"default", Default::real(0.0)}},
     Apply::whole_value,
     extreme_body<NANMIN>,
     "Returns the smallest valid entry of the input array, or the default."},
    {"absmax",
     {{"value"}, {"default", Default::real(0.0)}},
     Apply::whole_value,
     absmax_body,
     "Returns the entry of largest magnitude of the input array, with its sign, or the "
     "default."},
};

TAMBLIX_FORMULA_FAMILY(math, EXTREME_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
