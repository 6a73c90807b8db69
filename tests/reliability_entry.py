"""The engine as the reliability tests drive it: the host's entry `Expression().solve` once
the facade is present; until then the evaluator's `evaluate_expression`, whose values have
not been through the facade's conversion (`plain` gives both the host's form)."""

import numpy as np

from tamblix.sdk.engines.expression import interpreter


def solver():
    """solve(formula, arguments) through the most public entry there is."""
    try:
        from expression import Expression
    except ImportError:
        return interpreter.evaluate_expression
    return Expression().solve


def plain(value):
    """A value in the host's plain form: arrays as lists, array scalars as host scalars."""
    if isinstance(value, (np.ndarray, np.generic)):
        return value.tolist()
    return value


def function_names():
    """The names of the function table (empty until the families are there)."""
    try:
        return set(interpreter.get_functions())
    except Exception:  # noqa: BLE001 - no table can be built yet
        return set()
