"""Validation and conversion of values entering and leaving the engine."""

from tamblix._native.validator import (  # noqa: F401
    DEFAULT_TIME_FORMAT,
    EXTERNAL_SCALAR_TYPES,
    EXTERNAL_VECTORIAL_TYPES,
    INTERNAL_SCALAR_TYPES,
    INTERNAL_VECTORIAL_TYPES,
    Date,
    DateTime,
    Decimal,
    Tree,
    _validate_value,
    convert_to_external_value,
    convert_to_internal_value,
    sanitize,
    time,
    validate_external_values,
    validate_internal_values,
)
