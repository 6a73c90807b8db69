"""Value conversions shared by the engines."""

from tamblix._native.transform import to_int

__all__ = ["to_int"]
