"""The formula engine."""

from tamblix.sdk.engines.expression.base import ExpressionEngine as Expression  # noqa: F401
