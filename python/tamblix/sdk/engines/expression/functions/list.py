"""Formula functions: list family."""

from tamblix._native import families as _families

globals().update(_families.define("list", __name__))
