// sum, cumsum, prod and cumprod: totals and products that skip invalid entries.
#include "framework/families.h"
#include "functions/math/math_support.h"

namespace tamblix::functions::math {
namespace {

using framework::Apply;

// NumPy's nan-aware forms count a NaN entry as the neutral value; a NaN left in
// the result (inf - inf, 0 * inf) becomes none.
constexpr char NANSUM[] = "nansum";
constexpr char NANCUMSUM[] = "nancumsum";
constexpr char NANPROD[] = "nanprod";
constexpr char NANCUMPROD[] = "nancumprod";

const framework::FunctionDescriptor SUM_FUNCTIONS[] = {
    {"sum",
     {{"value"}},
     Apply::whole_value,
     numpy_body<NANSUM>,
     "Calculates the sum of the input values, skipping invalid entries."},
    {"cumsum",
     {{"value"}},
     Apply::whole_value,
     numpy_body<NANCUMSUM>,
     "Calculates the cumulative sum of the input values, skipping invalid entries."},
    {"prod",
     {{"value"}},
     Apply::whole_value,
     numpy_body<NANPROD>,
     "Calculates the product of the input values, skipping invalid entries."},
    {"cumprod",
     {{"value"}},
     Apply::whole_value,
     numpy_body<NANCUMPROD>,
     "Calculates the cumulative product of the input values, skipping invalid entries."},
};

TAMBLIX_FORMULA_FAMILY(math, SUM_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
