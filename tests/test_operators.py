"""Operators on evaluated values: arithmetic, division rule, signs, comparisons,
membership and boolean logic.

Every table row is (formula, operator node kind, operands..., expected).  The
operands are the values the formula's operand subtrees evaluate to; `apply` is
the one place that evaluates a row.
"""

import math
import operator
import warnings

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from tamblix._native import operators as ops
from tamblix.sdk.engines.expression import interpreter

A = np.array
NAN = float("nan")
INF = float("inf")
LIMIT = 100_000_000
BIG = 99999999999999999999  # twenty nines, beyond 64 bits
UNARY = {"atom_not", "atom_pos", "atom_neg"}

# Invalid operations and overflows warn under NumPy's default settings; the
# tables include such cases on purpose.
pytestmark = [
    pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning"),
    pytest.mark.filterwarnings("ignore:overflow encountered:RuntimeWarning"),
]


def apply(kind, *operands):
    if kind in UNARY:
        return ops.unary(kind, *operands)
    return ops.binary(kind, *operands)


def assert_same(result, expected):
    """Equal value and equal kind: the type of a scalar, the dtype of an array."""
    if isinstance(expected, np.ndarray):
        assert isinstance(result, np.ndarray), repr(result)
        assert result.dtype == expected.dtype, (result, expected)
        assert result.shape == expected.shape, (result, expected)
        for got, want in zip(result.ravel().tolist(), expected.ravel().tolist()):
            assert_same(got, want)
        return
    assert type(result) is type(expected), (result, expected)
    if isinstance(expected, float) and math.isnan(expected):
        assert math.isnan(result)
    else:
        assert result == expected, (result, expected)


def rows(table):
    return pytest.mark.parametrize(
        "kind, operands, expected",
        [pytest.param(row[1], row[2:-1], row[-1], id=row[0]) for row in table],
    )


# ---------------------------------------------------------------- arithmetic

ARITHMETIC = [
    ("2 + 3", "add", 2, 3, 5),
    ("-2 + 3", "add", -2, 3, 1),
    ("2 + -3", "add", 2, -3, -1),
    ("-2 + -3", "add", -2, -3, -5),
    ("0 + 0", "add", 0, 0, 0),
    ("0.0 + 5.5", "add", 0.0, 5.5, 5.5),
    ("1 + a (a=1.2)", "add", 1, 1.2, 2.2),
    ('"Hello" + " World"', "add", "Hello", " World", "Hello World"),
    ('"Hello" + a (a="World")', "add", "Hello", "World", "HelloWorld"),
    ("[1, 2] + [3, 4]", "add", A([1, 2]), A([3, 4]), A([4, 6])),
    ("[1, -2] + [-3, 4]", "add", A([1, -2]), A([-3, 4]), A([-2, 2])),
    ("[1, 2] + 1", "add", A([1, 2]), 1, A([2, 3])),
    ("[-1.1, 0] + a (a=[1.1, -2.2])", "add", A([-1.1, 0]), A([1.1, -2.2]), A([0.0, -2.2])),
    ("True + True", "add", True, True, 2),
    ("(True or False) + 1", "add", True, 1, 2),
    ("twenty nines + 1", "add", BIG, 1, BIG + 1),
    ("[True, False] + [True, True]", "add", A([True, False]), A([True, True]), A([True, True])),
    ("2 - 3", "sub", 2, 3, -1),
    ("-2 - -3", "sub", -2, -3, 1),
    ("5 - 0", "sub", 5, 0, 5),
    ("1 - 1", "sub", 1, 1, 0),
    ("[1, -2] - [-3, 4]", "sub", A([1, -2]), A([-3, 4]), A([4, -6])),
    ("[0, 0] - [-3, 4]", "sub", A([0, 0]), A([-3, 4]), A([3, -4])),
    ("inf - inf", "sub", INF, INF, NAN),
    ("2 * 3", "mul", 2, 3, 6),
    ("-2 * -3", "mul", -2, -3, 6),
    ("0 * 5", "mul", 0, 5, 0),
    ("[1, 2] * [3, 4]", "mul", A([1, 2]), A([3, 4]), A([3, 8])),
    ("[True, False] * [True, True]", "mul", A([True, False]), A([True, True]), A([True, False])),
    ('"ab" * 3', "mul", "ab", 3, "ababab"),
    ('3 * "ab"', "mul", 3, "ab", "ababab"),
    ('"ab" * True', "mul", "ab", True, "ab"),
    ('"ab" * -2', "mul", "ab", -2, ""),
    ("twenty nines * twenty nines", "mul", BIG, BIG, BIG * BIG),
    ("1e308 * 10", "mul", 1e308, 10, INF),
    ("int64 array + 1 wraps", "add", A([2**63 - 1]), 1, A([-(2**63)])),
]


@rows(ARITHMETIC)
def test_arithmetic(kind, operands, expected):
    assert_same(apply(kind, *operands), expected)


@pytest.mark.parametrize(
    "formula, kind, left, right, expected",
    [
        ("1.2 + 3.5", "add", 1.2, 3.5, 4.7),
        ("-1.2 + 3.5", "add", -1.2, 3.5, 2.3),
        ("1.2 - -3.5", "sub", 1.2, -3.5, 4.7),
        ("-1.2 - -3.5", "sub", -1.2, -3.5, 2.3),
        ("1.2 * 3.5", "mul", 1.2, 3.5, 4.2),
    ],
)
def test_float_arithmetic_to_seven_places(formula, kind, left, right, expected):
    assert apply(kind, left, right) == pytest.approx(expected, abs=1e-7)


def test_scalar_broadcasts_over_float_array():
    result = apply("add", 1, A([1.1, -2.2, -3.3]))
    np.testing.assert_allclose(result, [2.1, -1.2, -2.3], atol=1e-7)


def test_float_result_is_the_double_as_computed():
    assert apply("add", 0.1, 0.2) != 0.3


def test_arithmetic_leaves_operands_unchanged():
    left, right = A([1, 2]), A([3, 4])
    apply("add", left, right)
    apply("mul", left, right)
    assert left.tolist() == [1, 2] and right.tolist() == [3, 4]


ARITHMETIC_ERRORS = [
    ('"a" - "b"', "sub", "a", "b", TypeError),
    ('"a" + 1', "add", "a", 1, TypeError),
    ('1 + "a"', "add", 1, "a", TypeError),
    ('"a" * 1.5', "mul", "a", 1.5, TypeError),
    ("None + 1", "add", None, 1, TypeError),
    ("1 * None", "mul", 1, None, TypeError),
    ("[1, 2] + [1, 2, 3]", "add", A([1, 2]), A([1, 2, 3]), ValueError),
    ("[True] - [False]", "sub", A([True]), A([False]), TypeError),
    ("[1, None] + 1", "add", A([1, None]), 1, TypeError),
]


@rows(ARITHMETIC_ERRORS)
def test_arithmetic_errors(kind, operands, expected):
    with pytest.raises(expected):
        apply(kind, *operands)


def test_broadcast_error_text_is_numpys():
    with pytest.raises(ValueError, match="operands could not be broadcast together with shapes"):
        apply("add", A([1, 2]), A([1, 2, 3]))


# ------------------------------------------------------------ the size limit

TOO_LARGE = [
    ('"x" * 100000001', "mul", "x", LIMIT + 1, LIMIT + 1),
    ('100000001 * "x"', "mul", LIMIT + 1, "x", LIMIT + 1),
    ('"ab" * 60000000', "mul", "ab", 60_000_000, 120_000_000),
    ('"ab" * int64(60000000)', "mul", "ab", np.int64(60_000_000), 120_000_000),
    ("str_ times integer", "mul", np.str_("ab"), 60_000_000, 120_000_000),
    ("list times integer", "mul", [1, 2], 60_000_000, 120_000_000),
    ("object text array times integer", "mul", A(["ab", 1], dtype=object), 60_000_000, 120_000_000),
    ("integer times object text array", "mul", 60_000_000, A([1, "ab"], dtype=object), 120_000_000),
    ("text times integer array", "mul", "ab", A([1, 60_000_000], dtype=object), 120_000_000),
    (
        "variable-width text array times integer",
        "mul",
        A(["ab"], dtype=np.dtypes.StringDType()),
        60_000_000,
        120_000_000,
    ),
    ("joined texts", "add", "x" * 60_000_000, "y" * 60_000_000, 120_000_000),
    ("broadcast column and row", "add", np.zeros((20_000, 1)), np.zeros(10_000), 200_000_000),
    ("broadcast comparison", "comparison_less_than", np.zeros((20_000, 1)), np.zeros(10_000), 200_000_000),
    ("broadcast logic", "logical_and", np.zeros((20_000, 1)), np.zeros(10_000), 200_000_000),
]


@rows(TOO_LARGE)
def test_values_over_the_size_limit_raise_before_building(kind, operands, expected):
    message = f"Value too large: {expected} elements or characters exceed the limit of {LIMIT}"
    with pytest.raises(ValueError, match=f"^{message}$"):
        apply(kind, *operands)


def test_repetition_beyond_64_bits_names_a_size_over_the_limit():
    with pytest.raises(ValueError, match="exceed the limit of 100000000"):
        apply("mul", "x", 10**30)


def test_repetition_up_to_the_limit_keeps_host_semantics():
    result = apply("mul", "ab", LIMIT // 2)
    assert type(result) is str and len(result) == LIMIT
    del result
    assert_same(apply("mul", A(["ab", 3], dtype=object), 2), A(["abab", 6], dtype=object))


@pytest.mark.parametrize(
    "left, right, error",
    [
        ("", 10**30, OverflowError),  # nothing to build: the host's own error
        (A(["ab"]), 3, TypeError),  # NumPy refuses to repeat fixed-width text
        ("ab", np.bool_(True), TypeError),
        (np.str_("ab"), np.int64(60_000_000), TypeError),  # NumPy repeats no scalar text
    ],
)
def test_repetitions_that_build_nothing_keep_host_errors(left, right, error):
    with pytest.raises(error):
        apply("mul", left, right)


# ------------------------------------------------------------------ division

DIVISION = [
    ("6 / 3", "div", 6, 3, 2.0),
    ("-6 / 3", "div", -6, 3, -2.0),
    ("6 / -3", "div", 6, -3, -2.0),
    ("-6 / -3", "div", -6, -3, 2.0),
    ("5 / 0", "div", 5, 0, 0.0),
    ("0 / 5", "div", 0, 5, 0.0),
    ("0 / 0", "div", 0, 0, 0.0),
    ("5 / 2", "div", 5, 2, 2.5),
    ("1.2 / 3.4", "div", 1.2, 3.4, 0.35294117647058826),
    ("True / 2", "div", True, 2, 0.5),
    ("True / False", "div", True, False, 0.0),
    ("NaN / 2", "div", NAN, 2, 0.0),
    ("inf / 2", "div", INF, 2, 0.0),
    ("1e308 / 1e-10", "div", 1e308, 1e-10, 0.0),
    ("twenty nines / 3", "div", BIG, 3, 3.3333333333333332e19),
    ("int64(7) / 2", "div", np.int64(7), 2, 3.5),
    ("object array / 2", "div", A([BIG, 3]), 2, A([BIG / 2, 1.5], dtype=object)),
    ("object array // 2", "floor_div", A([BIG, 3]), 2, A([BIG // 2, 1], dtype=object)),
    ("[1.0, 2.0, 0.0] / [3.0, 0.0, 4.0]", "div", A([1.0, 2.0, 0.0]), A([3.0, 0.0, 4.0]), A([1 / 3, 0.0, 0.0])),
    ("[1, 2] / 0", "div", A([1, 2]), 0, A([0.0, 0.0])),
    ("[NaN, inf, 1.0] / 1", "div", A([NAN, INF, 1.0]), 1, A([0.0, 0.0, 1.0])),
    ("float32 array / 0", "div", A([1, 0], dtype=np.float32), 0, A([0, 0], dtype=np.float32)),
    ("[] / 2", "div", A([]), 2, A([])),
    ("6 // 3", "floor_div", 6, 3, 2.0),
    ("-6 // 3", "floor_div", -6, 3, -2.0),
    ("-6 // -3", "floor_div", -6, -3, 2.0),
    ("5 // 0", "floor_div", 5, 0, 0.0),
    ("0 // 0", "floor_div", 0, 0, 0.0),
    ("1.2 // 3.4", "floor_div", 1.2, 3.4, 0.0),
    ("7 // 2", "floor_div", 7, 2, 3.0),
    ("-7 // 2", "floor_div", -7, 2, -4.0),
    ("7 // -2", "floor_div", 7, -2, -4.0),
    ("-7 // -2", "floor_div", -7, -2, 3.0),
    ("5.5 // 0.0", "floor_div", 5.5, 0.0, 0.0),
    ("[1.0, 2.0, 0.0] // [3.0, 0.0, 4.0]", "floor_div", A([1.0, 2.0, 0.0]), A([3.0, 0.0, 4.0]), A([0.0, 0.0, 0.0])),
    ("[1, 2] // 0", "floor_div", A([1, 2]), 0, A([0, 0])),
    ("[7, -7] // 2.0", "floor_div", A([7, -7]), 2.0, A([3.0, -4.0])),
    ("6 % 3", "mod", 6, 3, 0.0),
    ("-6 % 3", "mod", -6, 3, 0.0),
    ("-6 % -3", "mod", -6, -3, 0.0),
    ("5 % 0", "mod", 5, 0, 0.0),
    ("0 % 5", "mod", 0, 5, 0.0),
    ("0 % 0", "mod", 0, 0, 0.0),
    ("5 % 2", "mod", 5, 2, 1.0),
    ("1.2 % 3.4", "mod", 1.2, 3.4, 1.2),
    ("7 % 3", "mod", 7, 3, 1.0),
    ("-7 % 3", "mod", -7, 3, 2.0),
    ("7 % -3", "mod", 7, -3, -2.0),
    ("-7 % -3", "mod", -7, -3, -1.0),
    ("-7 % 2", "mod", -7, 2, 1.0),
    ("7 % -2", "mod", 7, -2, -1.0),
    ("[1.0, 2.0, 0.0] % [3.0, 0.0, 4.0]", "mod", A([1.0, 2.0, 0.0]), A([3.0, 0.0, 4.0]), A([1.0, 0.0, 0.0])),
    ("[1, 2] % 0", "mod", A([1, 2]), 0, A([0, 0])),
    ("[True, False] % [True, True]", "mod", A([True, False]), A([True, True]), A([0, 0], dtype=np.int8)),
]


@rows(DIVISION)
def test_division(kind, operands, expected):
    assert_same(apply(kind, *operands), expected)


def test_division_corrects_its_own_array_and_leaves_operands():
    dividend, divisor = A([1.0, NAN, 3.0]), A([0.0, 1.0, 2.0])
    result = apply("div", dividend, divisor)
    assert result.tolist() == [0.0, 0.0, 1.5]
    assert math.isnan(dividend[1]) and dividend[0] == 1.0 and divisor.tolist() == [0.0, 1.0, 2.0]


def test_non_contiguous_float_result_is_corrected():
    dividend = np.asfortranarray(A([[1.0, 2.0], [3.0, 4.0]]))
    divisor = np.asfortranarray(A([[0.0, 1.0], [2.0, 0.0]]))
    assert apply("div", dividend, divisor).tolist() == [[0.0, 2.0], [1.5, 0.0]]


DIVISION_ERRORS = [
    ('"a" / 2', "div", "a", 2, TypeError),
    ('"a" // 2', "floor_div", "a", 2, TypeError),
    ('"a %s" % 2', "mod", "a %s", 2, TypeError),
    ('["a"] / 2', "div", A(["a"]), 2, TypeError),
    ("None / 2", "div", None, 2, TypeError),
    ("[1, None] / 2", "div", A([1, None]), 2, TypeError),
    ("[1, 2] / [1, 2, 3]", "div", A([1, 2]), A([1, 2, 3]), ValueError),
    ("object array / 0", "div", A([BIG, 1]), 0, ZeroDivisionError),
    ("object array // 0", "floor_div", A([BIG, 1]), 0, ZeroDivisionError),
    ("object array % 0", "mod", A([BIG, 1]), 0, ZeroDivisionError),
]


@rows(DIVISION_ERRORS)
def test_division_errors(kind, operands, expected):
    with pytest.raises(expected):
        apply(kind, *operands)
    assert np.geterr()["divide"] == "warn"


@pytest.mark.parametrize("kind", ["div", "floor_div", "mod"])
def test_zero_divisor_neither_warns_nor_raises(kind):
    with np.errstate(all="raise"), warnings.catch_warnings():
        warnings.simplefilter("error")
        assert apply(kind, 5, 0) == 0.0
        assert apply(kind, A([5, 1]), 0).tolist() == [0, 0]
        if kind != "mod":  # a float remainder by zero is an invalid operation
            assert apply(kind, A([5.0, -1.0]), 0.0).tolist() == [0.0, 0.0]


def test_other_conditions_keep_the_callers_settings():
    with pytest.warns(RuntimeWarning, match="invalid value"):
        assert apply("div", 0.0, 0.0) == 0.0
    with np.errstate(invalid="raise"):
        with pytest.raises(FloatingPointError):
            apply("div", A([0.0]), 0.0)
        assert np.geterr()["invalid"] == "raise" and np.geterr()["divide"] == "warn"
    with np.errstate(over="raise"), pytest.raises(FloatingPointError):
        apply("div", 1e308, 1e-10)
    assert np.geterr() == {"divide": "warn", "over": "warn", "under": "ignore", "invalid": "warn"}


@pytest.mark.parametrize(
    "div_func, left, right, expected",
    [
        (np.true_divide, 1, 0, 0.0),
        (np.floor_divide, A([7, -7]), 2, A([3, -4])),
        (lambda l, r: l - r, INF, 1.0, 0.0),
        (lambda l, r: np.array([l, r]), NAN, 2.0, A([0.0, 2.0])),
        (operator.truediv, 3, 2, 1.5),
    ],
)
def test_division_rule_around_any_division_function(div_func, left, right, expected):
    assert_same(ops.fix_div_by_zero(div_func, left, right), expected)


def test_division_rule_calls_once_and_passes_errors_through():
    calls = []

    def failing(left, right):
        calls.append((left, right, np.geterr()["divide"]))
        raise ZeroDivisionError("inner")

    with pytest.raises(ZeroDivisionError, match="inner"):
        ops.fix_div_by_zero(failing, 1, 2)
    assert calls == [(1, 2, "ignore")] and np.geterr()["divide"] == "warn"
    with pytest.raises(TypeError):
        ops.fix_div_by_zero(lambda l, r: "text", 1, 2)


# --------------------------------------------------------------------- signs

SIGNS = [
    ("-5", "atom_neg", 5, -5),
    ("-0", "atom_neg", 0, 0),
    ("-(-5)", "atom_neg", -5, 5),
    ("-1.23", "atom_neg", 1.23, -1.23),
    ("-True", "atom_neg", True, -1),
    ("-False", "atom_neg", False, 0),
    ("-(not 3)", "atom_neg", False, 0),
    ("-twenty nines", "atom_neg", BIG, -BIG),
    ("-inf", "atom_neg", INF, -INF),
    ("-int64(3)", "atom_neg", np.int64(3), np.int64(-3)),
    ("-[1, -2, 3, -4, 0]", "atom_neg", A([1, -2, 3, -4, 0]), A([-1, 2, -3, 4, 0])),
    ("-[1.5]", "atom_neg", A([1.5]), A([-1.5])),
    ("-[1, None-free object]", "atom_neg", A([1, True], dtype=object), A([-1, -1], dtype=object)),
    ("+5", "atom_pos", 5, 5),
    ("+(-1)", "atom_pos", -1, -1),
    ("+1.23", "atom_pos", 1.23, 1.23),
    ("+True", "atom_pos", True, 1),
    ("+[1, -2, 3, -4, 0]", "atom_pos", A([1, -2, 3, -4, 0]), A([1, -2, 3, -4, 0])),
    ("+float64(2)", "atom_pos", np.float64(2), np.float64(2)),
]


@rows(SIGNS)
def test_signs(kind, operands, expected):
    assert_same(apply(kind, *operands), expected)


def test_negative_zero_keeps_its_sign():
    assert math.copysign(1.0, apply("atom_neg", 0.0)) == -1.0


def test_sign_makes_a_new_array():
    operand = A([1, 2])
    for kind in ("atom_neg", "atom_pos"):
        result = apply(kind, operand)
        assert result is not operand
    assert operand.tolist() == [1, 2]
    assert apply("add", apply("atom_neg", operand), operand).tolist() == [0, 0]


@pytest.mark.parametrize(
    "kind, operand",
    [
        ("atom_neg", "abc"),
        ("atom_pos", "abc"),
        ("atom_neg", None),
        ("atom_pos", None),
        ("atom_neg", A([True, False])),
        ("atom_neg", A(["a"])),
        ("atom_neg", A([1, None])),
        ("atom_neg", [1, 2]),
    ],
)
def test_sign_errors(kind, operand):
    with pytest.raises(TypeError):
        apply(kind, operand)


# --------------------------------------------------------------- comparisons

EQ, NE, LT, LE, GT, GE = (
    "comparison_equal",
    "comparison_not_equal",
    "comparison_less_than",
    "comparison_less_equal",
    "comparison_greater_than",
    "comparison_greater_equal",
)
ARR = A([1, 2, 3, 4])

COMPARISONS = [
    ("1 < 2", LT, 1, 2, True),
    ("1 > 2", GT, 1, 2, False),
    ("1 == 2", EQ, 1, 2, False),
    ("1 <= 2", LE, 1, 2, True),
    ("1 >= 2", GE, 1, 2, False),
    ("1 != 2", NE, 1, 2, True),
    ("3 < 3", LT, 3, 3, False),
    ("3 <= 3", LE, 3, 3, True),
    ("3 > 3", GT, 3, 3, False),
    ("3 >= 3", GE, 3, 3, True),
    ("3 == 3", EQ, 3, 3, True),
    ("3 != 3", NE, 3, 3, False),
    ('"test" == "test"', EQ, "test", "test", True),
    ('"test" == "Test"', EQ, "test", "Test", False),
    ('"test" != "Test"', NE, "test", "Test", True),
    ('"Test" < "test"', LT, "Test", "test", True),
    ('"ab" < "abc"', LT, "ab", "abc", True),
    ('"a" == 1', EQ, "a", 1, False),
    ('"a" != 1', NE, "a", 1, True),
    ('"1" == 1', EQ, "1", 1, False),
    ("None == None", EQ, None, None, True),
    ("None == 0", EQ, None, 0, False),
    ("None != 0", NE, None, 0, True),
    ("True == 1", EQ, True, 1, True),
    ("False < 1", LT, False, 1, True),
    ("1 == 1.0", EQ, 1, 1.0, True),
    ("1 < True", LT, 1, True, False),
    ("NaN == NaN", EQ, NAN, NAN, False),
    ("NaN != NaN", NE, NAN, NAN, True),
    ("NaN < 1", LT, NAN, 1, False),
    ("2 == 2 == 2 (2 == True)", EQ, 2, True, False),
    ("3 > 2 > 1 (3 > True)", GT, 3, True, True),
    ("int64(3) > 2", GT, np.int64(3), 2, np.True_),
    ("[1, 2, 3, 4] < [2, 2, 2, 2]", LT, ARR, A([2, 2, 2, 2]), A([True, False, False, False])),
    ("[1, 2, 3, 4] <= [2, 2, 2, 2]", LE, ARR, A([2, 2, 2, 2]), A([True, True, False, False])),
    ("[1, 2, 3, 4] > [2, 2, 2, 2]", GT, ARR, A([2, 2, 2, 2]), A([False, False, True, True])),
    ("[1, 2, 3, 4] >= [2, 2, 2, 2]", GE, ARR, A([2, 2, 2, 2]), A([False, True, True, True])),
    ("[1, 2, 3, 4] == [1, 2, 3, 4]", EQ, ARR, A([1, 2, 3, 4]), A([True, True, True, True])),
    ("[1, 2, 3, 4] == [1, 2, 3, 5]", EQ, ARR, A([1, 2, 3, 5]), A([True, True, True, False])),
    ("[1, 2, 3, 4] != [1, 2, 3, 4]", NE, ARR, A([1, 2, 3, 4]), A([False, False, False, False])),
    ("[1, 2, 3, 4] != [1, 2, 3, 5]", NE, ARR, A([1, 2, 3, 5]), A([False, False, False, True])),
    ("[1, 2, 3, 4] < 3", LT, ARR, 3, A([True, True, False, False])),
    ("3 < [1, 2, 3, 4]", LT, 3, ARR, A([False, False, False, True])),
    ("[1, 2, 3, 4] <= 3", LE, ARR, 3, A([True, True, True, False])),
    ("3 <= [1, 2, 3, 4]", LE, 3, ARR, A([False, False, True, True])),
    ("[1, 2, 3, 4] > 3", GT, ARR, 3, A([False, False, False, True])),
    ("3 > [1, 2, 3, 4]", GT, 3, ARR, A([True, True, False, False])),
    ("[1, 2, 3, 4] >= 3", GE, ARR, 3, A([False, False, True, True])),
    ("3 >= [1, 2, 3, 4]", GE, 3, ARR, A([True, True, True, False])),
    ("[1, 2, 3, 4] == 3", EQ, ARR, 3, A([False, False, True, False])),
    ("3 == [1, 2, 3, 4]", EQ, 3, ARR, A([False, False, True, False])),
    ("[1, 2, 3, 4] != 3", NE, ARR, 3, A([True, True, False, True])),
    ("3 != [1, 2, 3, 4]", NE, 3, ARR, A([True, True, False, True])),
    ("[1, 2, 3] == [2]", EQ, A([1, 2, 3]), A([2]), A([False, True, False])),
    (
        'subsegment == "equity"',
        EQ,
        A(["gov", "repo", "credit", "equity", "cash"]),
        "equity",
        A([False, False, False, True, False]),
    ),
    (
        'holder == "bank" (object array with None)',
        EQ,
        A(["state", "state", "manager", None, None]),
        "bank",
        A([False] * 5),
    ),
    (
        'holder != "bank" (object array with None)',
        NE,
        A(["state", "manager", None]),
        "bank",
        A([True] * 3),
    ),
    ('["a", "b"] == 1', EQ, A(["a", "b"]), 1, A([False, False])),
    ('["a", "b"] != 1', NE, A(["a", "b"]), 1, A([True, True])),
]


@rows(COMPARISONS)
def test_comparisons(kind, operands, expected):
    assert_same(apply(kind, *operands), expected)


def test_forty_three_texts_against_a_literal():
    segment = A(["Repurchase"] + ["Ordinary Share"] * 42)
    issuer = A(["XK01"] + ["ZZ99"] * 42)
    mask = apply(EQ, segment, "Repurchase")
    assert mask.tolist() == [True] + [False] * 42
    both = apply("logical_and", mask, apply(EQ, issuer, "XK01"))
    assert both.tolist() == mask.tolist()


def test_comparison_leaves_the_argument_array_unchanged():
    a = A([1, 2, 3])
    result = apply("logical_and", apply(GT, a, 1), apply(LT, a, 3))
    assert_same(result, A([False, True, False]))
    assert a.tolist() == [1, 2, 3]


COMPARISON_ERRORS = [
    ('"a" < 1', LT, "a", 1, TypeError),
    ("None < 1", LT, None, 1, TypeError),
    ("None >= None", GE, None, None, TypeError),
    ("[1, 2, 3] == [1, 2]", EQ, A([1, 2, 3]), A([1, 2]), ValueError),
    ('["a"] < 1', LT, A(["a"]), 1, TypeError),
    ('[1, None] < 1', LT, A([1, None]), 1, TypeError),
]


@rows(COMPARISON_ERRORS)
def test_comparison_errors(kind, operands, expected):
    with pytest.raises(expected):
        apply(kind, *operands)


def test_ordering_error_text_is_the_hosts():
    with pytest.raises(TypeError, match="^'<' not supported between instances of 'str' and 'int'$"):
        apply(LT, "a", 1)
    with pytest.raises(TypeError, match="^'>=' not supported between instances of 'NoneType' and 'int'$"):
        apply(GE, None, 1)


# ---------------------------------------------------------------- membership

IN, NOT_IN = "within_in", "within_not_in"
LIST3 = A([1, 2, 3])
CODES = A(["ABX", "ABY", "ABZ"])
CANDIDATES = A(["AB", "ABX", "ABY"])

MEMBERSHIP = [
    ("2 in [1, 2, 3]", IN, 2, LIST3, True),
    ("4 in [1, 2, 3]", IN, 4, LIST3, False),
    ("4 not in [1, 2, 3]", NOT_IN, 4, LIST3, True),
    ("2 not in [1, 2, 3]", NOT_IN, 2, LIST3, False),
    ('"a" in "cat"', IN, "a", "cat", True),
    ('"b" in "apple"', IN, "b", "apple", False),
    ('"x" not in "text"', NOT_IN, "x", "text", False),
    ('"" in "abc"', IN, "", "abc", True),
    ('"ABY" in ["ABX", "ABY", "ABZ"]', IN, "ABY", CODES, True),
    ('"AB" not in ["ABX", "ABY", "ABZ"]', NOT_IN, "AB", CODES, True),
    ('"ABY" in "MY PLAN ABY Q"', IN, "ABY", "MY PLAN ABY Q", True),
    ('"ABX" not in "MY PLAN ABY Q"', NOT_IN, "ABX", "MY PLAN ABY Q", True),
    ('["AB", "ABX", "ABY"] in [...]', IN, CANDIDATES, CODES, A([False, True, True])),
    ('["AB", "ABX", "ABY"] not in [...]', NOT_IN, CANDIDATES, CODES, A([True, False, False])),
    ('["AB", "ABX", "ABY"] in "MY PLAN ABY Q"', IN, CANDIDATES, "MY PLAN ABY Q", A([True, False, True])),
    ('["AB", "ABX", "ABY"] not in "MY PLAN ABY Q"', NOT_IN, CANDIDATES, "MY PLAN ABY Q", A([False, True, False])),
    ('"plot" in ["plum", "plot", "plank"]', IN, "plot", A(["plum", "plot", "plank"]), True),
    ('["pl", "plum", "plot"] in "a short plot line"', IN, A(["pl", "plum", "plot"]), "a short plot line", A([True, False, True])),
    ('"plum" not in "a short plot line"', NOT_IN, "plum", "a short plot line", True),
    (
        "sec_attribute_instrument_subtype in [...]",
        IN,
        A(["LFT", "Debenture", "FIRF", "FIDC", "Provision", "Cash"]),
        A(["FIDC", "FIDC-NP"]),
        A([False, False, False, True, False, False]),
    ),
    ('"Government Bond" in [...]', IN, "Government Bond", A(["Corporate Bond", "Synthetical Bond", "Bank Note"]), False),
    ("1 in []", IN, 1, A([]), False),
    ("1 not in []", NOT_IN, 1, A([]), True),
    ("[] in [1, 2]", IN, A([]), A([1, 2]), A([], dtype=bool)),
    ("[] not in [1, 2]", NOT_IN, A([]), A([1, 2]), A([], dtype=bool)),
    ("True in [1, 2]", IN, True, A([1, 2]), True),
    ("1.0 in [1, 2]", IN, 1.0, A([1, 2]), True),
    ('"1" in [1, 2]', IN, "1", A([1, 2]), False),
    ('1 in ["1", "2"]', IN, 1, A(["1", "2"]), False),
    ('1 in ["a", 1]', IN, 1, A(["a", 1]), False),
    ('"1" in ["a", 1]', IN, "1", A(["a", 1]), True),
    ("None in [1, None]", IN, None, A([1, None]), True),
    ("None in [1, 2]", IN, None, A([1, 2]), False),
    ("int64(2) in [1.0, 2.0]", IN, np.int64(2), A([1.0, 2.0]), True),
    ("2 in (1, 2) (a plain tuple)", IN, 2, (1, 2), True),
    ('["a", "c"] in a plain list', IN, A(["a", "c"]), ["a", "b"], A([True, False])),
    ("1 + 1 in [2]", IN, 2, A([2]), True),
    ("not 2 in [1]", NOT_IN, 2, A([1]), True),
    ("NaN in [1.0, NaN]", IN, NAN, A([1.0, NAN]), False),
    ("[1.0, NaN] in [1.0, NaN]", IN, A([1.0, NAN]), A([1.0, NAN]), A([True, False])),
]


@rows(MEMBERSHIP)
def test_membership(kind, operands, expected):
    assert_same(apply(kind, *operands), expected)


def test_membership_through_the_module_functions():
    assert interpreter.within_in(2, LIST3) is True
    assert interpreter.within_in("ab", "cabbage") is True
    assert interpreter.within_not_in("zz", "cabbage") is True
    assert_same(interpreter.within_not_in(A([1, 4]), LIST3), A([False, True]))


def test_membership_errors_are_the_hosts():
    with pytest.raises(TypeError, match="^'in <string>' requires string as left operand, not NoneType$"):
        interpreter.within_in(None, "abc")
    with pytest.raises(TypeError, match="^argument of type 'NoneType' is not "):
        interpreter.within_not_in(1, None)


def test_forty_three_subsegments():
    kinds = ["Ordinary Share", "Preferred Share", "Unit", "Subscription Right"]
    subsegment = A(["Repurchase"] + [kinds[i % 4] for i in range(36)] + ["Other"] * 6)
    wanted = A(["Ordinary Share", "Preferred Share", "Bonus Issue", "Subscription Receipt", "Subscription Right", "Unit"])
    assert apply(IN, subsegment, wanted).tolist() == [False] + [True] * 36 + [False] * 6


MEMBERSHIP_ERRORS = [
    ('1 in "abc"', 1, "abc"),
    ('[1, 2] in "abc"', A([1, 2]), "abc"),
    ('None in "abc"', None, "abc"),
    ("1 in 5", 1, 5),
    ("1 in True", 1, True),
    ("1 in None", 1, None),
    ("1 in [[1, 2], [3, 4]]", 1, A([[1, 2], [3, 4]])),
    ("[1, 2] in [[1, 2], [3, 4]]", A([1, 2]), A([[1, 2], [3, 4]])),
    ("[[1, 2], [3, 4]] in [1, 2]", A([[1, 2], [3, 4]]), A([1, 2])),
    ("0-d array on the left", np.array(1), A([1, 2])),
    ("0-d array on the right", 1, np.array(1)),
]


@pytest.mark.parametrize("kind", [IN, NOT_IN])
@pytest.mark.parametrize(
    "left, right", [pytest.param(row[1], row[2], id=row[0]) for row in MEMBERSHIP_ERRORS]
)
def test_membership_errors(kind, left, right):
    with pytest.raises(TypeError):
        apply(kind, left, right)


# ------------------------------------------------------------- boolean logic

OR, AND, NOT = "logical_or", "logical_and", "atom_not"
TFTF, TTFF = A([True, False, True, False]), A([True, True, False, False])

LOGIC = [
    ("True or False", OR, True, False, True),
    ("False or False", OR, False, False, False),
    ("True and False", AND, True, False, False),
    ("True and True", AND, True, True, True),
    ('True or "batata"', OR, True, "batata", True),
    ('False or "batata"', OR, False, "batata", "batata"),
    ('True and "batata"', AND, True, "batata", "batata"),
    ('False and "batata"', AND, False, "batata", False),
    ('0 or "x"', OR, 0, "x", "x"),
    ('"" or 0', OR, "", 0, 0),
    ("None and 1", AND, None, 1, None),
    ("NaN and 1", AND, NAN, 1, 1),
    ("float64(0) or 2", OR, np.float64(0), 2, 2),
    ("[T, F, T, F] or [T, T, F, F]", OR, TFTF, TTFF, A([True, True, True, False])),
    ("[T, F, T, F] and [T, T, F, F]", AND, TFTF, TTFF, A([True, False, False, False])),
    ("[T, F, T, F] or False", OR, TFTF, False, A([True, False, True, False])),
    ("True or [T, F, T, F]", OR, True, TFTF, A([True, True, True, True])),
    ("[T, F, T, F] and False", AND, TFTF, False, A([False, False, False, False])),
    ("True and [T, F, T, F]", AND, True, TFTF, A([True, False, True, False])),
    ("[0, 1, 2] and 1", AND, A([0, 1, 2]), 1, A([False, True, True])),
    ("[0.0, NaN] or 0", OR, A([0.0, NAN]), 0, A([False, True])),
    ("[None, 1] or [2, 0]", OR, A([None, 1]), A([2, 0]), A([2, 1], dtype=object)),
    ("[None, 1] and [2, 0]", AND, A([None, 1]), A([2, 0]), A([None, 0], dtype=object)),
    ("[] or True", OR, A([]), True, A([], dtype=bool)),
    ('[None, 0] or "x"', OR, A([None, 0]), "x", A(["x", "x"], dtype=object)),
    ("not False", NOT, False, True),
    ("not None", NOT, None, True),
    ('not ""', NOT, "", True),
    ('not "FIM"', NOT, "FIM", False),
    ("not 0", NOT, 0, True),
    ("not 5", NOT, 5, False),
    ("not NaN", NOT, NAN, False),
    ("not float64(0)", NOT, np.float64(0), True),
    ("not bool_(True)", NOT, np.True_, False),
    ("not [0, 1, 2]", NOT, A([0, 1, 2]), A([True, False, False])),
    ("not []", NOT, A([]), A([], dtype=bool)),
    (
        'not [False, True, None, "", "FIM", 0, 1, 5]',
        NOT,
        A([False, True, None, "", "FIM", 0, 1, 5]),
        A([True, False, True, True, False, True, False, False], dtype=object),
    ),
]


@rows(LOGIC)
def test_logic(kind, operands, expected):
    assert_same(apply(kind, *operands), expected)


@pytest.mark.parametrize(
    "kind, left, right, chosen",
    [(OR, [1], [2], 0), (OR, [], [2], 1), (AND, [1], [2], 1), (AND, [], [2], 0)],
)
def test_scalar_logic_returns_the_operand_itself(kind, left, right, chosen):
    assert apply(kind, left, right) is (left, right)[chosen]


def test_module_functions_are_bound_with_their_documentation():
    docs = {
        "within_in": "Evaluates a membership test to check if an element is within a collection.",
        "within_not_in": "Evaluates a membership test to check if an element is not within a collection.",
        "logical_or": "Evaluates a logical OR expression.",
        "logical_and": "Evaluates a logical AND expression.",
        "atom_not": "Evaluates a logical NOT operation.",
    }
    for name, doc in docs.items():
        function = getattr(interpreter, name)
        assert function is getattr(ops, name)
        assert doc in function.__doc__
    assert interpreter.logical_or(0, "x") == "x"
    assert interpreter.logical_and(None, 1) is None
    assert interpreter.atom_not("") is True


def test_positions_selected_by_membership_and_comparisons():
    segment = A(["bond", "repo", "fund", "fund", "cash"])
    subsegment = A(["gov", "repo", "credit", "equity", "cash"])
    holder = A(["state", "state", "manager", None, None])
    chain = apply(AND, apply(EQ, holder, "bank"), apply(NE, segment, "stock"))
    assert_same(chain, A([False] * 5))
    chain = apply(AND, apply(EQ, subsegment, "equity"), chain)
    result = apply(OR, apply(IN, segment, A(["bond", "repo"])), chain)
    assert_same(result, A([True, True, False, False, False]))


LOGIC_ERRORS = [
    ("[T, F, T] or [T, F]", OR, A([True, False, True]), A([True, False]), ValueError),
    ('["a", ""] or True', OR, A(["a", ""]), True, TypeError),
    ('not ["a", ""]', NOT, A(["a", ""]), TypeError),
    ('["a", ""] and ["b", "c"]', AND, A(["a", ""]), A(["b", "c"]), TypeError),
    ('[1, 0] or "x"', OR, A([1, 0]), "x", TypeError),
    ('"x" and [True]', AND, "x", A([True]), TypeError),
    ("variable-width text array or True", OR, A(["a"], dtype=np.dtypes.StringDType()), True, TypeError),
    ("not variable-width text array", NOT, A(["a"], dtype=np.dtypes.StringDType()), TypeError),
]


@rows(LOGIC_ERRORS)
def test_logic_errors(kind, operands, expected):
    with pytest.raises(expected):
        apply(kind, *operands)


def test_logic_broadcast_error_text_is_numpys():
    with pytest.raises(ValueError, match="operands could not be broadcast together with shapes"):
        apply(OR, A([True, False, True]), A([True, False]))


def test_unknown_kind_names_are_refused():
    with pytest.raises(KeyError):
        ops.binary("power", 1, 2)
    with pytest.raises(ValueError):
        ops.binary("atom_not", 1, 2)
    with pytest.raises(ValueError):
        ops.unary("add", 1)


# ---------------------------------------------------- property: the reference

def reference_size_check(left, right):
    """Text repeated beyond the limit is refused (NumPy repeats no scalar text)."""
    if isinstance(left, np.generic) and isinstance(right, np.generic):
        return
    for text, count in ((left, right), (right, left)):
        if isinstance(text, str) and isinstance(count, (int, np.integer)):
            if len(text) * max(int(count), 0) > LIMIT:
                raise ValueError("too large")


def reference_division(func, left, right):
    with np.errstate(divide="ignore"):
        result = func(left, right)
    if isinstance(result, np.ndarray):
        result[np.isfinite(result.astype(float)) == False] = 0.0  # noqa: E712
        return result
    return float(result) if np.isfinite(result) else 0.0


def reference_within(negate):
    def within(left, right):
        if isinstance(right, np.ndarray):
            right = set(right)
        if isinstance(left, np.ndarray):
            return np.array([(x in right) != negate for x in left], dtype=bool)
        return (left in right) != negate

    return within


def either_array(left, right):
    return isinstance(left, np.ndarray) or isinstance(right, np.ndarray)


def is_text(value):
    return isinstance(value, (str, bytes))


def text_without_truth(left, right=None):
    """Text inside arrays, or text with an array other than of general objects."""
    for value, other in ((left, right), (right, left)):
        if isinstance(value, np.ndarray) and value.dtype.kind in "UST":
            return True
        if is_text(value) and isinstance(other, np.ndarray) and other.dtype != object:
            return True
    return False


def reference_logic(ufunc, host):
    def logic(left, right):
        if not either_array(left, right):
            return host(left, right)
        if text_without_truth(left, right):
            raise TypeError("no truth value of text elements")
        return ufunc(left, right)

    return logic


def reference_not(value):
    if not isinstance(value, np.ndarray):
        return not value
    if text_without_truth(value):
        raise TypeError("no truth value of text elements")
    return np.logical_not(value)


def reference_mul(left, right):
    reference_size_check(left, right)
    return left * right


REFERENCE = {
    "add": operator.add,
    "sub": operator.sub,
    "mul": reference_mul,
    "div": lambda l, r: reference_division(np.true_divide, l, r),
    "floor_div": lambda l, r: reference_division(np.floor_divide, l, r),
    "mod": lambda l, r: reference_division(np.mod, l, r),
    EQ: operator.eq,
    NE: operator.ne,
    LT: operator.lt,
    LE: operator.le,
    GT: operator.gt,
    GE: operator.ge,
    IN: reference_within(False),
    NOT_IN: reference_within(True),
    OR: reference_logic(np.logical_or, lambda l, r: l or r),
    AND: reference_logic(np.logical_and, lambda l, r: l and r),
    NOT: reference_not,
    "atom_neg": operator.neg,
    "atom_pos": operator.pos,
}

floats = st.floats(allow_nan=True, allow_infinity=True)
texts = st.text(alphabet="ab", max_size=3)
integers = st.integers(-(2**70), 2**70) | st.integers(-5, 5)
numpy_scalars = st.one_of(
    st.integers(-5, 5).map(np.int64), floats.map(np.float64), st.booleans().map(np.bool_), texts.map(np.str_)
)
scalars = st.one_of(integers, floats, st.booleans(), texts, st.none(), numpy_scalars)


def arrays_of(elements):
    return st.lists(elements, min_size=0, max_size=3).map(np.array)


arrays = st.one_of(
    arrays_of(st.integers(-5, 5)),
    arrays_of(st.floats(allow_nan=True, allow_infinity=True)),
    arrays_of(st.booleans()),
    arrays_of(texts),
    st.lists(st.integers(-3, 3), min_size=1, max_size=3).map(lambda v: np.array(v, dtype=object)),
)
values = st.one_of(scalars, arrays)


def outcome(function, *operands):
    """The value (or exception type) and the warning categories of a call."""
    copies = [v.copy() if isinstance(v, np.ndarray) else v for v in operands]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value = function(*copies)
        except Exception as error:  # noqa: BLE001 - the exception type is the outcome
            value = type(error)
    return value, sorted(str(w.category) for w in caught)


def assert_same_outcome(got, want):
    (value, warned), (expected, expected_warned) = got, want
    assert warned == expected_warned
    if isinstance(expected, type) and issubclass(expected, Exception):
        assert value is expected
    elif isinstance(expected, np.ndarray) and expected.dtype == object:
        assert isinstance(value, np.ndarray) and value.dtype == object
        assert_same(value, expected)
    else:
        assert_same(value, expected)


@pytest.mark.parametrize("kind", sorted(set(REFERENCE) - UNARY))
@settings(max_examples=150, deadline=None)
@given(left=values, right=values)
def test_binary_operators_match_the_python_and_numpy_reference(kind, left, right):
    got = outcome(lambda l, r: ops.binary(kind, l, r), left, right)
    assert_same_outcome(got, outcome(REFERENCE[kind], left, right))


@pytest.mark.parametrize("kind", sorted(UNARY))
@settings(max_examples=150, deadline=None)
@given(operand=values)
def test_unary_operators_match_the_python_and_numpy_reference(kind, operand):
    got = outcome(lambda v: ops.unary(kind, v), operand)
    assert_same_outcome(got, outcome(REFERENCE[kind], operand))


@pytest.mark.parametrize("kind", ["div", "floor_div", "mod"])
@settings(max_examples=200, deadline=None)
@given(
    left=st.lists(floats, min_size=0, max_size=6),
    right=st.lists(st.floats(allow_nan=True, allow_infinity=True) | st.just(0.0), min_size=1, max_size=1),
    layout=st.sampled_from(["same", "scalar", "strided"]),
)
def test_float_array_division_matches_the_reference(kind, left, right, layout):
    dividend = np.array(left, dtype=float)
    if layout == "same":
        divisor = np.resize(np.array(right), len(left))
    elif layout == "scalar":
        divisor = right[0]
    else:
        dividend = np.repeat(dividend, 2)[::2]
        divisor = np.resize(np.array(right), len(left))
    got = outcome(lambda l, r: ops.binary(kind, l, r), dividend, divisor)
    assert_same_outcome(got, outcome(REFERENCE[kind], dividend, divisor))


host_numbers = st.one_of(
    st.integers(-(2**63), 2**63 - 1),
    st.integers(-10, 10),
    st.integers(-(2**70), 2**70),
    st.floats(allow_nan=True, allow_infinity=True),
    st.floats(min_value=-1e-300, max_value=1e-300),
    st.sampled_from([0.0, -0.0, 1e308, -1e308, 5e-324, 2.0**-1022]),
)


@pytest.mark.parametrize("error_state", ["default", "raise", "warn"])
@pytest.mark.parametrize("kind", ["div", "floor_div", "mod"])
@settings(max_examples=300, deadline=None)
@given(left=host_numbers, right=host_numbers)
def test_division_of_host_numbers_matches_numpy_bit_for_bit(error_state, kind, left, right):
    settings_ = {} if error_state == "default" else {"all": error_state}
    with np.errstate(**settings_):
        got = outcome(lambda l, r: ops.binary(kind, l, r), left, right)
        want = outcome(REFERENCE[kind], left, right)
    assert_same_outcome(got, want)
    if isinstance(want[0], float):
        assert math.copysign(1.0, got[0]) == math.copysign(1.0, want[0])
