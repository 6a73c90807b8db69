"""The engine facade."""

from tamblix._native.engine import ExpressionEngine  # noqa: F401
from tamblix.config import settings  # noqa: F401
from tamblix.core.log import Logger
from tamblix.sdk.engines.expression.interpreter import (  # noqa: F401
    REMOVE_QUOTE_TYPES,
    evaluate_expression,
    tokenize_expression,
)
from tamblix.sdk.engines.expression.validator import (  # noqa: F401
    convert_to_external_value,
    convert_to_internal_value,
    validate_external_values,
    validate_internal_values,
)

log = Logger(name=__name__)
