// power, square, sqrt and cbrt.
#include <cmath>

#include "framework/casts.h"
#include "framework/families.h"
#include "functions/math/math_support.h"
#include "functions/math/scalar_path.h"

namespace tamblix::functions::math {
namespace {

using framework::Apply;
using framework::Arguments;

// The exponent is cut to an integer once; one that cannot be read gives none
// without the value being looked at.
nb::object power_body(Arguments args) {
  nb::object exponent = framework::cast_int(args[1], nb::none());
  if (exponent.is_none()) return nb::none();
  return apply_numpy("power", args[0], {exponent});
}

constexpr char SQUARE[] = "square";
constexpr char SQRT[] = "sqrt";
double square_root(double x) {
  return std::sqrt(x);
}
constexpr char CBRT[] = "cbrt";

const framework::FunctionDescriptor POWER_FUNCTIONS[] = {
    {"power",
     {{"value"}, {"exponent"}},
     Apply::whole_value,
     power_body,
     "Calculates the power of a given value raised to the given exponent."},
    numpy_mapped<SQUARE>("square", "Calculates the square of the input value."),
    numpy_mapped<SQRT, unary_float64<square_root>>(
        "sqrt", "Calculates the square root of the input value."),
    numpy_mapped<CBRT>("cbrt", "Calculates the cube root of the input value."),
};

TAMBLIX_FORMULA_FAMILY(math, POWER_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
