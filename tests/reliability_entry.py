"""The engine as the reliability tests drive it, through the host's entry, and the
formulas and arguments they share."""

import numpy as np

from expression import Expression


def solver():
    """solve(formula, arguments) of a new engine."""
    return Expression().solve


def arguments():
    """One argument of every kind the host may pass, new objects at every call."""
    return {
        "i": 7, "big": 2**80 + 1, "x": 2.5, "nan": float("nan"), "t": True, "n": None,
        "s": "text", "e": "", "f64": np.float64(1.25), "i32": np.int32(-3), "b_": np.bool_(False),
        "ls": [1, 2, 3], "lf": [0.5, None, 2.0], "tup": (1.5, 2.5, 3.5), "lt": ["a", "b", "c"],
        "ai": np.arange(3), "af": np.array([1.0, np.nan, -2.0]), "at": np.array(["p", "q", "r"]),
        "ao": np.array([1, "a", None], dtype=object), "ab": np.array([True, False, True]),
        "a0": np.array([], dtype=float),
    }


TEMPLATES = ["{0} + {1}", "{0} * 2 - {1}", "{0} / {1}", "{0} // {1}", "{0} % {1}", "-{0}",
             "not {0}", "{0} == {1}", "{0} < {1}", "{0} in {1}", "{0} and {1}", "{0} or {1}",
             "{0} if t else {1}", "[{0}, {1}]", "[{0}, 1, 2]", "'{0}' + 1.5"]
PAIRS = [("i", "x"), ("big", "nan"), ("t", "n"), ("s", "e"), ("f64", "i32"), ("b_", "ls"),
         ("lf", "tup"), ("lt", "ai"), ("af", "at"), ("ao", "ab"), ("a0", "ai")]
# 64 formulas over every kind of argument (11 pairs against 16 templates, so that each
# pair meets several templates); some fail, by design.
FORMULAS = [TEMPLATES[k % len(TEMPLATES)].format(*PAIRS[k % len(PAIRS)]) for k in range(64)]
FAILING = ["missing + 1", "i +", "unknown_function(i)", "[ls, i]", "at * 2", "\"a\" < 1"]


def outcome(solve, formula, args):
    """What a solve gives, in a form that compares exactly: the value (arrays with their
    kind and shape, NaN as a word) or the exception's type and text."""
    try:
        return "value", canonical(solve(formula, args))
    except Exception as error:  # noqa: BLE001 - failures are outcomes too
        return "error", type(error).__name__, str(error)


def canonical(value):
    if isinstance(value, np.ndarray):
        return "array", value.dtype.str, value.shape, canonical(value.tolist())
    if isinstance(value, (list, tuple)):
        return type(value).__name__, [canonical(item) for item in value]
    if isinstance(value, float) and value != value:
        return "nan"
    return type(value).__name__, repr(value)
