// The standard normal distribution: density and quantile.
#pragma once

namespace tamblix::services {

// Density of the standard normal distribution at x.
double normal_pdf(double x);

// Quantile (inverse cumulative distribution) of the standard normal
// distribution at probability p: -inf at 0, +inf at 1, NaN outside [0, 1].
// Accurate to about one part in 1e16.
double normal_quantile(double p);

} // namespace tamblix::services
