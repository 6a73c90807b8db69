"""Math family over whole arrays: sums and products, extremes, order statistics,
means, dispersion and correlation, differences, moving averages, returns, the
risk conversions and scaling."""

import inspect
import warnings

import numpy as np
import pytest
from hypothesis import assume, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp
from scipy.stats import norm
from test_math_functions import EMPTY, F, I, f64, i64, obj, same, table, text
from test_math_functions import SIGNATURES as ELEMENTWISE_SIGNATURES

from tamblix._native import families
from tamblix.sdk.engines.expression import Expression
from tamblix.sdk.engines.expression.functions import math as m
from tamblix.sdk.engines.expression.functions.base import get_functions, get_names
from tamblix.sdk.engines.expression.interpreter import evaluate_expression

NAN, INF = float("nan"), float("inf")

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")


def func(name):
    return getattr(m, "func_" + name)


def solve(formula, variables=None):
    return Expression().solve(formula, variables or {})


def close(actual, expected, places=7):
    """Equal element types and lengths, entries equal to `places` decimals."""
    if isinstance(expected, np.ndarray):
        return (
            isinstance(actual, np.ndarray)
            and actual.dtype == expected.dtype
            and actual.shape == expected.shape
            and all(close(a, e, places) for a, e in zip(actual.tolist(), expected.tolist()))
        )
    if expected is None:
        return actual is None
    return round(abs(float(actual) - expected), places) == 0


# --- sums and products ------------------------------------------------------------

SUM_ROWS = [
    ("sum", (None,), F(0.0)),
    ("sum", (5,), I(5)),
    ("sum", (-5.567,), F(-5.567)),
    ("sum", ("5.123",), F(5.123)),
    ("sum", ("abc",), F(0.0)),
    ("sum", (EMPTY,), F(0.0)),
    ("sum", (obj(None),), F(0.0)),
    ("sum", (obj(1, None, 3),), F(4.0)),
    ("sum", (f64(2.5, 3.7, 1.8, -4.2),), F(3.8)),
    ("sum", (i64(-1, 0, 1),), I(0)),
    ("sum", (text("1", "2", "3"),), I(6)),
    ("sum", (np.array([True, False, True]),), I(2)),
    ("sum", (np.array([100, 100], dtype=np.int8),), I(200)),
    ("sum", (np.array([0.1, 0.2], dtype=np.float32),), F(np.float64(np.float32(0.1)) + np.float64(np.float32(0.2)))),
    ("sum", (f64(INF, -INF),), None),
    ("sum", (f64(1.0, INF),), F(INF)),
    ("prod", (None,), F(1.0)),
    ("prod", (-5,), I(-5)),
    ("prod", (EMPTY,), F(1.0)),
    ("prod", (obj(1, 2, 3, 4, None),), F(24.0)),
    ("prod", (text("-1", "2", "-3", "4"),), I(24)),
    ("prod", (f64(0.0, INF),), None),
    ("cumsum", (EMPTY,), EMPTY),
    ("cumsum", (obj(None),), f64(0.0)),
    ("cumsum", (5,), i64(5)),
    ("cumsum", (None,), f64(0.0)),
    ("cumsum", (text("1", "-1", "1"),), i64(1, 0, 1)),
    ("cumsum", (obj(0, 1, 2, None),), f64(0.0, 1.0, 3.0, 3.0)),
    ("cumsum", (f64(1.0, INF, -INF, 2.0),), obj(1.0, INF, None, None)),
    ("cumsum", (np.array([True, False, True]),), i64(1, 1, 2)),
    ("cumprod", (EMPTY,), EMPTY),
    ("cumprod", (None,), f64(1.0)),
    ("cumprod", (np.array([5.7]),), f64(5.7)),
    ("cumprod", (obj(1, 2, 3, None),), f64(1.0, 2.0, 6.0, 6.0)),
    ("cumprod", (text("1", "-2", "-1"),), i64(1, -2, 2)),
]

# --- extremes ---------------------------------------------------------------------

EXTREME_ROWS = [
    (name, args, expected)
    for name, results in {
        "max": [F(15.5), I(-5), F(5.5), 10.0, F(1.0), F(INF), F(2.0), F(-INF)],
        "min": [F(5.5), I(-15), F(-5.5), 10.0, F(1.0), F(INF), F(-INF), F(-INF)],
        "absmax": [F(15.5), I(-15), F(5.5), 10.0, F(1.0), F(1.0), F(2.0), F(1.0)],
    }.items()
    for args, expected in zip(
        [
            (f64(5.5, 10.5, 15.5),),
            (i64(-5, -10, -15),),
            (obj(None, "5", "-5", "5.5", "-5.5"),),
            (EMPTY, "10.0"),
            (obj(None), 1),
            ([INF], 1),
            ([-INF, 2.0], 1),
            ([-INF], 1),
        ],
        results,
    )
] + [
    ("max", (f64(NAN, 2.0), 1), F(2.0)),
    ("max", ([INF, 2.0], 1), F(INF)),
    ("min", ([INF, 2.0], 1), F(2.0)),
    ("max", (i64(5, 10, 15),), I(15)),
    ("absmax", (i64(-3, 3),), I(3)),
    ("absmax", ("",), 0.0),
    ("absmax", ("abc", 7), F(7.0)),
    ("max", ("12",), I(12)),
    ("max", (np.array([True, False]),), np.True_),
]

# --- percentiles, quantiles and median ---------------------------------------------

RULES = {"linear": F(10.25), "lower": F(9.5), "higher": F(11.0), "midpoint": F(10.25),
         "nearest": F(11.0)}
ORDER_ROWS = (
    [("percentile", (f64(13, 7, 9.5, 11), 50, r), v) for r, v in RULES.items()]
    + [("quantile", (f64(13, 7, 9.5, 11), 0.5, r), v) for r, v in RULES.items()]
    + [
        ("median", (EMPTY,), 0.0),
        ("median", (obj(None),), F(0.0)),
        ("median", (i64(5, 10, 15),), F(10.0)),
        ("median", (text("-5.5", "-10.5", "-15.5"),), F(-10.5)),
        ("median", (obj(None, 7, -5, 5.5, -5.5),), F(0.0)),
        ("median", (obj(1.0, 2.0, NAN, None),), F(0.5)),
        ("percentile", (EMPTY, "invalid", "unknown"), 0.0),
        ("percentile", (i64(5, 10, 15), "50"), F(10.0)),
        ("percentile", (i64(5, 10, 15), 50, "lower"), I(10)),
        ("quantile", ("12", 0.5), F(12.0)),
        ("quantile", ("abc", 0.5), F(0.0)),
        # booleans: NumPy's answer at the first or last entry, its refusal between
        ("quantile", (np.array([True, False, True]), 1), np.True_),
        ("percentile", (np.array([True, False]), 0), np.False_),
    ]
)

# --- means ------------------------------------------------------------------------

MEAN_ROWS = [
    ("mean", (EMPTY,), 0.0),
    ("mean", ("",), 0.0),
    ("mean", (obj(None),), F(0.0)),
    ("mean", (i64(-5, -10, -15),), F(-10.0)),
    ("mean", (obj(None, 7, -5, 5.5, -5.5),), F(0.4)),
    ("mean", (obj(1.0, 2.0, NAN, None),), F(0.75)),
    ("mean", (f64(1.0, INF),), F(0.5)),
    ("mean", (np.array([True, False]),), F(0.5)),
    ("mean", ("12",), F(12.0)),
    ("average", (EMPTY, i64(1, 2, 3, 4)), 0.0),
    ("average", (f64(5.5, 10.5, 15.5),), F(10.5)),
    ("average", (i64(5, 10, 15), i64(3, 1, 1)), F(8.0)),
    ("average", (f64(-5.5, -10.5, -15.5), i64(3, 1, 1)), F(-8.5)),
    ("average", (f64(1.0, 2.0, 3.0), f64(1.0, 2.0, 3.0)), F(2.3333333333333335)),
    ("average", (obj(None, -10.5, -15.5), obj(3, 1, None)), F(-2.625)),
    ("average", (i64(5, 10, 15), i64(3, 0, -3)), F(10.0)),
    ("average", (obj(6, None, 15), obj(3, None, -3)), F(7.0)),
    ("average", (f64(1.0, 2.0), f64(1.0, INF)), F(1.0)),
    # weights count as summing to zero only when their sum is zero
    ("average", (i64(1, 2, 3), f64(1e-10, 2e-10, 3e-10)), F(2.3333333333333335)),
    ("average", (i64(1, 2, 3), f64(1e-8, 2e-8, 3e-8)), F(2.3333333333333326)),
]

# --- dispersion and correlation ----------------------------------------------------

DISPERSION_ROWS = [
    ("std", (EMPTY,), 0.0),
    ("var", ("",), 0.0),
    ("var", (obj(None),), F(0.0)),
    ("std", ("12",), F(0.0)),
    ("var", (f64(1.0, INF),), F(0.25)),
    ("var", (obj(1.0, 2.0, NAN, None),), F(0.6875)),
    ("correlate", (i64(1, 2, 3), i64(1, 2, 3)), i64(14)),
    ("correlate", (i64(1, 2, 3), i64(1, 2, 3), "full"), i64(3, 8, 14, 8, 3)),
    ("correlate", (i64(1, 2, 3), i64(1, 2, 3), "same"), i64(8, 14, 8)),
    ("correlate", (i64(1, 2), i64(1, 2, 3), "full"), i64(3, 8, 5, 2)),
    ("correlate", (i64(1, 2), i64(1, 2, 3), "same"), i64(8, 5, 2)),
    ("correlate", (i64(1, 2), i64(1, 2, 3)), i64(8, 5)),
    ("correlate", (obj(None, 2, 3), obj(None, 2, 3)), f64(13.0)),
    ("correlate", (obj(1.0, 2.0, NAN, None), obj(1.0, 2.0, NAN, None)), f64(5.0)),
    ("correlate", (f64(INF, 1), i64(1, 1)), f64(1.0)),
]

CLOSE_ROWS = [
    (name, (values,), expected)
    for values in (i64(5, 10, 15), f64(-5.5, -10.5, -15.5), text("-5.5", "-10.5", "-15.5"))
    for name, expected in (("var", 16.6666666667), ("std", 4.08248290464))
] + [
    ("var", (obj(None, 7, -5, 5.5, -5.5),), 26.74),
    ("std", (obj(None, 7, -5, 5.5, -5.5),), 5.171073389539158),
    ("correlate", (f64(1.1, 2.2, 3.3), f64(1.1, 2.2, 3.3)), f64(16.94)),
    ("correlate", (text("-1.1", "-2.2", "-3.3"), f64(-1.1, -2.2, -3.3)), f64(16.94)),
]

# --- differences, moving averages and returns -----------------------------------------

DIFFERENCE_ROWS = [
    ("diff", (EMPTY,), EMPTY),
    ("diff", (obj(None),), EMPTY),
    ("diff", (i64(1),), np.array([], dtype=np.int64)),
    ("diff", (obj(None, None),), f64(0.0)),
    ("diff", (obj(1, None, 3, None),), f64(-1.0, 3.0, -3.0)),
    ("diff", (text("-1", "2", "-3", "4"),), i64(3, -5, 7)),
    ("diff", (obj(1.0, 2.0, 3.0, NAN, None),), f64(1.0, 1.0, -3.0, 0.0)),
    ("diff", (f64(1.0, INF, 3.0),), f64(-1.0, 3.0)),
    ("diff", (np.array([True, False, False]),), np.array([True, False])),
    ("diff", (np.array([-128, 127], dtype=np.int8),), i64(255)),
    ("prod", (np.array([16, 16], dtype=np.uint8),), I(256)),
    ("ma", (i64(1, 2, 3, 4, 5), 2), f64(1.5, 2.5, 3.5, 4.5)),
    ("ma", (obj(None, 2, 3, 4, 5), 2), f64(1.0, 2.5, 3.5, 4.5)),
    ("ma", (i64(1, 2, 3, 4, 5), 5), f64(3.0)),
    ("ma", (i64(1, 2, 3, 4, 5), "2"), f64(1.5, 2.5, 3.5, 4.5)),
    ("ma", (np.array([True, False, True, True]), 2), f64(0.5, 0.5, 1.0)),
    ("ma", (f64(1.0, 2.0), 4), EMPTY),
    ("ma", (f64(1.0, 2.0), 10**30), EMPTY),
    ("ma", (7, 1), f64(7.0)),
    ("return", (EMPTY, 2), EMPTY),
    ("return", (EMPTY, "invalid"), EMPTY),
    ("return", (i64(1, 2, 3, 4, 5), 0), f64(0.0, 0.0, 0.0, 0.0, 0.0)),
    ("return", (i64(1, 2, 3, 4, 5), 2), f64(0.0, 0.0, 2.0, 2.0, 2.0)),
    ("return", (i64(-1, -2, -3, -4, -5), -2), f64(2.0, 2.0, 2.0, 0.0, 0.0)),
    ("return", (obj(None, 2, 3, 4, None), 2), f64(0.0, 0.0, 3.0, 2.0, -3.0)),
    ("return", (obj(None, 2, 3, 4, None), -2), f64(-3.0, -2.0, 3.0, 0.0, 0.0)),
    ("return", (i64(1, 2, 3), 7), f64(0.0, 0.0, 0.0)),
    ("return", (i64(1, 2, 3), -10**30), f64(0.0, 0.0, 0.0)),
    ("return", (f64(1e308, -1e308), 1), f64(0.0, 0.0)),
    ("return", (np.array([True, False]), 1), f64(0.0, -1.0)),
    ("return", ("", 3), EMPTY),
]

# --- risk conversions and scaling ------------------------------------------------------

RISK_ROWS = [
    ("annualize", (10.0,), 70.99295739),
    ("annualize", (-10.0,), -70.99295739),
    ("annualize", (5.0, 1.0), 79.37253933),
    ("annualize", ("5.0", "1.0", 252), 79.37253933),
    ("annualize", (f64(0.0, 10.0, -10.0),), f64(0.0, 70.99295739, -70.99295739)),
    ("annualize", (text("0.0", "5.0", "-5.0"), "1.0"), f64(0.0, 79.37253933, -79.37253933)),
    ("annualize", (obj(0.1, NAN, None), 5.0, 252.0), obj(0.709929573971954, None, None)),
    ("vol_to_var", (0.1,), -0.16448536),
    ("vol_to_var", ("-0.2", "0.99"), 0.46526957),
    ("vol_to_cvar", (0.1,), -0.20627128),
    ("vol_to_cvar", (-0.2, 0.99), 0.53304284),
    ("var_to_vol", (-0.1,), 0.06079568),
    ("var_to_vol", ("0.2", 0.99), -0.08597166),
    ("vol_to_var", (f64(0.0, 0.1, -0.1),), f64(0.0, -0.16448536, 0.16448536)),
    ("vol_to_cvar", (text("0.0", "0.2", "-0.2"), "0.99"), f64(0.0, -0.53304284, 0.53304284)),
    ("var_to_vol", (f64(0.0, 0.2, -0.2), 0.99), f64(0.0, -0.08597166, 0.08597166)),
    ("scale", (obj(None),), f64(1.0)),
    ("scale", (i64(0),), f64(1.0)),
    ("scale", (i64(-5),), f64(-1.0)),
    ("scale", (obj(1, None, -1, None),), f64(1.0, 0.0, -1.0, 0.0)),
    ("scale", (i64(1, 2, 3, 4, 5),), f64(0.0, 0.25, 0.5, 0.75, 1.0)),
    ("scale", (i64(-1, -2, -3, -4, -5),), f64(0.0, -0.25, -0.5, -0.75, -1.0)),
    ("scale", (i64(-2, -1, 3, 4, 5),), f64(-1.0, 0.0, 0.0, 0.5, 1.0)),
    ("scale", (i64(2, 2, 2),), f64(1.0, 1.0, 1.0)),
    ("scale", (text("-2", "-1", "3", "4", "5"), "-2", "2"), f64(-2.0, 0.0, 0.0, 1.0, 2.0)),
    ("scale", (f64(1.0, NAN, 3.0),), f64(1 / 3, 0.0, 1.0)),
    ("scale", (np.array([True, False]),), f64(1.0, 0.0)),
]

NONE_TO_NONE = [(name, (None,), None) for name in
                ("annualize", "vol_to_var", "vol_to_cvar", "var_to_vol")] + [
    (name, (obj(None),), obj(None)) for name in
    ("annualize", "vol_to_var", "vol_to_cvar", "var_to_vol")] + [
    (name, (EMPTY,), EMPTY) for name in
    ("annualize", "vol_to_var", "vol_to_cvar", "var_to_vol")] + [
    ("annualize", (INF,), F(INF))]


@pytest.mark.parametrize(
    "name, args, expected",
    table(SUM_ROWS + EXTREME_ROWS + ORDER_ROWS + MEAN_ROWS + DISPERSION_ROWS
          + DIFFERENCE_ROWS + NONE_TO_NONE),
)
def test_results(name, args, expected):
    assert same(func(name)(*args), expected)


@pytest.mark.parametrize("name, args, expected", table(CLOSE_ROWS + RISK_ROWS))
def test_results_to_seven_places(name, args, expected):
    result = func(name)(*args)
    places = 6 if isinstance(expected, np.ndarray) else 7
    assert close(result, expected, places)


def test_running_forms_in_order_within_one_unit_in_the_last_place():
    for values in (f64(1.1, -2.2, 3.3), text("1.1", "-2.2", "3.3")):
        assert np.allclose(m.func_cumsum(values), [1.1, -1.1, 2.2], rtol=2.3e-16, atol=0)
        assert np.allclose(m.func_cumprod(values), [1.1, -2.42, -7.986], rtol=2.3e-16, atol=0)


def numpys_error(call):
    try:
        call()
    except TypeError as error:
        return str(error)
    raise AssertionError("NumPy answered")


BOOLEAN_SUBTRACT = numpys_error(lambda: np.array([True]) - np.array([False]))

FAILURES = [
    ("sum", (np.ones((2, 2)),), TypeError, None),
    ("max", ([5.5, 10.5], "invalid"), ValueError, "could not convert string to float: 'invalid'"),
    ("absmax", (EMPTY, None), TypeError, None),
    ("min", (5,), TypeError, "object of type 'int' has no len()"),
    ("median", (None,), TypeError, "object of type 'NoneType' has no len()"),
    ("percentile", (f64(13, 7), "invalid"), ValueError, None),
    ("percentile", (f64(13, 7), 50, "invalid"), ValueError, None),
    ("quantile", (f64(13, 7), 50), ValueError, None),
    ("quantile", (f64(13, 7), None), TypeError, None),
    # booleans between the ends, however near an end: NumPy's refusal
    ("quantile", (np.array([True, False]), 0.5), TypeError, BOOLEAN_SUBTRACT),
    ("percentile", (np.array([True, False]), 5e-324), TypeError, BOOLEAN_SUBTRACT),
    ("mean", (np.float64(1.0),), TypeError, "object of type 'numpy.float64' has no len()"),
    ("average", (obj(None, -10.5, -15.5), obj(3, None)), ValueError,
     "Value and weights must have the same length."),
    ("average", ("12", i64(1)), TypeError, None),
    ("std", (True,), TypeError, "object of type 'bool' has no len()"),
    ("correlate", (EMPTY, i64(1)), ValueError, None),
    ("correlate", (5, i64(1, 2)), ValueError, None),
    ("correlate", (i64(1, 2), i64(1, 2), "wide"), ValueError, None),
    ("correlate", (i64(1, 2), i64(1, 2), 1), ValueError, None),
    ("diff", (5,), ValueError, None),
    ("ma", (i64(1, 2), 0), ValueError, None),
    ("ma", (i64(1, 2), -1), ValueError, None),
    ("ma", (EMPTY, 2), ValueError, None),
    ("ma", (i64(1, 2), None), TypeError, None),
    ("ma", (i64(1, 2), INF), OverflowError, None),
    ("return", (obj(None, 2, 3, 4, None), "invalid"), ValueError, None),
    ("return", (5, 1), TypeError, "object of type 'int' has no len()"),
    ("annualize", (1.0, "invalid"), ValueError, None),
    ("annualize", (1.0, 1.0, "invalid"), ValueError, None),
    ("annualize", (1.0, None, "invalid"), TypeError, None),
    ("scale", (i64(1), "invalid", 2), ValueError, None),
    ("scale", (i64(1), -2, "invalid"), ValueError, None),
    ("scale", (np.ones((2, 2)), "invalid"), TypeError, None),
]


@pytest.mark.parametrize(
    "name, args, error, message",
    [pytest.param(*row, id=f"{row[0]}{row[1]!r}"[:80]) for row in FAILURES],
)
def test_failures(name, args, error, message):
    with pytest.raises(error) as caught:
        func(name)(*args)
    if message is not None:
        assert str(caught.value) == message


# --- through the engine -------------------------------------------------------------


@pytest.mark.parametrize(
    "formula, variables, expected",
    [
        ("sum([1])", {}, 1),
        ("sum([10, -5, 2])", {}, 7),
        ("sum([])", {}, 0.0),
        ("sum([1, -2, 3.3])", {}, 2.3),
        ("sum([1, (2 + 3), 4])", {}, 10),
        ("sum(cumsum([1, 2, 3]))", {}, 10),
        ("[sum([1, 2]), sum([3, 4])]", {}, [3, 7]),
        ("sum(x)", {"x": [1.0, float("inf"), float("-inf")]}, None),
        ("cumsum(x)", {"x": [1, None, 2]}, [1.0, 1.0, 3.0]),
        ("max(x, 9)", {"x": [None, None]}, 9.0),
        ("absmax(x)", {"x": [-7, 3]}, -7),
        ("percentile(x, 50, 'lower')", {"x": [13, 7, 9.5, 11], "lower": "lower"}, 9.5),
        ("quantile(b, 1)", {"b": [True, False, True]}, True),
        ("percentile(b, 0)", {"b": [True, False, True]}, False),
        ("mean(drop_nan(x))", {"x": [None, 7, -5, 5.5, -5.5]}, 0.5),
        ("average(x, w)", {"x": [1, 2, 3], "w": [1e-10, 2e-10, 3e-10]}, 2.3333333333333335),
        ("var(drop_nan(x))", {"x": [None, "7", "-5", "5.5", "-5.5"]}, 33.375),
        ("std(drop_nan(x))", {"x": [None]}, 0.0),
        ("correlate(x, x, \"full\")", {"x": [1, 2, 3]}, [3, 8, 14, 8, 3]),
        ("diff(x)", {"x": [-1, 2, -3, 4]}, [3, -5, 7]),
        ("ma(x, 2)", {"x": [1, 2, 3, 4, 5]}, [1.5, 2.5, 3.5, 4.5]),
        ("return(prices, 2) / shift(prices, 1, 0)", {"prices": [2, 8, 6.5, 5]},
         [0.0, 0.0, 0.5625, -0.46153846153846156]),
        ("return('prices', 1) / shift('prices', 1, 0)",
         {"prices": [356.89633442, 359.96727001, 359.29765378, 363.80134261]},
         [0.0, 0.008604559066123839, -0.0018602142077566441, 0.012534701472772827]),
        ("annualize(x)", {"x": [0.1, None]}, [0.709929573971954, None]),
        ("scale(x, -2, 2)", {"x": [-2, -1, 3, 4, 5]}, [-2.0, 0.0, 0.0, 1.0, 2.0]),
    ],
)
def test_formulas(formula, variables, expected):
    result = solve(formula, variables)
    assert result == expected and type(result) is type(expected)


def test_shift_has_a_second_name_in_the_math_module():
    assert "shift" in get_names() and "shift_" in get_names()
    x = np.array([1.5, 2.5, 3.5])
    assert same(get_functions()["shift_"](x, 1, 0.0), get_functions()["shift"](x, 1, 0.0))
    assert solve("shift_(x, -1)", {"x": [1, 2]}) == solve("shift(x, -1)", {"x": [1, 2]})


def test_return_shifts_through_the_math_module_name(monkeypatch):
    calls = []

    def shift(arr, window, fill_value=None):
        calls.append(window)
        out = np.empty(len(arr), dtype=object)
        out[:] = 10
        return out

    monkeypatch.setattr(m, "func_shift_", shift)
    assert same(m.func_return(i64(11, 12), "1"), f64(1.0, 2.0))
    assert calls == [1]


def test_sibling_helpers_are_reached_through_the_math_module(monkeypatch):
    monkeypatch.setattr(m, "float_equals", lambda a, b: True)
    assert same(m.func_average(i64(5, 10, 15), i64(3, 1, 1)), F(10.0))
    monkeypatch.setattr(m, "annualize", lambda v, h, y: v * 0 + h + y)
    assert same(m.func_annualize(1.0, "2", 3), F(5.0))


@pytest.mark.filterwarnings("ignore:Setting the strides:DeprecationWarning")
def test_average_drops_weights_restrided_to_sum_to_zero_after_they_were_summed(monkeypatch):
    # The host's float_equals stands for another thread or a signal handler that
    # restrides the caller's own weights between their sum and NumPy's average.
    weights = i64(0, 3, 1)

    def restriding(total, zero):
        weights.strides = (0,)  # every weight is now the first, 0
        return total == zero

    monkeypatch.setattr(m, "float_equals", restriding)
    result = evaluate_expression("average(x, w)", {"x": f64(5.0, 10.0, 15.0), "w": weights})
    assert same(result, F(10.0))


def test_arguments_are_never_changed():
    values = obj(None, "2", 3.5, NAN, INF)
    weights = obj(1, None, 2, 3, 4)
    before = values.copy(), weights.copy()
    for name in ("sum", "cumsum", "prod", "cumprod", "max", "min", "absmax", "median",
                 "mean", "std", "var", "diff", "scale", "annualize", "vol_to_var"):
        func(name)(values)
    m.func_average(values, weights)
    m.func_correlate(values, weights)
    m.func_ma(values, 2)
    m.func_return(values, 1)
    assert [repr(v) for v in values] == [repr(v) for v in before[0]]
    assert [repr(v) for v in weights] == [repr(v) for v in before[1]]


# --- against NumPy and scipy --------------------------------------------------------

floats_with_nan = hnp.arrays(
    np.float64,
    st.integers(1, 40),
    elements=st.one_of(st.floats(-1e6, 1e6), st.just(NAN)),
)


@settings(max_examples=150, deadline=None)
@given(floats_with_nan)
def test_reductions_agree_with_numpy(x):
    cleaned = np.where(np.isfinite(x), x, 0.0)
    pairs = {
        "sum": np.nansum(x), "prod": np.nanprod(x), "mean": np.mean(cleaned),
        "std": np.std(cleaned), "var": np.var(cleaned), "median": np.median(cleaned),
    }
    for name, expected in pairs.items():
        got = func(name)(x)
        assert (got is None and np.isnan(expected)) or same(got, np.float64(expected)), name
    assume(not np.isnan(x).all())
    assert same(m.func_max(x), np.float64(np.nanmax(x)))
    assert same(m.func_min(x), np.float64(np.nanmin(x)))
    assert same(m.func_cumsum(x), np.nancumsum(x))
    assert same(m.func_percentile(x, 30, "nearest"), np.float64(np.percentile(cleaned, 30,
                                                                              method="nearest")))


@pytest.mark.parametrize("confidence", [0.9, 0.95, 0.975, 0.99])
@pytest.mark.parametrize("vol", [-0.3, 0.05, 0.2])
def test_risk_conversions_agree_with_the_normal_distribution(confidence, vol):
    z = norm.ppf(confidence)
    assert m.func_vol_to_var(vol, confidence) == pytest.approx(-z * vol, rel=1e-9)
    assert m.func_vol_to_cvar(vol, confidence) == pytest.approx(
        -vol * norm.pdf(z) / (1 - confidence), rel=1e-9)
    assert m.func_var_to_vol(vol, confidence) == pytest.approx(-vol / z, rel=1e-9)


# --- the module ----------------------------------------------------------------------

SIGNATURES = {
    "sum": "(value)", "cumsum": "(value)", "prod": "(value)", "cumprod": "(value)",
    "max": "(value, default=0.0)", "min": "(value, default=0.0)",
    "absmax": "(value, default=0.0)",
    "percentile": "(value, percentile, interpolation='linear')",
    "quantile": "(value, quantile, interpolation='linear')", "median": "(value)",
    "average": "(value, weights=None)", "mean": "(value)", "std": "(value)", "var": "(value)",
    "correlate": "(arr_x, arr_y, mode='valid')", "diff": "(value)", "ma": "(arr, window)",
    "return": "(arr, window)", "annualize": "(value, horizon=5.0, year_base=252.0)",
    "vol_to_var": "(value, confidence='0.95')", "vol_to_cvar": "(value, confidence='0.95')",
    "var_to_vol": "(value, confidence='0.95')",
    "scale": "(value, lower_limit=-1.0, upper_limit=1.0)",
}


def test_the_math_family_is_these_functions_and_shift_():
    members = {name[len("func_"):] for name in families.define("math", m.__name__)}
    assert members == set(SIGNATURES) | set(ELEMENTWISE_SIGNATURES)
    assert m.func_shift_ is get_functions()["shift"] is get_functions()["shift_"]


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_functions_are_in_the_table_with_their_parameters(name):
    function = func(name)
    assert get_functions()[name] is function
    assert str(inspect.signature(function)) == SIGNATURES[name]
    assert function.__doc__.splitlines()[0]


# --- native paths against the general one --------------------------------------------


def by_hand_return(x, window):
    """return as its steps read: cast, shift with none, floats, subtract, fix-up."""
    cast = m.func_cast_float(x, default=0.0)
    shifted = np.empty(len(cast), dtype=object)
    n, w = len(cast), int(window)
    shifted[:] = None
    if w >= 0:
        shifted[min(w, n):] = cast[: max(n - w, 0)]
    else:
        shifted[: max(n + w, 0)] = cast[min(-w, n):]
    result = np.subtract(cast, shifted.astype("float"))
    result[np.logical_not(np.isfinite(result))] = 0.0
    return result


special_floats = hnp.arrays(
    np.float64,
    st.integers(1, 30),
    elements=st.one_of(st.floats(allow_nan=True, allow_infinity=True), st.just(1e308)),
)


@settings(max_examples=200, deadline=None)
@given(special_floats, st.integers(-35, 35))
def test_return_and_diff_agree_with_their_steps(x, window):
    assert same(m.func_return(x, window), by_hand_return(x, window))
    assert same(m.func_diff(x), np.diff(m.func_cast_float(x, default=0.0)))


@pytest.mark.parametrize("poison", [None, NAN, INF, -INF, 1e308])
@pytest.mark.parametrize("name", ["mean", "std", "var", "diff"])
def test_long_vectors_agree_with_the_cast_value(name, poison):
    x = np.random.default_rng(1).standard_normal(70_000)
    if poison is not None:
        x[[3, 50_000]] = poison
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = func(name)(x)
    with warnings.catch_warnings(record=True) as expected_warnings:
        warnings.simplefilter("always")
        expected = getattr(np, name)(m.func_cast_float(x, default=0.0))
    assert same(result, expected)
    assert [str(w.message) for w in caught] == [str(w.message) for w in expected_warnings]
