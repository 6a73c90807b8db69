// std, var and correlate: population dispersion and cross-correlation, with
// invalid entries counted as zero.
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "functions/math/aggregate_support.h"
#include "functions/math/cast.h"

namespace tamblix::functions::math {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// Population form (NumPy's default ddof 0); the integer cast default keeps an
// array with nothing replaced in its own element type.
template <const char *NumpyName> nb::object dispersion_body(Arguments args) {
  if (host_length(args[0]) == 0) return nb::float_(0.0);
  if (nb::object clean = reduced_when_finite(NumpyName, args[0]); clean.is_valid()) return clean;
  return call_numpy(NumpyName, {cast_float_to_read(args[0], nb::int_(0))});
}

// NumPy's correlate: sliding sums of products, no mean removed; NumPy refuses
// empty or scalar operands and unknown modes in its own words.
nb::object correlate_body(Arguments args) {
  nb::object x = cast_float_to_read(args[0], nb::float_(0.0));
  nb::object y = cast_float_to_read(args[1], nb::float_(0.0));
  nb::dict keywords;
  keywords["mode"] = framework::host_str(args[2]);
  return call_numpy("correlate", {x, y}, keywords);
}

constexpr char STD[] = "std";
constexpr char VAR[] = "var";

const framework::FunctionDescriptor DISPERSION_FUNCTIONS[] = {
    {"std",
     {{"value"}},
     Apply::whole_value,
     dispersion_body<STD>,
     "Calculates the population standard deviation of the input array."},
    {"var",
     {{"value"}},
     Apply::whole_value,
     dispersion_body<VAR>,
     "Calculates the population variance of the input array."},
    {"correlate",
     {{"arr_x"}, {"arr_y"}, {"mode", Default::text("valid")}},
     Apply::whole_value,
     correlate_body,
     "Calculates the cross-correlation of two arrays."},
};

TAMBLIX_FORMULA_FAMILY(math, DISPERSION_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
