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

// A bound that no entry can equal unless it has the same bits: none (as an
// infinity), or a float that is neither zero nor NaN.
bool distinct_bound(nb::handle bound, double missing, double &out) {
  out = bound.is_none() ? missing : PyFloat_AS_DOUBLE(bound.ptr());
  return out == out && out != 0.0;
}

// NumPy's clip of a float64 vector of finite entries (in either byte order,
// its clip in the machine's), natively where its bounds allow (see
// clipped_vector), else by NumPy.
nb::object clipped_finite(nb::handle value, nb::handle lower, nb::handle upper) {
  double low, high;
  if (distinct_bound(lower, -INFINITY, low) && distinct_bound(upper, INFINITY, high) &&
      low <= high) {
    nb::object result = clipped_vector(value, low, high);
    if (result.is_valid()) return result;
  }
  if (!finite_vector(value)) return nb::object();
  return framework::numpy_function("clip")(value, lower, upper);
}

// The value is cast first, so infinite or unreadable entries are NaN before
// the bounds apply and come out as none.  A float64 vector of finite entries
// is its own cast, and with bounds that are no NaN its clipped values hold no
// NaN to turn into none.
nb::object clip_body(Arguments args) {
  nb::handle given = args[0];
  const bool vector = dense_vector_of(given.ptr(), NPY_FLOAT64);
  nb::object value = vector ? nb::borrow(given) : cast_float(given, nan_object());
  if (args[1].is_none() && args[2].is_none())
    framework::raise_error(PyExc_ValueError, "One of min_value or max_value must be given.");
  nb::object lower = bound_as_float(args[1]);
  nb::object upper = bound_as_float(args[2]);
  // The bounds' conversions ran Python code: the entries are read after them.
  if (vector && !nan_bound(lower) && !nan_bound(upper) &&
      framework::numpy_function_is_original("clip")) {
    nb::object clipped = clipped_finite(value, lower, upper);
    if (clipped.is_valid()) return clipped;
  }
  if (vector) value = cast_float(value, nan_object());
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
