"""The formula engine as a top-level module."""

import tamblix.sdk.engines.expression as _package
from tamblix.sdk.engines.expression.base import ExpressionEngine as Expression  # noqa: F401


def __getattr__(name):
    if name != "__version__":
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    return _package.__version__
