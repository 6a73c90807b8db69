"""Formula functions: math family."""

from tamblix._native import families as _families

globals().update(_families.define("math", __name__))
