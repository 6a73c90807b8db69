"""Random identifiers from the operating system's secure random source."""

from tamblix._native.cryptography import ALPHANUMERIC, generate_random_id

__all__ = ["ALPHANUMERIC", "generate_random_id"]
