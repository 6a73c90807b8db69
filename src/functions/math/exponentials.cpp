// exp, log, log2 and log10.
#include "framework/families.h"
#include "functions/math/math_support.h"

namespace tamblix::functions::math {
namespace {

using framework::Apply;

// Named arrays rather than literals, since a string literal cannot be a template argument of
// numpy_mapped.
constexpr char EXP[] = "exp";
constexpr char LOG[] = "log";
constexpr char LOG2[] = "log2";
constexpr char LOG10[] = "log10";

// Each descriptor takes one value and calls its NumPy function once through apply_numpy, where the
// default of None replaces every NaN result.
const framework::FunctionDescriptor EXPONENTIAL_FUNCTIONS[] = {
    numpy_mapped<EXP>("exp", "Calculates the exponential of the input value."),
    numpy_mapped<LOG>("log", "Calculates the natural logarithm of the input value."),
    numpy_mapped<LOG2>("log2", "Calculates the base-2 logarithm of the input value."),
    numpy_mapped<LOG10>("log10", "Calculates the base-10 logarithm of the input value."),
};

TAMBLIX_FORMULA_FAMILY(math, EXPONENTIAL_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
