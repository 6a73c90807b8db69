// Quantile by Wichura's algorithm AS 241 (PPND16, Applied Statistics 37, 1988),
// followed by one Halley step against the cumulative distribution evaluated
// with erf/erfc, which removes the rounding left by the rational approximations.
#include "platform/services/normal_distribution.h"

#include <cmath>

namespace tamblix::services {
namespace {

constexpr double SQRT_2PI = 2.50662827463100050242;
constexpr double SQRT1_2 = 0.70710678118654752440;

// Horner's rule from the highest coefficient down; for {1, 2, 3} at x = 2 it gives 3, then 3·2 + 2
// = 8, then 8·2 + 1 = 17.
template <std::size_t N> double polynomial(const double (&coefficients)[N], double x) {
  double value = coefficients[N - 1];
  for (std::size_t i = N - 1; i-- > 0;)
    value = value * x + coefficients[i];
  return value;
}

// Coefficients in increasing powers.
constexpr double CENTRAL_NUM[] = {3.3871328727963666080e0,  1.3314166789178437745e+2,
                                  1.9715909503065514427e+3, 1.3731693765509461125e+4,
                                  4.5921953931549871457e+4, 6.7265770927008700853e+4,
                                  3.3430575583588128105e+4, 2.5090809287301226727e+3};
constexpr double CENTRAL_DEN[] = {1.0,
                                  4.2313330701600911252e+1,
                                  6.8718700749205790830e+2,
                                  5.3941960214247511077e+3,
                                  2.1213794301586595867e+4,
                                  3.9307895800092710610e+4,
                                  2.8729085735721942674e+4,
                                  5.2264952788528545610e+3};
constexpr double NEAR_NUM[] = {1.42343711074968357734e0,  4.63033784615654529590e0,
                               5.76949722146069140550e0,  3.64784832476320460504e0,
                               1.27045825245236838258e0,  2.41780725177450611770e-1,
                               2.27238449892691845833e-2, 7.74545014278341407640e-4};
constexpr double NEAR_DEN[] = {1.0,
                               2.05319162663775882187e0,
                               1.67638483018380384940e0,
                               6.89767334985100004550e-1,
                               1.48103976427480074590e-1,
                               1.51986665636164571966e-2,
                               5.47593808499534494600e-4,
                               1.05075007164441684324e-9};
constexpr double FAR_NUM[] = {6.65790464350110377720e0,  5.46378491116411436990e0,
                              1.78482653991729133580e0,  2.96560571828504891230e-1,
                              2.65321895265761230930e-2, 1.24266094738807843860e-3,
                              2.71155556874348757815e-5, 2.01033439929228813265e-7};
constexpr double FAR_DEN[] = {1.0,
                              5.99832206555887937690e-1,
                              1.36929880922735805310e-1,
                              1.48753612908506148525e-2,
                              7.86869131145613259100e-4,
                              1.84631831751005468180e-5,
                              1.42151175831644588870e-7,
                              2.04426310338993978564e-15};

double wichura(double p, double q) {
  // Central branch for p in [0.075, 0.925], where r = 0.425² - q² is never negative.
  if (std::fabs(q) <= 0.425) {
    double r = 0.180625 - q * q;
    return q * polynomial(CENTRAL_NUM, r) / polynomial(CENTRAL_DEN, r);
  }
  // Outside the centre r is sqrt(-log) of the smaller tail probability, p below 0.5 and 1 - p
  // above, and the near or far fit is chosen at r = 5; for p = 0.01, r ≈ 2.146, so the near fit
  // runs at 0.546. The fit gives the magnitude and q gives the sign.
  double r = std::sqrt(-std::log(q < 0 ? p : 1.0 - p));
  double x = r <= 5.0 ? polynomial(NEAR_NUM, r - 1.6) / polynomial(NEAR_DEN, r - 1.6)
                      : polynomial(FAR_NUM, r - 5.0) / polynomial(FAR_DEN, r - 5.0);
  return q < 0 ? -x : x;
}

} // namespace

// At 0 it is 1 / sqrt(2π) ≈ 0.3989.
double normal_pdf(double x) {
  return std::exp(-0.5 * x * x) / SQRT_2PI;
}

double normal_quantile(double p) {
  // The endpoints are returned before the approximation: at 0 or 1 the tail logarithm is infinite
  // and the far fit would give inf / inf, NaN.
  if (std::isnan(p) || p < 0.0 || p > 1.0) return std::nan("");
  if (p == 0.0) return -INFINITY;
  if (p == 1.0) return INFINITY;
  double q = p - 0.5; // exact for p in [0.25, 1]
  double x = wichura(p, q);
  // Cumulative distribution at x minus p, computed where it keeps its relative
  // accuracy: around the centre against q, in each tail against that tail's
  // probability (1 - p is exact for p >= 0.5).
  double error;
  // All three branches give cdf(x) - p; in the upper tail it is written as (1 - p) - (1 - cdf(x)).
  if (std::fabs(q) <= 0.425)
    error = 0.5 * std::erf(x * SQRT1_2) - q;
  else if (x < 0)
    error = 0.5 * std::erfc(-x * SQRT1_2) - p;
  else
    error = (1.0 - p) - 0.5 * std::erfc(x * SQRT1_2);
  // Multiplying by sqrt(2π)·exp(x²/2) divides by the density at x, making step the Newton step,
  // and the denominator below adds Halley's correction. Far out in a tail the exponential
  // overflows, the step is not finite and the approximation's x is kept.
  double step = error * SQRT_2PI * std::exp(0.5 * x * x);
  if (std::isfinite(step)) x -= step / (1.0 + 0.5 * x * step);
  return x;
}

} // namespace tamblix::services
