// exp, log, log2 and log10.
#include "framework/families.h"
#include "functions/math/math_support.h"

namespace tamblix::functions::math {
namespace {

using framework::Apply;

constexpr char EXP[] = "exp";
constexpr char LOG[] = "log";
constexpr char LOG2[] = "log2";
constexpr char LOG10[] = "log10";

const framework::FunctionDescriptor EXPONENTIAL_FUNCTIONS[] = {
    {"exp",
     {{"value"}},
     Apply::whole_value,
     numpy_body<EXP>,
     "Calculates the exponential of the input value.",
     nullptr,
     false,
     EXP},
    {"log",
     {{"value"}},
     Apply::whole_value,
     numpy_body<LOG>,
     "Calculates the natural logarithm of the input value.",
     nullptr,
     false,
     LOG},
    {"log2",
     {{"value"}},
     Apply::whole_value,
     numpy_body<LOG2>,
     "Calculates the base-2 logarithm of the input value.",
     nullptr,
     false,
     LOG2},
    {"log10",
     {{"value"}},
     Apply::whole_value,
     numpy_body<LOG10>,
     "Calculates the base-10 logarithm of the input value.",
     nullptr,
     false,
     LOG10},
};

TAMBLIX_FORMULA_FAMILY(math, EXPONENTIAL_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
