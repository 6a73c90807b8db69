# Generated from the descriptor tables by
# `PYTHONPATH=python python3 tools/family_stubs.py`; do not edit by hand.
"""Formula functions: logic family."""

from tamblix.sdk.engines.expression.functions.base import NativeFunction

func_contains: NativeFunction
"""func_contains(source, target)"""

func_exists: NativeFunction
"""func_exists(value)"""

func_is_empty: NativeFunction
"""func_is_empty(value)"""

func_is_in: NativeFunction
"""func_is_in(source, target)"""
