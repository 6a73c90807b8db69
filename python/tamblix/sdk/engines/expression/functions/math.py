"""Formula functions: math family."""

from typing import Any  # noqa: F401

import numpy as np  # noqa: F401

from tamblix._native import families as _families
from tamblix.core.log import Logger
from tamblix.sdk.engines.expression.functions.base import cast_int, float_vectorize  # noqa: F401
from tamblix.sdk.engines.expression.functions.list import func_shift as func_shift_  # noqa: F401
from tamblix.sdk.engines.helpers.mathematical import (  # noqa: F401
    annualize,
    float_equals,
    scale,
    var_to_vol,
    vol_to_cvar,
    vol_to_var,
)

log = Logger(name=__name__)

globals().update(_families.define("math", __name__))
