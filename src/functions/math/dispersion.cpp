// std and var: population dispersion, with invalid entries counted as zero.
#include "framework/families.h"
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
};

TAMBLIX_FORMULA_FAMILY(math, DISPERSION_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
