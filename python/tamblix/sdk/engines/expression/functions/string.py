"""Formula functions: string family."""

from tamblix._native import families as _families
from tamblix.core.log import Logger
from tamblix.sdk.engines.cryptography import ALPHANUMERIC, generate_random_id  # noqa: F401

log = Logger(name=__name__)

globals().update(_families.define("string", __name__))
