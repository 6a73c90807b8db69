"""Formula functions: logic family."""

import numpy as np  # noqa: F401

from tamblix._native import families as _families
from tamblix.sdk.engines.expression.functions.base import vectorize  # noqa: F401
from tamblix.sdk.engines.expression.interpreter import within_in  # noqa: F401

globals().update(_families.define("logic", __name__))
