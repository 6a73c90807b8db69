// mean and average: arithmetic means where an invalid entry counts as 0.
#include <optional>

#include "common/array_layout.h"
#include "common/python_calls.h"
#include "framework/errors.h"
#include "framework/families.h"
#include "functions/math/aggregate_support.h"
#include "functions/math/cast.h"

namespace tamblix::functions::math {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// Values and weights are cast with the integer default 0, so an array with
// nothing to replace keeps its integer or boolean element type.
nb::object counted_as_zero(nb::handle value) {
  return cast_float_to_read(value, nb::int_(0));
}

nb::object mean_body(Arguments args) {
  if (host_length(args[0]) == 0) return nb::float_(0.0);
  if (nb::object clean = reduced_when_finite("mean", args[0]); clean.is_valid()) return clean;
  return call_numpy("mean", {counted_as_zero(args[0])});
}

// Weights that sum to zero (by the sibling's float_equals) are dropped, and the
// plain mean of every cast value is given instead.
nb::object average_body(Arguments args) {
  if (host_length(args[0]) == 0) return nb::float_(0.0);
  nb::object value = counted_as_zero(args[0]);
  nb::object weights = nb::borrow(args[1]);
  if (weights.is_none()) return call_numpy("average", {value});
  if (host_length(value) != host_length(weights))
    framework::raise_error(PyExc_ValueError, "Value and weights must have the same length.");
  const nb::object cast_weights = counted_as_zero(weights);
  // They may be the caller's own array, which the Python code run from here on
  // (another thread, a signal handler) may reshape or restride.
  auto *weights_array = reinterpret_cast<PyArrayObject *>(cast_weights.ptr());
  std::optional<ArrayLayout> summed;
  if (PyArray_Check(cast_weights.ptr())) summed.emplace(weights_array);
  nb::object total = call_numpy("sum", {cast_weights});
  if (truth(math_module_global("float_equals")(total, 0.0))) return call_numpy("average", {value});
  nb::dict keywords;
  keywords["weights"] = cast_weights;
  try {
    return call_numpy("average", {value}, keywords);
  } catch (nb::python_error &error) {
    // Weights changed since they were summed into weights that sum to zero
    // are dropped as well.
    if (!error.matches(PyExc_ZeroDivisionError) || !summed || summed->holds(weights_array)) throw;
  }
  return call_numpy("average", {value});
}

const framework::FunctionDescriptor MEAN_FUNCTIONS[] = {
    {"average",
     {{"value"}, {"weights", Default::none()}},
     Apply::whole_value,
     average_body,
     "Calculates the weighted average of the input array, counting invalid entries as zero."},
    {"mean",
     {{"value"}},
     Apply::whole_value,
     mean_body,
     "Calculates the mean of the input array, counting invalid entries as zero."},
};

TAMBLIX_FORMULA_FAMILY(math, MEAN_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
