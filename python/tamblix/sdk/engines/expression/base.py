"""The engine facade."""

from tamblix._native.engine import ExpressionEngine  # noqa: F401
from tamblix.core.log import Logger
from tamblix.sdk.engines.expression import interpreter, validator  # noqa: F401

log = Logger(name=__name__)
