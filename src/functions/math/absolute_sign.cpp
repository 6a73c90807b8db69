// abs and sign.
#include <cmath>

#include "framework/families.h"
#include "functions/math/math_support.h"
#include "functions/math/scalar_path.h"

namespace tamblix::functions::math {
namespace {

using framework::Apply;

// Named constexpr arrays let the NumPy names be template arguments, which string literals cannot
// be.
constexpr char SIGN[] = "sign";
constexpr char FABS[] = "fabs";
// Lifts std::fabs into a function that can be passed as a template argument to unary_float64.
double absolute(double x) {
  return std::fabs(x);
}

const framework::FunctionDescriptor SIGN_FUNCTIONS[] = {
    numpy_mapped<FABS, unary_float64<absolute, true>>(
        "abs", "Calculates the absolute value of the input value."),
    numpy_mapped<SIGN>("sign", "Calculates the sign of input value."),
};

TAMBLIX_FORMULA_FAMILY(math, SIGN_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
