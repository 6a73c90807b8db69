"""Math family: numeric cast and cleaning, rounding, clipping, the deprecated
rounding functions, exponentials, logarithms, powers, roots, absolute value
and sign."""

import inspect
import math
import struct
import warnings

import numpy as np
import pytest
from hypothesis import assume, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from logger_recorder import record_deprecations
from tamblix._native import families
from tamblix.core.log import Logger
from tamblix.sdk.engines.expression import Expression
from tamblix.sdk.engines.expression.functions import math as m
from tamblix.sdk.engines.expression.functions.base import get_functions
from tamblix.sdk.engines.expression.interpreter import evaluate_expression

NAN, INF = float("nan"), float("inf")

# Floating-point warnings of NumPy are part of the behaviour (never silenced by
# the functions); the tests do not look at them.
pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")


# --- values and comparison ----------------------------------------------------


def F(x):
    return np.float64(x)


def I(x):  # noqa: E743 - the int64 scalar
    return np.int64(x)


def f64(*items):
    return np.array(items, dtype=np.float64)


# NumPy's cube root is the C library's, which need not round correctly, nor give an
# integer root exactly (27 may give 3.0000000000000004): the engine gives NumPy's,
# as NumPy computes it for a lone number and for the numbers of a float64 array.
def cube_root(x):
    return np.cbrt(np.float64(x))


def cube_roots(*items):
    return np.cbrt(f64(*items))


def i64(*items):
    return np.array(items, dtype=np.int64)


def obj(*items):
    out = np.empty(len(items), dtype=object)
    out[:] = list(items)
    return out


def text(*items):
    return np.array(items)


EMPTY = np.array([], dtype=np.float64)


class Num:
    """Any NumPy number scalar (integer or float type) equal to the value."""

    def __init__(self, value):
        self.value = value

    def __repr__(self):
        return f"Num({self.value!r})"


def same_float(a, b):
    """Equal doubles bit for bit (NaN equals NaN, -0.0 differs from 0.0)."""
    return struct.pack("<d", a) == struct.pack("<d", b) or (math.isnan(a) and math.isnan(b))


def same(actual, expected):
    """Equal values of equal types; arrays of equal element type and entries."""
    if isinstance(expected, Num):
        return isinstance(actual, np.number) and actual == expected.value
    if isinstance(expected, np.ndarray) or isinstance(actual, np.ndarray):
        return (
            type(actual) is type(expected)
            and actual.dtype == expected.dtype
            and actual.shape == expected.shape
            and all(same(a, e) for a, e in zip(actual.tolist(), expected.tolist()))
        )
    if type(actual) is not type(expected):
        return False
    if isinstance(expected, (float, np.floating)):
        return same_float(float(actual), float(expected))
    return actual == expected


def host(value):
    """The host value that the engine hands back for a function's result."""
    if isinstance(value, Num):
        return value
    if isinstance(value, np.ndarray):
        return [host(v) for v in value.tolist()]
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def same_host(actual, expected):
    if isinstance(expected, Num):
        return type(actual) in (int, float) and actual == expected.value
    if isinstance(expected, list):
        return (
            type(actual) is list
            and len(actual) == len(expected)
            and all(same_host(a, e) for a, e in zip(actual, expected))
        )
    return type(actual) is type(expected) and actual == expected


def func(name):
    return getattr(m, "func_" + name)


# --- through the engine --------------------------------------------------------


def solve(formula, variables):
    return Expression().solve(formula, variables)


def solve_call(name, args):
    variables = {f"a{i}": a for i, a in enumerate(args)}
    return solve(f"{name}({', '.join(variables)})", variables)


def table(rows):
    """pytest parameters (name, args, expected) with readable ids."""
    return [pytest.param(n, a, e, id=f"{n}{a!r}"[:90]) for n, a, e in rows]


# --- tables of results ---------------------------------------------------------

CAST_FLOAT = [
    ("cast_float", (None,), None),
    ("cast_float", (None, None), None),
    ("cast_float", (None, 0.0), F(0.0)),
    ("cast_float", (None, 2), F(2.0)),
    ("cast_float", (10,), I(10)),
    ("cast_float", (10, 0.0), I(10)),
    ("cast_float", (10.5, 0.0), F(10.5)),
    ("cast_float", (True,), np.True_),
    ("cast_float", ("10.5",), F(10.5)),
    ("cast_float", ("123",), I(123)),
    ("cast_float", ("True",), None),
    ("cast_float", ("abc",), None),
    ("cast_float", ("abc", 0.0), F(0.0)),
    ("cast_float", ("None", 3), F(3.0)),
    ("cast_float", (NAN,), None),
    ("cast_float", (INF,), None),
    ("cast_float", (-INF,), None),
    ("cast_float", (NAN, 1), F(1.0)),
    ("cast_float", (INF, 5), F(5.0)),
    ("cast_float", (-INF, 0.0), F(0.0)),
    ("cast_float", (NAN, NAN), F(NAN)),
    ("cast_float", ("abc", "x"), "x"),
    ("cast_float", (None, True), F(1.0)),
    ("cast_float", (obj(None, None, None, None, None), 0.0), f64(0, 0, 0, 0, 0)),
    (
        "cast_float",
        (obj("1.1", "2.0", 6, None, False, NAN, INF),),
        obj(1.1, 2.0, 6.0, None, 0.0, None, None),
    ),
    (
        "cast_float",
        (obj("1.1", "2.0", 6, None, False, NAN, INF), 5),
        f64(1.1, 2.0, 6.0, 5.0, 0.0, 5.0, 5.0),
    ),
    ("cast_float", (EMPTY,), EMPTY),
    ("cast_float", (EMPTY, 0.0), EMPTY),
    ("cast_float", (obj(None),), obj(None)),
    ("cast_float", (obj(None), 0.0), f64(0.0)),
    ("cast_float", (obj(None, 5, False, NAN),), obj(None, 5.0, 0.0, None)),
    ("cast_float", (obj(None, 5, False, NAN), 7), f64(7.0, 5.0, 0.0, 7.0)),
    (
        "cast_float",
        (obj(None, 10, 10.5, True, "10.5", "abc"),),
        obj(None, 10.0, 10.5, 1.0, 10.5, None),
    ),
    (
        "cast_float",
        (obj(None, 10, 10.5, True, "10.5", "abc"), 8),
        f64(8.0, 10.0, 10.5, 1.0, 10.5, 8.0),
    ),
    ("cast_float", (obj("1.0", None, NAN, INF),), obj(1.0, None, None, None)),
    ("cast_float", (f64(1.5, 2.5),), f64(1.5, 2.5)),
    ("cast_float", (i64(1, 2, 3),), i64(1, 2, 3)),
    ("cast_float", (np.array([True, False]), 0.0), np.array([True, False])),
    ("cast_float", (obj(None, 1, None), np.array([7, 8])), f64(7.0, 1.0, 8.0)),
    ("cast_float", (text("1", "x"), "d"), obj(1.0, "d")),
]

DROP_NAN = [
    ("drop_nan", (EMPTY,), EMPTY),
    ("drop_nan", (obj(None, None),), EMPTY),
    ("drop_nan", (obj(1, "abc", None, "123", False, True),), f64(1.0, 123.0, 0.0, 1.0)),
    ("drop_nan", (text("abc", "123"),), f64(123.0)),
    ("drop_nan", (i64(1, 2, 3),), i64(1, 2, 3)),
    ("drop_nan", (f64(NAN, 5, NAN, 5.5, NAN),), f64(5.0, 5.5)),
    ("drop_nan", (f64(INF, 5, -INF, 5.5, NAN),), f64(5.0, 5.5)),
    ("drop_nan", ([1.0, 2.0, NAN, None, 3.0, INF],), f64(1.0, 2.0, 3.0)),
    ("drop_nan", (5,), i64(5)),
    ("drop_nan", (5.5,), f64(5.5)),
    ("drop_nan", ("abc",), EMPTY),
    ("drop_nan", (NAN,), EMPTY),
    ("drop_nan", (None,), EMPTY),
]

# value -> round, floor, ceil, fix, rint at the default precision.
_AT_ZERO = [
    (None, None, None, None, None, None),
    (5, I(5), Num(5), Num(5), Num(5), Num(5)),
    (-5, I(-5), Num(-5), Num(-5), Num(-5), Num(-5)),
    ("5", I(5), Num(5), Num(5), Num(5), Num(5)),
    (5.123, F(5.0), F(5.0), F(6.0), F(5.0), F(5.0)),
    (-5.123, F(-5.0), F(-6.0), F(-5.0), F(-5.0), F(-5.0)),
    (-5.567, F(-6.0), F(-6.0), F(-5.0), F(-5.0), F(-6.0)),
    ("5.123", F(5.0), F(5.0), F(6.0), F(5.0), F(5.0)),
    ("-5.567", F(-6.0), F(-6.0), F(-5.0), F(-5.0), F(-6.0)),
    (2.5, F(2.0), F(2.0), F(3.0), F(2.0), F(2.0)),
    (3.5, F(4.0), F(3.0), F(4.0), F(3.0), F(4.0)),
    (-0.5, F(-0.0), F(-1.0), F(-0.0), F(-0.0), F(-0.0)),
    (NAN, None, None, None, None, None),
    ("abc", None, None, None, None, None),
    (INF, F(INF), F(INF), F(INF), F(INF), F(INF)),
    (-INF, F(-INF), F(-INF), F(-INF), F(-INF), F(-INF)),
    (EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY),
    (f64(1.123), f64(1.0), f64(1.0), f64(2.0), f64(1.0), f64(1.0)),
    (
        obj(1.123, None),
        obj(1.0, None),
        obj(1.0, None),
        obj(2.0, None),
        obj(1.0, None),
        obj(1.0, None),
    ),
    (
        f64(1.123, 2.567),
        f64(1.0, 3.0),
        f64(1.0, 2.0),
        f64(2.0, 3.0),
        f64(1.0, 2.0),
        f64(1.0, 3.0),
    ),
    (
        f64(-1.123, -2.567),
        f64(-1.0, -3.0),
        f64(-2.0, -3.0),
        f64(-1.0, -2.0),
        f64(-1.0, -2.0),
        f64(-1.0, -3.0),
    ),
    (
        text("1.123", "2.567"),
        f64(1.0, 3.0),
        f64(1.0, 2.0),
        f64(2.0, 3.0),
        f64(1.0, 2.0),
        f64(1.0, 3.0),
    ),
    (
        text("-1.123", "-2.567"),
        f64(-1.0, -3.0),
        f64(-2.0, -3.0),
        f64(-1.0, -2.0),
        f64(-1.0, -2.0),
        f64(-1.0, -3.0),
    ),
    (
        obj(1.2345, NAN, None),
        obj(1.0, None, None),
        obj(1.0, None, None),
        obj(2.0, None, None),
        obj(1.0, None, None),
        obj(1.0, None, None),
    ),
    (f64(INF, -INF), *[f64(INF, -INF)] * 5),
]

ROUNDING_AT_ZERO = [
    (name, (value,), expected)
    for value, *results in _AT_ZERO
    for name, expected in zip(("round", "floor", "ceil", "fix", "rint"), results)
]

ROUNDING_AT_PRECISION = [
    *[
        (name, (value, precision), None)
        for name in ("round", "floor", "ceil", "fix")
        for value, precision in [
            (5.123, None),
            (5, None),
            ("5.567", None),
            (f64(1.5, 2.5), None),
            (EMPTY, None),
            (5.123, "abc"),
            (f64(1.5), "1.5"),
            (np.ones((2, 2)), None),  # the value is not looked at
            (None, 2),
            (NAN, 2),
            ("abc", -2),
        ]
    ],
    ("round", (5, 2), I(5)),
    ("round", (-5, 2), I(-5)),
    ("round", (123, -2), I(100)),
    ("round", (-123, -2), I(-100)),
    ("round", (123.123, -2), F(100.0)),
    ("round", (-123.123, -2), F(-100.0)),
    ("round", (150, -2), I(200)),
    ("round", (250, -2), I(200)),
    ("round", (5.123, 2), F(5.12)),
    ("round", (-5.123, 2), F(-5.12)),
    ("round", (1.25, 1), F(1.2)),
    ("round", (0.125, 2), F(0.12)),
    ("round", (0.375, 2), F(0.38)),
    ("round", (2.675, 2), F(2.68)),
    ("round", (1.005, 2), F(1.0)),
    ("round", (1.23456, 3), F(1.235)),
    ("round", (1.23456, "3"), F(1.235)),
    ("round", (5.123, 1.7), F(5.1)),
    ("round", (5.123, -1.7), F(10.0)),
    ("round", (INF, 2), F(INF)),
    ("round", (-INF, -2), F(-INF)),
    ("floor", (5.123, 2), F(5.12)),
    ("floor", (-5.567, 2), F(-5.57)),
    ("ceil", (5.123, 2), F(5.13)),
    ("ceil", (-5.567, 2), F(-5.56)),
    ("fix", (5.123, 2), F(5.12)),
    ("fix", (-5.567, 2), F(-5.56)),
    ("floor", ("5.123", "2"), F(5.12)),
    ("ceil", ("5.123", "2"), F(5.13)),
    ("fix", ("5.123", "2"), F(5.12)),
    ("floor", ("-5.567", "2"), F(-5.57)),
    ("ceil", ("-5.567", "2"), F(-5.56)),
    ("fix", ("-5.567", "2"), F(-5.56)),
    ("ceil", (1.1, 2), F(1.11)),
    ("ceil", (0.07, 2), F(0.08)),
    ("floor", (0.29, 2), F(0.28)),
    ("floor", (0.57, 2), F(0.56)),
    ("fix", (0.29, 2), F(0.28)),
    ("fix", (0.57, 2), F(0.56)),
    ("floor", (2.675, 2), F(2.67)),
    ("floor", (1.005, 3), F(1.004)),
    ("floor", (1.15, 2), F(1.14)),
    ("floor", (4.35, 2), F(4.34)),
    ("floor", (19.99, 2), F(19.98)),
    ("floor", (5, 2), F(5.0)),
    ("floor", (123, -2), F(100.0)),
    ("floor", (-123, -2), F(-200.0)),
    ("floor", (150, -2), F(100.0)),
    ("ceil", (123, -2), F(200.0)),
    ("fix", (-123.123, -2), F(-100.0)),
    ("floor", (155, -1), F(150.0)),
    # A value whose product with 10**precision leaves the double range has no digits
    # beyond that precision: it is its own rounding.
    *[(name, (1e308, 2), F(1e308)) for name in ("floor", "ceil", "fix", "round")],
    ("round", (5.0, 308), F(5.0)),
    ("round", (1e300, 10), F(1e300)),
    ("round", ("1e300", 400), F(1e300)),
    ("floor", (5, 19), F(5.0)),
    ("floor", (5.0, 19), F(5.0)),
    ("ceil", (0.0, 400), F(0.0)),
    ("fix", (10**18, 2), F(1e18)),
    ("round", (5, -309), I(0)),
    ("round", (5, -400), I(0)),
    ("round", (-5.0, -309), F(-0.0)),
    ("round", (i64(5, -7), -309), i64(0, 0)),
    ("round", (f64(5.0, INF, -INF), -400), f64(0.0, INF, -INF)),
    ("floor", (f64(1.5, 1e300, 1e308, -INF), 10), f64(1.5, 1e300, 1e308, -INF)),
    ("ceil", (i64(10**18, 5), 2), f64(1e18, 5.0)),
    ("fix", (obj(1e308, None), 400), obj(1e308, None)),
    ("ceil", (-INF, 3), F(-INF)),
    ("fix", (INF, -3), F(INF)),
    ("round", (f64(1.123, 2.123), 2), f64(1.12, 2.12)),
    ("round", (f64(-1.123, -2.123), 2), f64(-1.12, -2.12)),
    ("round", (i64(1123, 2173), -2), i64(1100, 2200)),
    ("round", (i64(-1123, -2173), -2), i64(-1100, -2200)),
    ("round", (i64(5, -5), 2), i64(5, -5)),
    ("round", (obj(1123, None), -2), obj(1100.0, None)),
    ("round", (obj(1.2345, NAN, None), 2), obj(1.23, None, None)),
    ("floor", (obj(1.2345, NAN, None), 2), obj(1.23, None, None)),
    ("fix", (obj(1.2345, NAN, None), 2), obj(1.23, None, None)),
    ("ceil", (obj(1.2345, NAN, None), 2), obj(1.24, None, None)),
    ("floor", (obj(1.123, None), 2), obj(1.12, None)),
    ("ceil", (obj(1.123, None), 2), obj(1.13, None)),
    ("fix", (obj(1.123, None), 2), obj(1.12, None)),
    ("floor", (f64(1.123, 2.567), 2), f64(1.12, 2.56)),
    ("ceil", (f64(1.123, 2.567), 2), f64(1.13, 2.57)),
    ("fix", (f64(1.123, 2.567), 2), f64(1.12, 2.56)),
    ("floor", (f64(-1.123, -2.567), 2), f64(-1.13, -2.57)),
    ("ceil", (f64(-1.123, -2.567), 2), f64(-1.12, -2.56)),
    ("fix", (f64(-1.123, -2.567), 2), f64(-1.12, -2.56)),
    ("floor", (text("1.123", "2.567"), "2"), f64(1.12, 2.56)),
    ("ceil", (text("1.123", "2.567"), "2"), f64(1.13, 2.57)),
    ("fix", (text("1.123", "2.567"), 2), f64(1.12, 2.56)),
    ("floor", (text("-1.123", "-2.567"), "2"), f64(-1.13, -2.57)),
    ("ceil", (text("-1.123", "-2.567"), "2"), f64(-1.12, -2.56)),
    ("fix", (text("-1.123", "-2.567"), 2), f64(-1.12, -2.56)),
    ("floor", (i64(5, -5), 2), f64(5.0, -5.0)),
    ("floor", (f64(INF, -INF, 1.5), 2), f64(INF, -INF, 1.5)),
    *[(name, (EMPTY, 2), EMPTY) for name in ("floor", "ceil", "fix")],
]

CLIP = [
    ("clip", (None, -5, 5), None),
    ("clip", (None, 5), None),
    ("clip", (5, 0, 10), F(5.0)),
    ("clip", (15, None, 10), F(10.0)),
    ("clip", (-5, 0, 10), F(0.0)),
    ("clip", (5.5, 0, 10), F(5.5)),
    ("clip", (15.5, 0, 10), F(10.0)),
    ("clip", (-5.5, 0, 10), F(0.0)),
    ("clip", ("-5", "0", "10"), F(0.0)),
    ("clip", ("5.5", "0", "10"), F(5.5)),
    ("clip", ("-5", "0", NAN), None),
    ("clip", ("11", NAN, "10"), None),
    ("clip", ("-5", "0", INF), F(0.0)),
    ("clip", ("-5", "0", -INF), F(-INF)),
    ("clip", ("11", INF, "10"), F(10.0)),
    ("clip", ("11", -INF, "10"), F(10.0)),
    ("clip", (INF, 0, 10), None),
    ("clip", (1.2345, 1.0, 2.0), F(1.2345)),
    ("clip", (7, 10, 5), F(5.0)),
    ("clip", (True, 0.5), F(1.0)),
    ("clip", (3, " 1e1 ", None), F(10.0)),
    ("clip", (obj(None), -5, 5), obj(None)),
    ("clip", (obj(-1, None, None, 15), 5, 10), obj(5.0, None, None, 10.0)),
    ("clip", (i64(-1, 5, 10, 15), 0), f64(0.0, 5.0, 10.0, 15.0)),
    ("clip", (i64(-1, 5, 10, 15), None, 10), f64(-1.0, 5.0, 10.0, 10.0)),
    ("clip", (i64(-1, 5, 10, 15), 0, 10), f64(0.0, 5.0, 10.0, 10.0)),
    ("clip", (text("-1", "5", "10", "15"), 0, 10), f64(0.0, 5.0, 10.0, 10.0)),
    ("clip", (obj(1.2345, NAN, None), 1.0, 2.0), obj(1.2345, None, None)),
    ("clip", (f64(1.0, INF, -INF), 0, 5), obj(1.0, None, None)),
    ("clip", (EMPTY, 0, 10), EMPTY),
]

# argument -> exp, log, log2, log10
_AT_2_5 = (
    F(12.182493960703473),
    F(0.9162907318741551),
    F(1.3219280948873624),
    F(0.3979400086720376),
)
_EXP_LOG = [
    (None, None, None, None, None),
    (NAN, None, None, None, None),
    ("abc", None, None, None, None),
    (INF, F(INF), F(INF), F(INF), F(INF)),
    (-INF, F(0.0), None, None, None),
    (0, F(1.0), F(-INF), F(-INF), F(-INF)),
    (-0.0, F(1.0), F(-INF), F(-INF), F(-INF)),
    (1, F(2.718281828459045), F(0.0), F(0.0), F(0.0)),
    (-1, F(0.36787944117144233), None, None, None),
    (2.5, *_AT_2_5),
    (-2.5, F(0.0820849986238988), None, None, None),
    ("2.5", *_AT_2_5),
    ("-2.5", F(0.0820849986238988), None, None, None),
    ("1", F(2.718281828459045), F(0.0), F(0.0), F(0.0)),
    (1000, F(INF), F(6.907755278982137), F(9.965784284662087), F(3.0)),
    (obj(None), obj(None), obj(None), obj(None), obj(None)),
    (EMPTY, EMPTY, EMPTY, EMPTY, EMPTY),
]

EXP_LOG = [
    *[
        (name, (value,), expected)
        for value, *results in _EXP_LOG
        for name, expected in zip(("exp", "log", "log2", "log10"), results)
    ],
    ("log", (2.718281828459045,), F(1.0)),
    ("log", (7.3890560989306495,), F(2.0)),
    ("log", (0.36787944117144233,), F(-1.0)),
    ("log2", (8,), F(3.0)),
    ("log2", (16,), F(4.0)),
    ("log2", (0.5,), F(-1.0)),
    ("log10", (10,), F(1.0)),
    ("log10", (100,), F(2.0)),
    ("log10", (0.1,), F(-1.0)),
    ("exp", (f64(-2.5, 2.5),), f64(0.0820849986238988, 12.182493960703473)),
    ("exp", (text("-2.5", "2.5"),), f64(0.0820849986238988, 12.182493960703473)),
    ("exp", (obj(-2.5, 2.5, None),), obj(0.0820849986238988, 12.182493960703473, None)),
    ("exp", (obj(1.0, 2.0, NAN, None),), obj(2.718281828459045, 7.38905609893065, None, None)),
    (
        "log",
        (f64(1, 2.5, 2.718281828459045, 7.3890560989306495),),
        f64(0.0, 0.9162907318741551, 1.0, 2.0),
    ),
    ("log", (text("1", "2.5"),), f64(0.0, 0.9162907318741551)),
    ("log", (obj(1.0, 2.0, NAN, None),), obj(0.0, 0.6931471805599453, None, None)),
    ("log2", (i64(1, 8, 16),), f64(0.0, 3.0, 4.0)),
    ("log2", (f64(1, 2.5, 8, 16),), f64(0.0, 1.3219280948873624, 3.0, 4.0)),
    ("log2", (text("1", "2.5"),), f64(0.0, 1.3219280948873624)),
    ("log2", (obj(1, 2.5, None),), obj(0.0, 1.3219280948873624, None)),
    ("log2", (obj(1.0, 8.0, NAN, None),), obj(0.0, 3.0, None, None)),
    ("log10", (f64(1, 2.5, 10, 100),), f64(0.0, 0.3979400086720376, 1.0, 2.0)),
    ("log10", (text("1", "2.5"),), f64(0.0, 0.3979400086720376)),
    ("log10", (obj(1, 2.5, None),), obj(0.0, 0.3979400086720376, None)),
    ("log10", (obj(1.0, 100.0, NAN, None),), obj(0.0, 2.0, None, None)),
    ("log", (i64(0, 1),), f64(-INF, 0.0)),
    ("log", (i64(0, -1),), obj(-INF, None)),
]

POWER = [
    ("power", (None, 2), None),
    ("power", (5, None), None),
    ("power", (NAN, 2), None),
    ("power", (INF, 2), F(INF)),
    ("power", (-INF, 2), F(INF)),
    ("power", (-INF, 3), F(-INF)),
    ("power", (0, 2), I(0)),
    ("power", (5, 2), I(25)),
    ("power", (-5, 2), I(25)),
    ("power", (5, 3), I(125)),
    ("power", (-5, 3), I(-125)),
    ("power", (5.5, 2), F(30.25)),
    ("power", (-5.5, 2), F(30.25)),
    ("power", (5.5, 3), F(166.375)),
    ("power", (-5.5, 3), F(-166.375)),
    ("power", ("-5.5", 2), F(30.25)),
    ("power", ("5.5", "3"), F(166.375)),
    ("power", ("7", 2), I(49)),
    ("power", (3, 2.7), I(9)),
    ("power", (4, 0.5), I(1)),
    ("power", (2.0, -2.7), F(0.25)),
    ("power", (2.0, 3.0), F(8.0)),
    ("power", (2.0, -1), F(0.5)),
    ("power", (0.0, -1), F(INF)),
    ("power", (2.0, 10000), F(INF)),
    ("power", (None, 0), F(1.0)),
    ("power", ("abc", 0), F(1.0)),
    ("power", (7, 0), I(1)),
    ("power", (f64(1.5), "abc"), None),
    ("power", (EMPTY, None), None),
    ("power", (np.ones((2, 2)), None), None),  # the value is not looked at
    ("power", (obj(None), 2), obj(None)),
    ("power", (obj(1, None, 3, 4), 2), obj(1.0, None, 9.0, 16.0)),
    ("power", (obj(-1, -2, None, -4), 2), obj(1.0, 4.0, None, 16.0)),
    ("power", (i64(1, 2, 3, 4), 3), i64(1, 8, 27, 64)),
    ("power", (i64(-1, -2, -3, -4), 3), i64(-1, -8, -27, -64)),
    ("power", (obj(5.5, None, -5.5), 2), obj(30.25, None, 30.25)),
    ("power", (obj(5.5, None, -5.5), 3), obj(166.375, None, -166.375)),
    ("power", (text("-1", "-2", "-3", "-4"), "3"), i64(-1, -8, -27, -64)),
    ("power", (obj("5.5", None, "-5.5"), 2), obj(30.25, None, 30.25)),
    ("power", (f64(2.0, 3.0, NAN), 3.0), obj(8.0, 27.0, None)),
    ("power", (obj(2.0, 3.0, NAN, None), 3.0), obj(8.0, 27.0, None, None)),
    ("power", (obj(None, 2), 0), f64(1.0, 1.0)),
    ("power", (EMPTY, 2), EMPTY),
]

# argument -> square, sqrt, cbrt
_ROOTS = [
    (None, None, None, None),
    (NAN, None, None, None),
    ("abc", None, None, None),
    (INF, F(INF), F(INF), F(INF)),
    (-INF, F(INF), None, F(-INF)),
    (0, I(0), F(0.0), F(0.0)),
    (4, I(16), F(2.0), cube_root(4)),
    (-4, I(16), None, cube_root(-4)),
    (9, I(81), F(3.0), cube_root(9)),
    (5, I(25), F(2.23606797749979), cube_root(5)),
    (-5, I(25), None, cube_root(-5)),
    (5.5, F(30.25), F(2.345207879911715), cube_root(5.5)),
    (-5.5, F(30.25), None, cube_root(-5.5)),
    (4.84, F(23.4256), F(2.2), cube_root(4.84)),
    (-4.84, F(23.4256), None, cube_root(-4.84)),
    (8, I(64), F(2.8284271247461903), F(2.0)),
    (-8, I(64), None, F(-2.0)),
    (27, I(729), F(5.196152422706632), cube_root(27)),
    (8.24, F(67.8976), F(2.870540018881465), cube_root(8.24)),
    (-8.24, F(67.8976), None, cube_root(-8.24)),
    ("5.5", F(30.25), F(2.345207879911715), cube_root(5.5)),
    ("4.84", F(23.4256), F(2.2), cube_root(4.84)),
    ("-4.84", F(23.4256), None, cube_root(-4.84)),
    ("8.24", F(67.8976), F(2.870540018881465), cube_root(8.24)),
    ("-8.24", F(67.8976), None, cube_root(-8.24)),
    (obj(None), obj(None), obj(None), obj(None)),
    (EMPTY, EMPTY, EMPTY, EMPTY),
]

ROOTS = [
    *[
        (name, (value,), expected)
        for value, *results in _ROOTS
        for name, expected in zip(("square", "sqrt", "cbrt"), results)
    ],
    ("square", (obj(1, None, 3, 4),), obj(1.0, None, 9.0, 16.0)),
    ("square", (obj(-1, -2, None, -4),), obj(1.0, 4.0, None, 16.0)),
    ("square", (i64(1, 2, 3, 4),), i64(1, 4, 9, 16)),
    ("square", (i64(-1, -2, -3, -4),), i64(1, 4, 9, 16)),
    ("square", (obj(5.5, None, -5.5),), obj(30.25, None, 30.25)),
    ("square", (text("-1", "-2", "-3", "-4"),), i64(1, 4, 9, 16)),
    ("square", (obj("5.5", None, "-5.5"),), obj(30.25, None, 30.25)),
    ("square", (obj(2.0, NAN, None),), obj(4.0, None, None)),
    ("sqrt", (obj(4, 4.84, 16),), f64(2.0, 2.2, 4.0)),
    ("sqrt", (text("4", "4.84", "16"),), f64(2.0, 2.2, 4.0)),
    ("sqrt", (i64(4, -4),), obj(2.0, None)),
    ("sqrt", (obj(4.0, NAN, None),), obj(2.0, None, None)),
    ("cbrt", (obj(8, 8.24, 27),), cube_roots(8, 8.24, 27)),
    ("cbrt", (text("8", "8.24", "27"),), cube_roots(8, 8.24, 27)),
    ("cbrt", (obj(-8, None),), obj(-2.0, None)),
    ("cbrt", (obj(8.0, NAN, None),), obj(2.0, None, None)),
]

# argument -> abs, sign
_ABS_SIGN = [
    (None, None, None),
    (NAN, None, None),
    ("abc", None, None),
    (0, F(0.0), I(0)),
    (5, F(5.0), I(1)),
    (-5, F(5.0), I(-1)),
    (5.5, F(5.5), F(1.0)),
    (-5.5, F(5.5), F(-1.0)),
    (-0.0, F(0.0), F(0.0)),
    ("5", F(5.0), I(1)),
    ("5.5", F(5.5), F(1.0)),
    ("-5.5", F(5.5), F(-1.0)),
    (INF, F(INF), F(1.0)),
    (-INF, F(INF), F(-1.0)),
    (EMPTY, EMPTY, EMPTY),
    (obj(None), obj(None), obj(None)),
    (obj(None, 5, -5, 5.5, -5.5), obj(None, 5.0, 5.0, 5.5, 5.5), obj(None, 1.0, -1.0, 1.0, -1.0)),
    (
        obj(None, "5", "-5", "5.5", "-5.5"),
        obj(None, 5.0, 5.0, 5.5, 5.5),
        obj(None, 1.0, -1.0, 1.0, -1.0),
    ),
    (i64(-5, 0, 5), f64(5.0, 0.0, 5.0), i64(-1, 0, 1)),
    (f64(-5.5, 0.0, 5.5), f64(5.5, 0.0, 5.5), f64(-1.0, 0.0, 1.0)),
    (f64(-INF, NAN, -2.5), obj(INF, None, 2.5), obj(-1.0, None, -1.0)),
    (f64(-INF, INF), f64(INF, INF), f64(-1.0, 1.0)),
]

ABS_SIGN = [
    (name, (value,), expected)
    for value, *results in _ABS_SIGN
    for name, expected in zip(("abs", "sign"), results)
]

# Integers beyond 64 bits are numbers: each gives what the same value read as a float gives.
BEYOND_64_BITS = [
    ("cast_float", (10**20,), F(1e20)),
    ("cast_float", (-(10**20), 0.0), F(-1e20)),
    ("cast_float", (10**400,), None),
    *[(name, (10**20,), F(1e20)) for name in ("floor", "ceil", "fix", "round", "rint", "abs")],
    ("floor", (-(10**20), 2), F(-1e20)),
    ("sign", (10**20,), F(1.0)),
    ("sign", (-(10**400),), F(-1.0)),
    ("square", (10**20,), F(1e40)),
    ("sqrt", (10**20,), F(1e10)),
]

RESULTS = (
    CAST_FLOAT
    + BEYOND_64_BITS
    + DROP_NAN
    + ROUNDING_AT_ZERO
    + ROUNDING_AT_PRECISION
    + CLIP
    + EXP_LOG
    + POWER
    + ROOTS
    + ABS_SIGN
)


@pytest.mark.parametrize("name, args, expected", table(RESULTS))
def test_results(name, args, expected):
    result = func(name)(*args)
    assert same(result, expected), result


def boundary_kind(args, expected):
    """What the engine's boundary does with a row: a scalar or an array (a list out),
    invalid entries (None out), text arguments."""
    def invalid(value):
        return value is None or (isinstance(value, (float, np.floating)) and not math.isfinite(value))

    if isinstance(expected, np.ndarray):
        kind = "array with invalid entries" if any(map(invalid, expected.tolist())) else "array"
    else:
        kind = "invalid scalar" if invalid(expected) else "scalar"
    return kind + (", text argument" if any(isinstance(a, str) for a in args) else "")


def one_row_per_kind(rows):
    """The first row of each function for each kind of value at the boundary (2-D values
    are refused there)."""
    chosen = {}
    for name, args, expected in rows:
        if not any(np.ndim(a) > 1 for a in args):
            chosen.setdefault((name, boundary_kind(args, expected)), (name, args, expected))
    return list(chosen.values())


# The results themselves are test_results' subject; through the engine, each function and
# kind of value shows what the boundary adds: plain host values, None for invalid entries.
@pytest.mark.parametrize("name, args, expected", table(one_row_per_kind(RESULTS)))
def test_results_through_the_engine(name, args, expected):
    assert same_host(solve_call(name, args), host(expected))


@pytest.mark.parametrize(
    "formula, variables, expected",
    [
        ("round((1 + 1.5) / 2, 1)", {}, 1.2),
        ("round(a, 'b')", {"a": 1.23456, "b": 3}, 1.235),
        ("1 + round(a, 1)", {"a": 1.2345}, 2.2),
        ("round(5)", {}, 5),
        ("floor(x, 2)", {"x": [1.123, None]}, [1.12, None]),
        ("floor(x, 2)", {"x": [1e308, 2.555]}, [1e308, 2.55]),
        ("round(5, -309) + round(5.0, 308) + floor(5, 19)", {}, 10.0),
        ("round_down(x, 2)", {"x": 1e308}, 1e308),
        ("cast_float(x) + floor(x) + square(y)", {"x": 10**20, "y": 10**20}, 2e20 + 1e40),
        ("cast_float(X, 1.0)", {"X": NAN}, 1.0),
        ("cast_float(10)", {}, 10),
        ("cast_float(True)", {}, True),
        ("exp(1.0)", {}, 2.718281828459045),
        ("log(0)", {}, None),
        ("sqrt(x)", {"x": [4, -4]}, [2.0, None]),
        ("power(x, 3)", {"x": [1, 2, 3]}, [1, 8, 27]),
        ("abs(-5) + sign(-5)", {}, 4.0),
        ("clip(x, 0, 10)", {"x": (-1, 5, 15)}, [0.0, 5.0, 10.0]),
        ("drop_nan(x)", {"x": [1, None, "abc", 2.5]}, [1.0, 2.5]),
        ("round_up(3.14159, 2)", {}, 3.15),
        # the deprecated rounding reads NumPy numbers, and counts, as the host numbers they hold
        ("round_down(first(x), 2)", {"x": np.array([100], dtype=np.int8)}, 100.0),
        ("round_up(x, 2)", {"x": np.int16(400)}, 400.0),
        ("round_down(x, 2)", {"x": np.float32(0.29)}, 0.28),
        ("round_down(at(x, 0), 2)", {"x": np.array([2**62])}, 4.611686018427388e18),
        ('apply(x, "round_down", 2)', {"x": np.array([100, 5], dtype=np.int8)}, [100.0, 5.0]),
        ("round_down(7, sum([19]))", {}, 7.0),
        ("round_up(123, sum([17]))", {}, 123.0),
        ("round_down(5, sum([400]))", {}, 5.0),
        ("round_down(123.456, sum([-1]))", {}, 120.0),
        ("round_down(100000000000000000000, sum([2]))", {}, 1e20),
    ],
)
def test_formulas_through_the_engine(formula, variables, expected):
    assert same_host(solve(formula, variables), expected)


@pytest.mark.parametrize(
    "formula, error",
    [("rint(1.5, 2)", TypeError), ("round()", TypeError), ("clip(5)", ValueError)],
)
def test_formula_failures_through_the_engine(formula, error):
    with pytest.raises(error):
        solve(formula, {})


def test_arguments_are_never_changed():
    values = obj("1.5", None, 2, NAN, INF)
    floats = f64(1.25, NAN, -INF)
    for name, args in [
        ("cast_float", (values, 0.0)),
        ("drop_nan", (values,)),
        ("round", (values, 1)),
        ("floor", (floats, 1)),
        ("clip", (floats, 0, 1)),
        ("sqrt", (floats,)),
        ("power", (values, 2)),
        ("sign", (values,)),
    ]:
        copies = [a.copy() for a in args if isinstance(a, np.ndarray)]
        result = func(name)(*args)
        assert result is not args[0]
        for before, after in zip(copies, (a for a in args if isinstance(a, np.ndarray))):
            assert same(after, before), name


# --- booleans count as 1 and 0 -------------------------------------------------


# Booleans are computed as the 64-bit integers 1 and 0 (abs is NumPy's fabs: a float).
@pytest.mark.parametrize(
    "name, args, expected",
    [
        ("abs", (True,), F(1.0)),
        ("sign", (True,), I(1)),
        ("sign", (False,), I(0)),
        ("sign", (np.array([True, False]),), i64(1, 0)),
        ("exp", (True,), F(math.e)),
        ("log", (False,), F(-INF)),
        ("square", (True,), I(1)),
        ("sqrt", (False,), F(0.0)),
        ("power", (True, 2), I(1)),
        ("round", (True,), I(1)),
        ("floor", (np.array([True, False]), 1), f64(1.0, 0.0)),
        ("rint", (False,), F(0.0)),
        ("cast_float", (obj(True, 2),), i64(1, 2)),
    ],
)
def test_booleans_count_as_one_and_zero(name, args, expected):
    result = func(name)(*args)
    assert same(result, expected), result


# --- failures --------------------------------------------------------------------

TWO_D = np.ones((2, 2))
TWO_D_REFUSED = "arg must be a list, tuple, 1-d array, or Series"
NEGATIVE_POWER = "Integers to negative integer powers are not allowed."
NO_BOUND = "One of min_value or max_value must be given."
ABOVE_PRECISION = "Precision is above the limit of 400 digits."
NOT_SAFELY_COERCED = (
    "ufunc '{ufunc}' not supported for the input types, and the inputs could not be safely "
    "coerced to any supported types according to the casting rule ''safe''"
)
# round_down and round_up fail alike, each naming its own ufunc: (args, error, text).
DEPRECATED_ROUNDING_FAILURES = [
    ((None, 2), TypeError, "unsupported operand type(s) for *: 'NoneType' and 'int'"),
    (("3.14", 2), TypeError, NOT_SAFELY_COERCED),
    (("3.14", 9), TypeError, NOT_SAFELY_COERCED),  # no repeated text is built
    ((3.14, None), TypeError, "unsupported operand type(s) for ** or pow(): 'int' and 'NoneType'"),
    ((3.14, "2"), TypeError, "unsupported operand type(s) for ** or pow(): 'int' and 'str'"),
    ((None, "2"), TypeError, "unsupported operand type(s) for ** or pow(): 'int' and 'str'"),
    ((f64(1.5, 2.5), 2), TypeError, "only 0-dimensional arrays can be converted to Python scalars"),
    ((EMPTY, 2), TypeError, "only 0-dimensional arrays can be converted to Python scalars"),
    (("3.14", 10**9), TypeError, NOT_SAFELY_COERCED),  # as at 400 places
    (("3.14", np.int64(9)), TypeError, NOT_SAFELY_COERCED),
    ((obj(None, "3.14"), 9), TypeError, "must be real number, not NoneType"),
    ((obj(1.5, ["x"]), np.int64(9)), TypeError, "must be real number, not list"),
    ((None, 10**9), TypeError, "unsupported operand type(s) for *: 'NoneType' and 'int'"),
    (([1.5], 9), ValueError, "Value too large: 1000000000 elements or characters exceed the limit of 100000000"),
    (((1.5, 2.5), np.int64(8)), ValueError,
     "Value too large: 200000000 elements or characters exceed the limit of 100000000"),
]


@pytest.mark.parametrize(
    "name, args, error, text",
    [
        # wrong numbers of arguments fail with the host's own texts
        ("rint", (1.5, 2), TypeError, "func_rint() takes 1 positional argument but 2 were given"),
        ("round", (), TypeError, "func_round() missing 1 required positional argument: 'value'"),
        ("power", (2,), TypeError, "func_power() missing 1 required positional argument: 'exponent'"),
        ("cast_float", (1, 2, 3), TypeError, "func_cast_float() takes from 1 to 2 positional arguments but 3 were given"),
        ("clip", (1, 2, 3, 4), TypeError, "func_clip() takes from 1 to 3 positional arguments but 4 were given"),
        # two-dimensional values are refused by the coercion
        *[(name, (TWO_D,), TypeError, TWO_D_REFUSED) for name in ("cast_float", "drop_nan", "exp", "sign")],
        ("round", (TWO_D, 1), TypeError, TWO_D_REFUSED),
        ("floor", (TWO_D, 2), TypeError, TWO_D_REFUSED),
        ("power", (TWO_D, 2), TypeError, TWO_D_REFUSED),
        # an array default needs one entry, or one per invalid position
        ("cast_float", (obj(None, 1, None), i64(7, 8, 9)), ValueError,
         "NumPy boolean array indexing assignment cannot assign 3 input values to the 2 output values "
         "where the mask is true"),
        # integers to negative powers, as NumPy refuses them
        ("power", (5, -1), ValueError, NEGATIVE_POWER),
        ("power", ("5", -2), ValueError, NEGATIVE_POWER),
        ("power", (i64(1, 2), -1), ValueError, NEGATIVE_POWER),
        # clip's bounds
        ("clip", (5,), ValueError, NO_BOUND),
        ("clip", ("abc",), ValueError, NO_BOUND),
        ("clip", (obj(1, None), None, None), ValueError, NO_BOUND),
        ("clip", ("-5", "0", "invalid"), ValueError, "could not convert string to float: 'invalid'"),
        ("clip", ("-5", "invalid", "bad"), ValueError, "could not convert string to float: 'invalid'"),
        ("clip", (5, object(), 1), TypeError, "float() argument must be a string or a real number, not 'object'"),
        ("clip", (TWO_D, 0, 1), TypeError, TWO_D_REFUSED),
        # to_float_fixed
        ("to_float_fixed", (1.0, -1), ValueError, "unsupported format character '-' (0x2d) at index 2"),
        ("to_float_fixed", (1.0, None), TypeError, "%d format: a real number is required, not NoneType"),
        ("to_float_fixed", (1.0, "2"), TypeError, "%d format: a real number is required, not str"),
        ("to_float_fixed", (None, "2"), TypeError, "%d format: a real number is required, not str"),  # precision first
        ("to_float_fixed", ("abc", 2), ValueError, "could not convert string to float: 'abc'"),
        ("to_float_fixed", (None, 2), TypeError, "float() argument must be a string or a real number, not 'NoneType'"),
        # round_down and round_up
        *[
            (name, args, error, text.format(ufunc=ufunc))
            for name, ufunc in (("round_down", "floor"), ("round_up", "ceil"))
            for args, error, text in DEPRECATED_ROUNDING_FAILURES
        ],
    ],
)
def test_failures(name, args, error, text):
    with pytest.raises(error) as raised:
        func(name)(*args)
    assert type(raised.value) is error and str(raised.value) == text


# --- the deprecated functions ----------------------------------------------------

DEPRECATION = {
    "to_float_fixed": "Expression Engine 'to_float_fixed' is deprecated use 'round' instead.",
    "round_down": "Expression Engine 'round_down' is deprecated use 'floor' instead.",
    "round_up": "Expression Engine 'round_up' is deprecated use 'ceil' instead.",
}

DEPRECATED_RESULTS = [
    ("to_float_fixed", (3.14159, 2), 3.14),
    ("to_float_fixed", (2.71828, 3), 2.718),
    ("to_float_fixed", (1.23456789, 4), 1.2346),
    ("to_float_fixed", (0.123456789, 6), 0.123457),
    ("to_float_fixed", (10, 0), 10.0),
    ("to_float_fixed", (0.125, 2), 0.12),
    ("to_float_fixed", (0.375, 2), 0.38),
    ("to_float_fixed", (2.5, 0), 2.0),
    ("to_float_fixed", (3.5, 0), 4.0),
    ("to_float_fixed", (2.675, 2), 2.67),
    ("to_float_fixed", (16.055, 2), 16.05),
    ("to_float_fixed", (1.55, 1.9), 1.6),
    ("to_float_fixed", (123.456, -0.5), 123.0),
    ("to_float_fixed", (-0.4, 0), -0.0),
    ("to_float_fixed", ("3.14159", 2), 3.14),
    ("to_float_fixed", (" 2.5e1 ", True), 25.0),
    ("to_float_fixed", (NAN, 2), NAN),
    ("to_float_fixed", (INF, 1), INF),
    ("to_float_fixed", (-INF, 400), -INF),
    ("to_float_fixed", (5e-324, 400), 5e-324),
    ("to_float_fixed", (np.float64(2.5), np.int64(1)), 2.5),
    *[
        (name, (num, decimals), expected)
        for num, decimals, down, up in [
            (3.14159, 2, 3.14, 3.15),
            (2.71828, 3, 2.718, 2.719),
            (1.23456789, 4, 1.2345, 1.2346),
            (0.123456789, 6, 0.123456, 0.123457),
            (10, 0, 10.0, 10.0),
            (-3.14159, 2, -3.15, -3.14),
            (123.456, -1, 120.0, 130.0),
            (123.456, -2, 100.0, 200.0),
            (0.29, 2, 0.28, 0.29),
            (4.35, 2, 4.34, 4.35),
            (1.5, 1.5, 1.4862705002791383, 1.5178932768808222),
            (NAN, 0, NAN, NAN),
            (INF, 2, INF, INF),
            (-INF, -2, -INF, -INF),
            (7, True, 7.0, 7.0),
            (np.float64(2.25), 1, 2.2, 2.3),
            (1e308, 2, 1e308, 1e308),
            (5.0, 400, 5.0, 5.0),
            # a NumPy number computes as the host number it holds, never in its own width
            (np.int8(100), 2, 100.0, 100.0),
            (np.int16(400), 2, 400.0, 400.0),
            (np.float32(0.29), 2, 0.28, 0.29),
            (np.int64(2**62), 2, 4.611686018427388e18, 4.611686018427388e18),
            (np.uint64(2**64 - 1), 1, 1.8446744073709552e19, 1.8446744073709552e19),
            (np.float16(0.29), 2, 0.29, 0.3),  # 0.2900390625
            (np.array(100, dtype=np.int8), 2, 100.0, 100.0),
            # and so does a count
            (7, np.int64(19), 7.0, 7.0),
            (123, np.int64(17), 123.0, 123.0),
            (5, np.int64(400), 5.0, 5.0),
            (123.456, np.int64(-1), 120.0, 130.0),
            (10**20, np.int64(2), 1e20, 1e20),
            (1.5, np.float32(1.5), 1.4862705002791383, 1.5178932768808222),
            (2.567, np.uint8(3), 2.567, 2.567),
            (7, np.array(19), 7.0, 7.0),
            (10**20, np.True_, 1e20, 1e20),
        ]
        for name, expected in (("round_down", down), ("round_up", up))
    ],
]


@pytest.fixture
def deprecations(monkeypatch):
    """The texts that the math module's logger receives as deprecations."""
    return record_deprecations(monkeypatch, m)


@pytest.mark.parametrize("name, args, expected", table(DEPRECATED_RESULTS))
def test_deprecated_results(name, args, expected, deprecations):
    result = func(name)(*args)
    assert type(result) is float and same_float(result, expected)
    assert deprecations == [((DEPRECATION[name],), {})]


# NumPy numbers of every kind that holds a real number, and the host number each holds.
NUMBER_TYPES = [np.bool_, np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16,
                np.uint32, np.uint64, np.float16, np.float32, np.float64, np.longdouble]


def host_number(v):
    return float(v) if isinstance(v, np.floating) else v.item()


@st.composite
def numpy_numbers(draw, small=False):
    """NumPy numbers of every kind; small ones (a count to_float_fixed formats quickly)
    when asked for, and often otherwise."""
    dtype = np.dtype(draw(st.sampled_from(NUMBER_TYPES)))
    if small or draw(st.booleans()):
        low = 0 if dtype.kind == "u" else -5 if small else -30
        whole = st.integers(low, 30)
        return dtype.type(draw(whole | st.floats(low, 30) if dtype.kind == "f" else whole))
    if dtype == np.longdouble:  # hypothesis has no long doubles: a double and a little more
        return np.longdouble(draw(st.floats(-1e20, 1e20))) * (1 + np.longdouble(2.0**-60))
    return draw(hnp.from_dtype(dtype))


def host_or_numpy(draw, numbers):
    """A NumPy number and its host number, or that host number twice."""
    v = draw(numbers)
    return (v, host_number(v)) if draw(st.booleans()) else (host_number(v),) * 2


@settings(max_examples=150, deadline=None)
@given(data=st.data(), name=st.sampled_from(sorted(DEPRECATION)))
def test_deprecated_functions_read_numpy_numbers_as_host_numbers(data, name):
    small = name == "to_float_fixed"
    num, host_num = host_or_numpy(data.draw, numpy_numbers())
    count, host_count = host_or_numpy(data.draw, numpy_numbers(small))
    assert same_outcome(outcome(lambda: func(name)(num, count)),
                        outcome(lambda: func(name)(host_num, host_count))), (num, count)


@pytest.mark.parametrize(
    "name, args",
    [
        ("to_float_fixed", ("abc", 2)),
        ("to_float_fixed", (1.0, -1)),
        ("to_float_fixed", (1.0, 10**12)),
        ("round_down", (None, 2)),
        ("round_up", (3.14, "2")),
    ],
)
def test_failing_deprecated_calls_log_once(name, args, deprecations):
    with pytest.raises((TypeError, ValueError)):
        func(name)(*args)
    assert deprecations == [((DEPRECATION[name],), {})]


@pytest.mark.parametrize("name", list(DEPRECATION))
def test_deprecated_calls_with_a_wrong_count_log_nothing(name, deprecations):
    with pytest.raises(TypeError):
        func(name)()
    with pytest.raises(TypeError):
        func(name)(1.0, 2, 3)
    assert deprecations == []


def test_a_failing_logger_stops_the_call(monkeypatch):
    class Broken:
        def deprecated(self, text):
            raise RuntimeError(text)

    monkeypatch.setattr(m, "log", Broken())
    with pytest.raises(RuntimeError, match="'round_up' is deprecated"):
        m.func_round_up(1.5)


def test_deprecation_goes_to_the_module_logger(caplog):
    with caplog.at_level("WARNING", logger=m.__name__):
        assert m.func_round_down(3.14159, 2) == 3.14
        m.func_exp(1.0)
    assert [r.name for r in caplog.records] == [m.__name__]
    assert DEPRECATION["round_down"] in caplog.records[0].getMessage()


# --- the module ----------------------------------------------------------------

SIGNATURES = {
    "cast_float": ("(value, default=None)", "Casts the given value to a float."),
    "drop_nan": ("(value)", "Drops NaN values from the input array."),
    "round": ("(value, precision=0)", "Returns the rounded value of the given number or array."),
    "floor": (
        "(value, precision=0)",
        "Returns the floor of the given value of the given number or array.",
    ),
    "ceil": ("(value, precision=0)", "Returns the ceiling value of the given number or array."),
    "fix": (
        "(value, precision=0)",
        "Returns the rounded towards zero value of the given number or array.",
    ),
    "rint": ("(value)", "Returns the nearest integer of the given number or array."),
    "clip": ("(value, min_value=None, max_value=None)", "Clips the given number or array to the given bounds."),
    "exp": ("(value)", "Calculates the exponential of the input value."),
    "log": ("(value)", "Calculates the natural logarithm of the input value."),
    "log2": ("(value)", "Calculates the base-2 logarithm of the input value."),
    "log10": ("(value)", "Calculates the base-10 logarithm of the input value."),
    "power": (
        "(value, exponent)",
        "Calculates the power of a given value raised to the given exponent.",
    ),
    "square": ("(value)", "Calculates the square of the input value."),
    "sqrt": ("(value)", "Calculates the square root of the input value."),
    "cbrt": ("(value)", "Calculates the cube root of the input value."),
    "abs": ("(value)", "Calculates the absolute value of the input value."),
    "sign": ("(value)", "Calculates the sign of input value."),
    "to_float_fixed": (
        "(x, precision)",
        "Rounds the given number to a fixed number of decimal places (deprecated).",
    ),
    "round_down": ("(num, decimals=0)", "Rounds the given number down to the given decimals (deprecated)."),
    "round_up": ("(num, decimals=0)", "Rounds the given number up to the given decimals (deprecated)."),
}


def test_the_modules_functions_their_parameters_and_docs():
    """The family's names, parameter lists and first doc lines are a contract with the
    host: every function of the family is here, each in the function table."""
    # (the whole family's list, with its aggregates, is checked in their own test file)
    assert {name[len("func_"):] for name in families.define("math", m.__name__)} >= set(SIGNATURES)
    table = get_functions()
    assert all(table[name] is func(name) for name in SIGNATURES)
    found = {name: (str(inspect.signature(func(name))), func(name).__doc__.splitlines()[0]) for name in SIGNATURES}
    assert found == SIGNATURES
    for name in SIGNATURES:
        defaults = [p.default for p in inspect.signature(func(name)).parameters.values()]
        assert all(type(d) in (int, type(None), type(inspect.Parameter.empty)) for d in defaults), name


def test_module_logger_and_bindings():
    assert isinstance(m.log, Logger) and m.log.name == m.__name__
    assert get_functions()["log"] is m.func_log
    assert not {"float_vectorize", "cast_int", "Logger", "float_equals", "np", "Any"} & set(
        get_functions()
    )
    assert m.np is np and callable(m.float_vectorize) and callable(m.cast_int)


def test_keyword_arguments_from_host_callers():
    assert m.func_cast_float("abc", default=0.5) == 0.5
    assert m.func_clip(12, max_value=10) == 10.0
    assert m.func_round(value=2.345, precision=2) == 2.35


# --- agreement with NumPy ----------------------------------------------------------


def invalid_to_none(result):
    """What the invalid-entry rule makes of a NumPy result array."""
    nan = np.isnan(result)
    if not nan.any():
        return result
    out = result.astype(object)
    out[nan] = None
    return out


def scaled(numpy_function):
    """floor, ceil and fix at a precision as the host defines them: scale by 10**p in
    doubles, apply NumPy's function, scale back.  That formulation is the contract, so it
    is the reference here over every input; where it parts from exact decimal rounding
    (0.29 floors to 0.28 at two places) the edge-case tables pin the results."""

    def apply(x, p):
        if p == 0:
            return numpy_function(x)
        s = 10**p
        quotient = np.true_divide(numpy_function(np.multiply(x, s)), s)
        if p < 0:
            return quotient
        # A finite value whose product leaves the double range is its own rounding.
        return np.where(np.isfinite(x) & ~np.isfinite(quotient), x, quotient)

    return apply


UNARY = {
    "exp": np.exp,
    "log": np.log,
    "log2": np.log2,
    "log10": np.log10,
    "square": np.square,
    "sqrt": np.sqrt,
    "cbrt": np.cbrt,
    "abs": np.fabs,
    "sign": np.sign,
    "rint": np.rint,
}

WITH_INTEGER = {
    "round": np.round,
    "floor": scaled(np.floor),
    "ceil": scaled(np.ceil),
    "fix": scaled(np.trunc),  # numpy.fix's values (fix is deprecated)
    "power": np.power,
}

floats = st.floats(allow_nan=True, allow_infinity=True)
float_arrays = hnp.arrays(np.float64, st.integers(0, 12), elements=floats)
nice_floats = st.floats(-1e6, 1e6) | st.sampled_from(
    [NAN, INF, -INF, 0.5, 2.5, -2.5, 1.005, 2.675, -0.0, 0.29]
)
nice_arrays = hnp.arrays(np.float64, st.integers(0, 12), elements=nice_floats)


def check_scalar_agrees(name, x, *extra):
    """A float gives the only entry of the result for its one-entry array, as a float64
    scalar (an entry made None by the invalid-entry rule is None)."""
    entry = func(name)(f64(x), *extra)[0]
    scalar = func(name)(float(x), *extra)
    assert same(scalar, None if entry is None else np.float64(entry)), (scalar, entry)


@settings(max_examples=60, deadline=None)
@given(x=float_arrays, name=st.sampled_from(sorted(UNARY)))
def test_unary_functions_agree_with_numpy(x, name):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = invalid_to_none(UNARY[name](x))
    assert same(func(name)(x), expected)
    if len(x):
        check_scalar_agrees(name, x[0])


@settings(max_examples=60, deadline=None)
@given(x=nice_arrays, name=st.sampled_from(sorted(WITH_INTEGER)), n=st.integers(-6, 6))
def test_precision_functions_agree_with_numpy(x, name, n):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = invalid_to_none(WITH_INTEGER[name](x, n))
    assert same(func(name)(x, n), expected)
    if len(x):
        check_scalar_agrees(name, x[0], n)


@settings(max_examples=40, deadline=None)
@given(x=float_arrays, lo=floats | st.none(), hi=floats | st.none())
def test_clip_agrees_with_numpy(x, lo, hi):
    assume(lo is not None or hi is not None)
    cast = np.where(np.isfinite(x), x, np.nan)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = invalid_to_none(np.clip(cast, lo, hi))
    assert same(m.func_clip(x, lo, hi), expected)


@settings(max_examples=40, deadline=None)
@given(x=float_arrays, default=st.sampled_from([None, 0.0, -1.0, "n/a"]))
def test_cast_float_and_drop_nan_agree_with_numpy(x, default):
    invalid = ~np.isfinite(x)
    expected = x.astype(object if isinstance(default, (str, type(None))) else float)
    if invalid.any():
        expected[invalid] = default
    else:
        expected = x
    assert same(m.func_cast_float(x, default), expected)
    assert same(m.func_drop_nan(x), x[~invalid])


# === numbers computed in 64 bits, and values that are no numbers ===================
# Kept apart from the tables above: narrow NumPy numbers are widened before the
# operation, so each function gives what the host computes for the same numbers.


@pytest.mark.parametrize(
    "formula, args, expected",
    [
        ("exp(a)", {"a": np.int8(2)}, 7.38905609893065),
        ("exp(a)", {"a": np.int8(12)}, 162754.79141900392),  # no float16 overflow
        ("square(a)", {"a": np.array([12], dtype=np.int8)}, [144]),
        ("floor(a, 2)", {"a": np.array([100], dtype=np.int8)}, [100.0]),
        ("power(a, 3)", {"a": np.array([200, 3], dtype=np.uint8)}, [8_000_000, 27]),
        ("round(a, 7)", {"a": np.float32(0.1)}, 0.1000000),  # the float32's own digits
        ("abs(a) + sqrt(b)", {"a": np.array([-2], dtype=np.int16), "b": np.float16(2)}, [2 + math.sqrt(2)]),
        ("exp(t)", {"t": True}, math.e),
    ],
)
def test_narrow_numbers_are_computed_in_64_bits(formula, args, expected):
    result = Expression().solve(formula, args)
    assert type(result) is type(expected)
    assert result == (pytest.approx(expected, rel=1e-15) if isinstance(expected, float) else expected)


@pytest.mark.parametrize(
    "name, args, expected",
    [
        ("exp", (np.float16(1),), F(math.e)),
        ("square", (np.array([12, -3], dtype=np.int8),), i64(144, 9)),
        ("square", (np.array([70000], dtype=np.uint32),), i64(4_900_000_000)),
        ("sign", (np.array([True, False]),), i64(1, 0)),
        ("cbrt", (np.array([8, 27, 5.5], dtype=np.float32),), cube_roots(8, 27, 5.5)),
        ("round", (np.int32(1234), -2), I(1200)),
        ("fix", (np.array([2.567], dtype=np.float32), 2), f64(2.56)),
        ("clip", (np.array([300], dtype=np.int16), 0, 1000), f64(300.0)),
        ("cast_float", (np.int8(5),), I(5)),
        # uint64 and float64 are 64 bits already; booleans stay booleans in the cast
        ("sign", (np.uint64(5),), np.uint64(1)),
        ("cast_float", (True,), np.True_),
        ("cast_float", (np.array([True, False]),), np.array([True, False])),
    ],
)
def test_narrow_numbers_widen_before_the_operation(name, args, expected):
    assert same(func(name)(*args), expected)


DAY = np.timedelta64(1, "D")
NEW_YEAR = np.datetime64("2020-01-01")


@pytest.mark.parametrize("value", [DAY, NEW_YEAR, np.timedelta64("NaT", "D")], ids=repr)
@pytest.mark.parametrize(
    "name, more",
    [("round", ()), ("floor", (2,)), ("ceil", ()), ("fix", (1,)), ("rint", ()), ("abs", ()),
     ("sign", ()), ("exp", ()), ("log", ()), ("sqrt", ()), ("cbrt", ()), ("square", ()),
     ("power", (2,)), ("clip", (0, 1)), ("cast_float", ())],
)
def test_dates_and_time_spans_are_invalid_entries(value, name, more):
    assert func(name)(value, *more) is None


@pytest.mark.parametrize(
    "formula, args, expected",
    [
        ("round(x)", {"x": DAY}, None),
        ("cast_float(x, 0.0) + abs(y)", {"x": DAY, "y": -2}, 2.0),
        ("clip(x, 0, 1)", {"x": NEW_YEAR}, None),
        ("abs(x)", {"x": np.array([1, 2], dtype="m8[D]")}, [None, None]),
        ("floor(x, 1)", {"x": np.array(["2020-01-01"], dtype="M8[D]")}, [None]),
    ],
)
def test_dates_and_time_spans_never_make_a_math_function_raise(formula, args, expected):
    assert Expression().solve(formula, args) == expected


def test_drop_nan_of_a_time_span_is_empty():
    assert same(m.func_drop_nan(DAY), EMPTY)
    assert same(m.func_drop_nan(np.array([1], dtype="m8[s]")), EMPTY)


# === precisions beyond 400 places, either way ========================================
# The arithmetic gives past 400 places what it gives at 400 (10**400 leaves every
# double's range, 10**-400 is below it): beyond that the precision is 400.


def outcome(call):
    try:
        return ("ok", call())
    except Exception as error:  # noqa: BLE001 - the kind and text are compared
        return (type(error), str(error))


def same_outcome(a, b):
    return a[0] == b[0] and (same(a[1], b[1]) if a[0] == "ok" else a[1] == b[1])


@pytest.mark.parametrize("name", ["round", "floor", "ceil", "fix", "round_down", "round_up"])
@pytest.mark.parametrize("value", [2.567, -5.5, 7, NAN, None, f64(0.1, INF), obj(1.5, None)], ids=repr)
@pytest.mark.parametrize("beyond, bound", [(401, 400), (10**30, 400), (-401, -400), (-(2**70), -400)])
def test_precisions_beyond_the_bound_give_what_the_bound_gives(name, value, beyond, bound, deprecations):
    assert same_outcome(outcome(lambda: func(name)(value, beyond)), outcome(lambda: func(name)(value, bound)))


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: m.func_round_down(2.567, 401), ("ok", 2.567)),
        (lambda: m.func_round_up(2.567, -401), ("ok", NAN)),
        (lambda: m.func_round_up(2.567, obj(2**70)), (OverflowError, "int too large to convert to float")),
        (lambda: m.func_round_down(5, obj(-(2**70))), (ZeroDivisionError, "float division by zero")),
        (lambda: m.func_round(5, 10**30), ("ok", I(5))),
        (lambda: m.func_floor(-5.5, -(10**30)), ("ok", None)),
    ],
)
def test_precisions_beyond_the_bound(call, expected, deprecations):
    assert same_outcome(outcome(call), expected)


@pytest.mark.parametrize(
    "args, expected",
    [
        ((2.5, 401), ("ok", 2.5)),
        ((-0.0, 1000), ("ok", -0.0)),
        ((1e300, 5000), ("ok", 1e300)),
        ((2.5, 10**12), (ValueError, "Value too large: 1000000000002 elements or characters exceed the limit of 100000000")),
        ((-1.5, 100_000_000), (ValueError, "Value too large: 100000003 elements or characters exceed the limit of 100000000")),
        ((-1e300, 99_999_699), (ValueError, "Value too large: 100000002 elements or characters exceed the limit of 100000000")),
        ((NAN, 10**6), ("ok", NAN)),
        ((INF, 10**12), (ValueError, "precision too big")),  # the host's own limit
    ],
)
def test_to_float_fixed_formats_any_precision_within_the_size_ceiling(args, expected, deprecations):
    result = outcome(lambda: m.func_to_float_fixed(*args))
    assert same_outcome(result, expected)
    assert result[0] != "ok" or type(result[1]) is float


@pytest.mark.parametrize(
    "formula, expected",
    [("to_float_fixed(2.5, 401)", 2.5), ("floor(2.567, -401)", None), ("round_up(2.567, -401)", None)],
)
def test_precisions_beyond_the_bound_through_the_engine(formula, expected, deprecations):
    assert Expression().solve(formula, {}) == expected


# === long float64 vectors: one pass where the values are clean ======================

SPECIALS = np.array([0.0, -0.0, 0.5, -0.5, 2.5, 1e300, -1e300, 5e-324, NAN, INF, -INF])


def long_vector(seed, specials):
    """1,000 and some entries (past every block and vector width), a few of them special."""
    rng = np.random.default_rng(seed)
    x = rng.normal(0, 100, 1037)
    if specials:
        x[rng.integers(0, len(x), 5)] = rng.choice(SPECIALS, 5)
    return x


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("specials", [False, True])
def test_long_vectors_agree_with_numpy_warnings_included(warned, seed, specials):
    x = long_vector(seed, specials)
    before = x.copy()
    for name in ("floor", "ceil", "fix"):
        for n in (0, 2, -3, 10):
            result, warned_by_us = warned(lambda: func(name)(x, n))
            expected, warned_by_numpy = warned(lambda: invalid_to_none(WITH_INTEGER[name](x, n)))
            assert same(result, expected) and warned_by_us == warned_by_numpy, (name, n)
    for lo, hi in ((-50.0, 50.0), (None, 1.5), (-0.0, 0.0), (3.0, -3.0), (0.5, None)):
        cast = np.where(np.isfinite(x), x, NAN)
        assert same(m.func_clip(x, lo, hi), invalid_to_none(np.clip(cast, lo, hi))), (lo, hi)
    invalid = ~np.isfinite(x)
    assert same(m.func_drop_nan(x), x[~invalid])
    cast = m.func_cast_float(x)
    assert same(cast, invalid_to_none(np.where(invalid, NAN, x))) and cast is not x
    assert same(x, before)


@pytest.mark.parametrize("x", [np.arange(5), np.array([True, False]), np.array([])])
def test_integer_boolean_and_empty_casts_are_copies(x):
    for result in (m.func_cast_float(x), m.func_drop_nan(x)):
        assert same(result, x) and result is not x


# === vectors of many slices, in either byte order ===================================
# The vector paths pass over a vector half a million entries at a time, with a poll
# between slices: their results, element types included, are NumPy's across the slices'
# ends, from a vector in either byte order.

OTHER_ORDER = np.dtype(np.float64).newbyteorder()


def sliced_vector(seed, specials, dtype):
    """1,200,000 entries (two slices and some), a tenth of them special when asked."""
    rng = np.random.default_rng(seed)
    x = rng.normal(0, 100, 1_200_000)
    if specials:
        x[rng.integers(0, len(x), len(x) // 10)] = rng.choice(SPECIALS, len(x) // 10)
    return x.astype(dtype)


def same_vector(actual, expected):
    """same() for long vectors: float vectors by their bytes, object vectors by where
    they hold None and the host floats elsewhere."""
    if not (type(actual) is type(expected) is np.ndarray and actual.dtype == expected.dtype
            and actual.shape == expected.shape):
        return False
    if actual.dtype != object:
        return actual.tobytes() == expected.tobytes()
    is_none = np.frompyfunc(lambda v: v is None, 1, 1)
    none = is_none(actual).astype(bool)
    return (np.array_equal(none, is_none(expected).astype(bool))
            and {type(v) for v in actual[~none]} <= {float}
            and actual[~none].astype(np.float64).tobytes()
            == expected[~none].astype(np.float64).tobytes())


def cast_reference(x, default):
    """cast_float as the invalid-entry rule makes it of a float64 vector."""
    invalid = ~np.isfinite(x)
    if not invalid.any():
        return x.copy()
    out = x.astype(object if default is None else np.float64)
    out[invalid] = default
    return out


def return_reference(x, window):
    """Each entry minus the one `window` places earlier (later, for a negative window),
    invalid entries counted as 0.0, 0.0 without a partner or for a difference that is no
    finite number."""
    cast, out, step = np.where(np.isfinite(x), x, 0.0), np.zeros(len(x)), abs(window)
    if window > 0:
        out[step:] = cast[step:] - cast[:-step]
    else:
        out[:-step] = cast[:-step] - cast[step:]
    out[~np.isfinite(out)] = 0.0
    return out


@pytest.mark.parametrize("dtype", ["<f8", ">f8"])
@pytest.mark.parametrize("specials", [False, True])
def test_vectors_of_many_slices_agree_with_numpy(dtype, specials):
    x = sliced_vector(3, specials, dtype)
    before = x.copy()
    finite = np.isfinite(x)
    assert same_vector(m.func_drop_nan(x), cast_reference(x, NAN)[finite])
    for default in (None, 0, -1.5):
        assert same_vector(m.func_cast_float(x, default), cast_reference(x, default)), default
    for name in ("floor", "fix"):
        for n in (0, 2, -3):
            expected = invalid_to_none(WITH_INTEGER[name](x, n))
            assert same_vector(func(name)(x, n), expected), (name, n)
    for n in (0, 2, -3):
        assert same_vector(m.func_round(x, n), invalid_to_none(np.round(x, n))), n
    cast = np.where(finite, x, NAN)
    assert same_vector(m.func_clip(x, -50.0, 50.0), invalid_to_none(np.clip(cast, -50.0, 50.0)))
    assert same_vector(m.func_diff(x), np.diff(np.where(finite, x, 0.0)))
    for window in (3, -700_001):
        assert same_vector(func("return")(x, window), return_reference(x, window)), window
    assert x.tobytes() == before.tobytes() and x.dtype == before.dtype


# NumPy's round keeps a float64 array's own element type at a precision other than 0
# (at 0 it is rint's, in the machine's byte order); the values are the native vector's.
# Through the engine, whose evaluate_expression hands the array back as it is made.
@pytest.mark.parametrize("precision", [-2, 0, 1, 2, 22, 23])
@pytest.mark.parametrize(
    "entries", [[1.25, -2.675, 0.0, -0.0, INF], [1e300, 2.5, -1e300] * 1000],
    ids=["numbers", "beyond the range when scaled"])
def test_round_in_the_other_byte_order_keeps_numpys_element_type(precision, entries):
    x = np.array(entries, dtype=OTHER_ORDER)
    result = evaluate_expression("round(x, p)", {"x": x, "p": precision})
    assert result.dtype == np.round(x, precision).dtype
    native = evaluate_expression("round(x, p)", {"x": x.astype(np.float64), "p": precision})
    assert result.astype(np.float64).tobytes() == native.tobytes()


# Entries an object array of numbers holds, mostly floats and None with texts, ints
# and bools among them.  (No complex numbers: pandas leaves the entries it cannot read
# unwritten in a complex result.)
COERCED_ENTRIES = st.one_of(
    st.floats(), st.none(), st.floats().map(repr), st.integers(-(2**70), 2**70).map(str),
    st.integers(-(2**70), 2**70), st.booleans(), st.sampled_from(["", " 1.5 ", "1e400", "abc"]),
)


@settings(max_examples=300)
@given(entries=st.lists(st.one_of(st.floats(), st.none(), COERCED_ENTRIES), min_size=1, max_size=12))
def test_an_object_array_of_floats_and_more_is_coerced_as_pandas_coerces_it(entries):
    """The numbers the math functions read of an object array: the floats and None
    read by the engine itself, the other entries by pandas, the same element type and
    the same bits as pandas' coercion of the whole array."""
    import pandas as pd

    x = np.empty(len(entries), dtype=object)
    x[:] = entries
    want = pd.to_numeric(x.copy(), errors="coerce")
    got = evaluate_expression("drop_nan(x)", {"x": x})
    expected = evaluate_expression("drop_nan(x)", {"x": want})
    assert got.dtype == expected.dtype
    assert got.tobytes() == expected.tobytes()
