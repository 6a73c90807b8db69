"""Formula functions: date family."""

from datetime import time  # noqa: F401
from typing import Any  # noqa: F401

import numpy as np  # noqa: F401

from tamblix._native import families as _families
from tamblix.core.datetime import Date, DateTime  # noqa: F401
from tamblix.core.datetime.date_mixin import timedelta  # noqa: F401
from tamblix.core.datetime.date_settings import DEFAULT_DATE_FORMAT  # noqa: F401
from tamblix.core.log import Logger
from tamblix.sdk.engines.expression.functions.base import (  # noqa: F401
    cast_date,
    cast_int,
    cast_np_array,
    cast_string,
    vectorize,
)

log = Logger(name=__name__)

globals().update(_families.define("date", __name__))
