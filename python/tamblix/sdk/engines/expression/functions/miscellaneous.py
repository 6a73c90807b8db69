"""Formula functions: miscellaneous family."""

from tamblix._native import families as _families

globals().update(_families.define("miscellaneous", __name__))
