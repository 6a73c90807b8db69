// annualize, vol_to_var, vol_to_cvar, var_to_vol and scale: the sibling's
// financial maths over a whole value, invalid entries giving none.
#include "framework/coercion.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "functions/math/aggregate_support.h"
#include "functions/math/cast.h"

namespace tamblix::functions::math {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// The sibling function (as the math module holds it) over the whole coerced
// value in one call; NaN figures become none, infinities stay.
nb::object sibling_over(const char *name, nb::handle value, std::vector<nb::handle> extra) {
  nb::object sibling = math_module_global(name);
  return framework::float_vectorize(framework::call_with(sibling, std::move(extra)), Py_False,
                                    Py_None, value);
}

nb::object annualize_body(Arguments args) {
  nb::object horizon = framework::host_float(args[1]);
  nb::object year_base = framework::host_float(args[2]);
  return sibling_over("annualize", args[0], {horizon, year_base});
}

// The confidence reaches the sibling as text: 0.99 and "0.99" alike.
template <const char *Sibling> nb::object risk_conversion_body(Arguments args) {
  nb::object confidence = framework::host_str(args[1]);
  return sibling_over(Sibling, args[0], {confidence});
}

// The sibling maps a clean float array: invalid entries 0.0, all as float64.
nb::object scale_body(Arguments args) {
  nb::object cleaned = cast_float(args[0], nb::float_(0.0)).attr("astype")("float");
  nb::object lower = framework::host_float(args[1]);
  nb::object upper = framework::host_float(args[2]);
  return sibling_over("scale", cleaned, {lower, upper});
}

constexpr char VOL_TO_VAR[] = "vol_to_var";
constexpr char VOL_TO_CVAR[] = "vol_to_cvar";
constexpr char VAR_TO_VOL[] = "var_to_vol";

const framework::FunctionDescriptor RISK_FUNCTIONS[] = {
    {"annualize",
     {{"value"}, {"horizon", Default::real(5.0)}, {"year_base", Default::real(252.0)}},
     Apply::whole_value,
     annualize_body,
     "Annualizes a figure measured over a horizon of days by the square root of time."},
    {"vol_to_var",
     {{"value"}, {"confidence", Default::text("0.95")}},
     Apply::whole_value,
     risk_conversion_body<VOL_TO_VAR>,
     "Converts a volatility into a value at risk at the given confidence."},
    {"vol_to_cvar",
     {{"value"}, {"confidence", Default::text("0.95")}},
     Apply::whole_value,
     risk_conversion_body<VOL_TO_CVAR>,
     "Converts a volatility into a conditional value at risk at the given confidence."},
    {"var_to_vol",
     {{"value"}, {"confidence", Default::text("0.95")}},
     Apply::whole_value,
     risk_conversion_body<VAR_TO_VOL>,
     "Converts a value at risk into a volatility at the given confidence."},
    {"scale",
     {{"value"}, {"lower_limit", Default::real(-1.0)}, {"upper_limit", Default::real(1.0)}},
     Apply::whole_value,
     scale_body,
     "Scales the non-negative entries onto 0 to upper_limit and the negative entries onto "
     "lower_limit to 0."},
};

TAMBLIX_FORMULA_FAMILY(math, RISK_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math
