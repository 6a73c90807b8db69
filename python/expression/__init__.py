"""The formula engine as a top-level module."""

from tamblix.sdk.engines.expression import __version__  # noqa: F401
from tamblix.sdk.engines.expression.base import ExpressionEngine as Expression  # noqa: F401
