# Generated from the descriptor tables by
# `PYTHONPATH=python python3 tools/family_stubs.py`; do not edit by hand.
"""Formula functions: math family."""

from tamblix.core.log import Logger
from tamblix.sdk.engines.expression.functions.base import NativeFunction

log: Logger

func_abs: NativeFunction
"""func_abs(value)

Calculates the absolute value of the input value."""

func_absmax: NativeFunction
"""func_absmax(value, default=0.0)

Returns the entry of largest magnitude of the input array, with its sign, or the
default."""

func_annualize: NativeFunction
"""func_annualize(value, horizon=5.0, year_base=252.0)

Annualizes a figure measured over a horizon of days by the square root of time."""

func_average: NativeFunction
"""func_average(value, weights=None)

Calculates the weighted average of the input array, counting invalid entries as zero."""

func_cast_float: NativeFunction
"""func_cast_float(value, default=None)

Casts the given value to a float."""

func_cbrt: NativeFunction
"""func_cbrt(value)

Calculates the cube root of the input value."""

func_ceil: NativeFunction
"""func_ceil(value, precision=0)

Returns the ceiling value of the given number or array."""

func_clip: NativeFunction
"""func_clip(value, min_value=None, max_value=None)

Clips the given number or array to the given bounds."""

func_correlate: NativeFunction
"""func_correlate(arr_x, arr_y, mode='valid')

Calculates the cross-correlation of two arrays."""

func_cumprod: NativeFunction
"""func_cumprod(value)

Calculates the cumulative product of the input values, skipping invalid entries."""

func_cumsum: NativeFunction
"""func_cumsum(value)

Calculates the cumulative sum of the input values, skipping invalid entries."""

func_diff: NativeFunction
"""func_diff(value)

Calculates the differences between consecutive entries of the input array."""

func_drop_nan: NativeFunction
"""func_drop_nan(value)

Drops NaN values from the input array."""

func_exp: NativeFunction
"""func_exp(value)

Calculates the exponential of the input value."""

func_fix: NativeFunction
"""func_fix(value, precision=0)

Returns the rounded towards zero value of the given number or array."""

func_floor: NativeFunction
"""func_floor(value, precision=0)

Returns the floor of the given value of the given number or array."""

func_log: NativeFunction
"""func_log(value)

Calculates the natural logarithm of the input value."""

func_log10: NativeFunction
"""func_log10(value)

Calculates the base-10 logarithm of the input value."""

func_log2: NativeFunction
"""func_log2(value)

Calculates the base-2 logarithm of the input value."""

func_ma: NativeFunction
"""func_ma(arr, window)

Calculates the moving average of the input array over the given window."""

func_max: NativeFunction
"""func_max(value, default=0.0)

Returns the largest valid entry of the input array, or the default."""

func_mean: NativeFunction
"""func_mean(value)

Calculates the mean of the input array, counting invalid entries as zero."""

func_median: NativeFunction
"""func_median(value)

Calculates the median of the input array."""

func_min: NativeFunction
"""func_min(value, default=0.0)

Returns the smallest valid entry of the input array, or the default."""

func_percentile: NativeFunction
"""func_percentile(value, percentile, interpolation='linear')

Calculates the given percentile (0 to 100) of the input array."""

func_power: NativeFunction
"""func_power(value, exponent)

Calculates the power of a given value raised to the given exponent."""

func_prod: NativeFunction
"""func_prod(value)

Calculates the product of the input values, skipping invalid entries."""

func_quantile: NativeFunction
"""func_quantile(value, quantile, interpolation='linear')

Calculates the given quantile (0 to 1) of the input array."""

func_return: NativeFunction
"""func_return(arr, window)

Calculates each entry minus the entry the given window of places earlier."""

func_rint: NativeFunction
"""func_rint(value)

Returns the nearest integer of the given number or array."""

func_round: NativeFunction
"""func_round(value, precision=0)

Returns the rounded value of the given number or array."""

func_round_down: NativeFunction
"""func_round_down(num, decimals=0)

Rounds the given number down to the given decimals (deprecated)."""

func_round_up: NativeFunction
"""func_round_up(num, decimals=0)

Rounds the given number up to the given decimals (deprecated)."""

func_scale: NativeFunction
"""func_scale(value, lower_limit=-1.0, upper_limit=1.0)

Scales the non-negative entries onto 0 to upper_limit and the negative entries onto
lower_limit to 0."""

func_shift_: NativeFunction
"""func_shift_(arr, window, fill_value=None)

Returns the array shifted by window places along its first axis, the vacated places
holding fill_value."""

func_sign: NativeFunction
"""func_sign(value)

Calculates the sign of input value."""

func_sqrt: NativeFunction
"""func_sqrt(value)

Calculates the square root of the input value."""

func_square: NativeFunction
"""func_square(value)

Calculates the square of the input value."""

func_std: NativeFunction
"""func_std(value)

Calculates the population standard deviation of the input array."""

func_sum: NativeFunction
"""func_sum(value)

Calculates the sum of the input values, skipping invalid entries."""

func_to_float_fixed: NativeFunction
"""func_to_float_fixed(x, precision)

Rounds the given number to a fixed number of decimal places (deprecated)."""

func_var: NativeFunction
"""func_var(value)

Calculates the population variance of the input array."""

func_var_to_vol: NativeFunction
"""func_var_to_vol(value, confidence='0.95')

Converts a value at risk into a volatility at the given confidence."""

func_vol_to_cvar: NativeFunction
"""func_vol_to_cvar(value, confidence='0.95')

Converts a volatility into a conditional value at risk at the given confidence."""

func_vol_to_var: NativeFunction
"""func_vol_to_var(value, confidence='0.95')

Converts a volatility into a value at risk at the given confidence."""
