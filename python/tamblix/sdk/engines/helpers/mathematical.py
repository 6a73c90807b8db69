"""Financial maths on numbers or whole float arrays, NaN kept."""

from tamblix._native.mathematical import (
    annualize,
    float_equals,
    normal_quantile,
    scale,
    var_to_vol,
    vol_to_cvar,
    vol_to_var,
)

__all__ = [
    "annualize",
    "float_equals",
    "normal_quantile",
    "scale",
    "var_to_vol",
    "vol_to_cvar",
    "vol_to_var",
]
