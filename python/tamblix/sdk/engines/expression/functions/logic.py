"""Formula functions: logic family."""

from tamblix._native import families as _families

globals().update(_families.define("logic", __name__))
