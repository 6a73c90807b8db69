"""Formula functions: list family."""

from typing import Any  # noqa: F401

import numpy as np  # noqa: F401

from tamblix._native import families as _families
from tamblix.sdk.engines.expression.functions.base import (  # noqa: F401
    cast_np_array,
    float_vectorize,
    get_functions,
    string_vectorize,
)
from tamblix.sdk.engines.helpers.algorithms import np_sort, np_unique  # noqa: F401

globals().update(_families.define("list", __name__))
