"""Formula functions: string family."""

from tamblix._native import families as _families

globals().update(_families.define("string", __name__))
