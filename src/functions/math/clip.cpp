// clip: limiting values to a lower bound, an upper bound or both.
#include <cmath>

#include "common/python_calls.h"
#include "framework/coercion.h"
#include "framework/errors.h"
#include "framework/families.h"
#include "functions/math/aggregate_support.h"
#include "functions/math/cast.h"
#include "functions/math/clean_vectors.h"
#include "functions/math/math_support.h"

namespace tamblix::functions::math {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// A bound as the host's float, or none; never cast like the value.
nb::object bound_as_float(nb::handle bound) {
  if (bound.is_none()) return nb::none();
  return checked(PyNumber_Float(bound.ptr()));
}

bool nan_bound(nb::handle bound) {
  return !bound.is_none() && std::isnan(PyFloat_AS_DOUBLE(bound.ptr()));
}

// The value is cast first, so infinite or unreadable entries are NaN before
// the bounds apply and come out as none.  A float64 vector of finite entries
// is its own cast: NumPy clips it as it is, and with bounds that are no NaN
// the result holds no NaN to turn into none.
nb::object clip_body(Arguments args) {
  const bool plain = plain_vector_of(args[0].ptr(), NPY_FLOAT64);
  nb::object value = plain ? nb::borrow(args[0]) : cast_float(args[0], nan_object());
  if (args[1].is_none() && args[2].is_none())
    framework::raise_error(PyExc_ValueError, "One of min_value or max_value must be given.");
  nb::object lower = bound_as_float(args[1]);
  nb::object upper = bound_as_float(args[2]);
  // The bounds' conversions ran Python code: the entries are read after them.
  if (plain && !nan_bound(lower) && !nan_bound(upper) && finite_vector(value))
    return framework::numpy_function("clip")(value, lower, upper);
  if (plain) value = cast_float(value, nan_object());
  return apply_numpy("clip", value, {lower, upper});
}

const framework::FunctionDescriptor CLIP_FUNCTIONS[] = {
    {"clip",
     {{"value"}, {"min_value", Default::none()}, {"max_value", Default::none()}},
     Apply::whole_value,
     clip_body,
     "Clips the given number or array to the given bounds."},
};

TAMBLIX_FORMULA_FAMILY(math, CLIP_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
