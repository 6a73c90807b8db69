"""The formula engine."""

import logging
from importlib import metadata

# A library says nothing until its host configures logging: without a handler of its own,
# a record at WARNING level (the date cast's fallback, a deprecation notice) would reach
# Python's last-resort handler and the console.
logging.getLogger(__name__).addHandler(logging.NullHandler())

from tamblix.sdk.engines.expression.base import ExpressionEngine as Expression  # noqa: E402, F401

try:
    __version__ = metadata.version("tamblix-expression")
except metadata.PackageNotFoundError:  # run from a source tree that was never installed
    __version__ = "0+unknown"
