"""Formula functions: miscellaneous family."""

from collections import OrderedDict  # noqa: F401
from typing import Any  # noqa: F401

import numpy as np

from tamblix._native import families as _families
from tamblix._native.miscellaneous import in_operator as _in_operator
from tamblix.core.log import Logger
from tamblix.sdk.brutils.cnpj import CNPJ  # noqa: F401
from tamblix.sdk.engines.expression.functions import math, string  # noqa: F401
from tamblix.sdk.engines.expression.functions.base import vectorize  # noqa: F401
from tamblix.sdk.engines.helpers.algorithms import np_unique  # noqa: F401
from tamblix.sdk.engines.helpers.formater import format_property  # noqa: F401
from tamblix.utils import is_valid_isin  # noqa: F401

ENGINES_EMPTY_CELL = {"value": "-", "format": "S"}

ENGINES_OPERATORS = {
    "=": np.ndarray.__eq__,
    "!=": np.ndarray.__ne__,
    ">": np.ndarray.__gt__,
    "<": np.ndarray.__lt__,
    ">=": np.ndarray.__ge__,
    "<=": np.ndarray.__le__,
    "in": _in_operator,
}

log = Logger(name=__name__)

globals().update(_families.define("miscellaneous", __name__))
