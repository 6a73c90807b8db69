"""Formula functions: string family."""

import re  # noqa: F401
import unicodedata  # noqa: F401
from typing import Any  # noqa: F401

import numpy as np  # noqa: F401

from tamblix._native import families as _families
from tamblix.config import settings  # noqa: F401
from tamblix.core.log import Logger
from tamblix.sdk.engines.cryptography import ALPHANUMERIC, generate_random_id  # noqa: F401
from tamblix.sdk.engines.expression.functions.base import (  # noqa: F401
    cast_int,
    cast_np_array,
    cast_string,
    string_vectorize,
    vectorize,
)

log = Logger(name=__name__)

globals().update(_families.define("string", __name__))
