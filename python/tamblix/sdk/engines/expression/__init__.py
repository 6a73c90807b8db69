"""The formula engine."""

import logging

# A library says nothing until its host configures logging: without a handler of its own,
# a record at WARNING level (the date cast's fallback, a deprecation notice) would reach
# Python's last-resort handler and the console.
logging.getLogger(__name__).addHandler(logging.NullHandler())

from tamblix.sdk.engines.expression.base import ExpressionEngine as Expression  # noqa: E402, F401


def __getattr__(name):
    # __version__ is read from the distribution's metadata when first asked for: reading
    # it costs more than a quarter of the import.
    if name != "__version__":
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    from importlib import metadata

    try:
        version = metadata.version("tamblix-expression")
    except metadata.PackageNotFoundError:  # run from a source tree that was never installed
        version = "0+unknown"
    globals()["__version__"] = version
    return version
