// percentile, quantile and median: order statistics where an invalid entry
// counts as 0.0 and keeps its place.
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "functions/math/aggregate_support.h"
#include "functions/math/cast.h"

namespace tamblix::functions::math {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// The working array: every entry that is not a finite number becomes 0.0.
// Selection reads the same values in either byte order.
nb::object working_array(nb::handle value) {
  nb::object numbers = native_vector_of(value, NPY_FLOAT64);
  if (numbers.is(value)) numbers = native_vector_of(value, NPY_INT64);
  return cast_float_to_read(numbers, nb::float_(0.0));
}

// Whether the working array of a list came out empty: other code emptied the
// list after its length was read.
bool emptied(nb::handle working) {
  auto *array = reinterpret_cast<PyArrayObject *>(working.ptr());
  return PyArray_Check(working.ptr()) && PyArray_NDIM(array) == 1 && PyArray_DIM(array, 0) == 0;
}

// Booleans have no interpolation: NumPy answers for them only at a whole
// position of the sorted entries, and a float position is never whole to it.
// At the first or the last entry (a position of exactly 0, or of exactly 1 or
// 100) the position goes to NumPy's quantile as 0 or 1, so the answer is NumPy's for those
// booleans (the least or greatest, by its rule); anywhere else NumPy's refusal
// stands.
bool boolean_end(nb::handle working, double position, double last) {
  return PyArray_Check(working.ptr()) &&
         PyArray_TYPE(reinterpret_cast<PyArrayObject *>(working.ptr())) == NPY_BOOL &&
         (position == 0.0 || position == last);
}

// An empty value gives 0.0 without its other arguments being read; so does a
// list that other code emptied while the working array was made from it.  The rule
// reaches NumPy as `method`, the current name of its `interpolation` keyword;
// NumPy refuses names it does not know.  `Scale` is the position of the last
// entry: 100 for a percentile, 1 for a quantile.
template <const char *NumpyName, int Scale> nb::object order_statistic_body(Arguments args) {
  if (host_length(args[0]) == 0) return nb::float_(0.0);
  nb::object working = working_array(args[0]);
  if (emptied(working)) return nb::float_(0.0);
  nb::object position = framework::host_float(args[1]);
  nb::dict keywords;
  keywords["method"] = framework::host_str(args[2]);
  const double at = PyFloat_AsDouble(position.ptr());
  if (boolean_end(working, at, Scale))
    return call_numpy("quantile", {working, nb::int_(at == 0.0 ? 0 : 1)}, keywords);
  return call_numpy(NumpyName, {working, position}, keywords);
}

nb::object median_body(Arguments args) {
  if (host_length(args[0]) == 0) return nb::float_(0.0);
  nb::object working = working_array(args[0]);
  if (emptied(working)) return nb::float_(0.0);
  return call_numpy("median", {working});
}

constexpr char PERCENTILE[] = "percentile";
constexpr char QUANTILE[] = "quantile";

const framework::FunctionDescriptor ORDER_STATISTIC_FUNCTIONS[] = {
    {"percentile",
     {{"value"}, {"percentile"}, {"interpolation", Default::text("linear")}},
     Apply::whole_value,
     order_statistic_body<PERCENTILE, 100>,
     "Calculates the given percentile (0 to 100) of the input array."},
    {"quantile",
     {{"value"}, {"quantile"}, {"interpolation", Default::text("linear")}},
     Apply::whole_value,
     order_statistic_body<QUANTILE, 1>,
     "Calculates the given quantile (0 to 1) of the input array."},
    {"median",
     {{"value"}},
     Apply::whole_value,
     median_body,
     "Calculates the median of the input array."},
};

TAMBLIX_FORMULA_FAMILY(math, ORDER_STATISTIC_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
