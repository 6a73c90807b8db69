"""Validation and conversion of values entering and leaving the engine."""

from tamblix._native.validator import (  # noqa: F401
    EXTERNAL_SCALAR_TYPES,
    EXTERNAL_VECTORIAL_TYPES,
    INTERNAL_VECTORIAL_TYPES,
    Decimal,
    _validate_value,
    convert_to_external_value,
    convert_to_internal_value,
    sanitize,
    time,
    validate_external_values,
    validate_internal_values,
)

# Date, DateTime, Tree, INTERNAL_SCALAR_TYPES and DEFAULT_TIME_FORMAT, bound on first use.
from tamblix._native.validator import __getattr__  # noqa: F401,E402
