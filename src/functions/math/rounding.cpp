// round, floor, ceil, fix and rint: rounding at a number of decimal places.
#include "framework/casts.h"
#include "framework/families.h"
#include "functions/math/math_support.h"

namespace tamblix::functions::math {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// The precision as an integer, or none when it cannot be read as one.
nb::object cast_precision(nb::handle precision) {
  return framework::cast_int(precision, nb::none());
}

nb::object round_body(Arguments args) {
  nb::object precision = cast_precision(args[1]);
  if (precision.is_none()) return nb::none();
  if (beyond_max_precision(precision)) return unrounded(args[0]);
  return apply_numpy("round", args[0], {precision});
}

// floor, ceil and fix: at precision 0 the NumPy function itself; otherwise
// scale by 10**precision, apply it, and divide back.  The inner passes keep
// invalid entries as NaN so that only the last one turns them into none.
template <const char *NumpyName> nb::object scaled_body(Arguments args) {
  nb::object precision = cast_precision(args[1]);
  if (precision.is_none()) return nb::none();
  if (beyond_max_precision(precision)) return unrounded(args[0]);
  const int is_zero = PyObject_RichCompareBool(precision.ptr(), nb::int_(0).ptr(), Py_EQ);
  if (is_zero < 0) throw nb::python_error();
  if (is_zero) return apply_numpy(NumpyName, args[0]);

  nb::object scale = nb::steal(PyNumber_Power(nb::int_(10).ptr(), precision.ptr(), Py_None));
  if (!scale.is_valid()) throw nb::python_error();
  nb::object nan = nan_object();
  nb::object scaled = apply_numpy("multiply", args[0], {scale}, nan);
  nb::object rounded = apply_numpy(NumpyName, scaled, {}, nan);
  return apply_numpy("true_divide", rounded, {scale});
}

constexpr char FLOOR[] = "floor";
constexpr char CEIL[] = "ceil";
constexpr char FIX[] = "fix";
constexpr char RINT[] = "rint";

const framework::FunctionDescriptor ROUNDING_FUNCTIONS[] = {
    {"round",
     {{"value"}, {"precision", Default::integer(0)}},
     Apply::whole_value,
     round_body,
     "Returns the rounded value of the given number or array."},
    {"floor",
     {{"value"}, {"precision", Default::integer(0)}},
     Apply::whole_value,
     scaled_body<FLOOR>,
     "Returns the floor of the given value of the given number or array."},
    {"ceil",
     {{"value"}, {"precision", Default::integer(0)}},
     Apply::whole_value,
     scaled_body<CEIL>,
     "Returns the ceiling value of the given number or array."},
    {"fix",
     {{"value"}, {"precision", Default::integer(0)}},
     Apply::whole_value,
     scaled_body<FIX>,
     "Returns the rounded towards zero value of the given number or array."},
    {"rint",
     {{"value"}},
     Apply::whole_value,
     numpy_body<RINT>,
     "Returns the nearest integer of the given number or array."},
};

TAMBLIX_FORMULA_FAMILY(math, ROUNDING_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
