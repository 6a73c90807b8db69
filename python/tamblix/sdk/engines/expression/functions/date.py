"""Formula functions: date family."""

from tamblix._native import families as _families

globals().update(_families.define("date", __name__))
