"""Operators through the evaluator: arithmetic, division rule, signs,
comparisons, membership and boolean logic.

Every table row is (formula, variables, expected): the formula is evaluated by
`interpreter.evaluate_expression`, which returns the raw value, so both the
value and its kind (the type of a scalar, the dtype of an array) are checked.
Operands that no literal can write (NaN, NumPy scalars, object arrays, ...)
come in as variables.
"""

import math
import operator
import pickle
import re
import warnings

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from lark import Token, Tree

from child_process import output_of
from flooding_inputs import assert_holds_pace
from one_type_arrays import float_elements, integer_elements, one_type_arrays
from timed_ratio import assert_ratio_within
from tamblix._native import operators as ops
from tamblix.sdk.engines.expression import interpreter
from tamblix.sdk.engines.expression.functions import logic

A = np.array
NAN = float("nan")
INF = float("inf")
LIMIT = 100_000_000
BIG = 99999999999999999999  # twenty nines, beyond 64 bits
SYMBOLS = {
    "add": "+",
    "sub": "-",
    "mul": "*",
    "div": "/",
    "floor_div": "//",
    "mod": "%",
    "comparison_equal": "==",
    "comparison_not_equal": "!=",
    "comparison_less_than": "<",
    "comparison_less_equal": "<=",
    "comparison_greater_than": ">",
    "comparison_greater_equal": ">=",
    "within_in": "in",
    "within_not_in": "not in",
    "logical_or": "or",
    "logical_and": "and",
}
PREFIXES = {"atom_neg": "-", "atom_pos": "+", "atom_not": "not "}
UNARY = set(PREFIXES)

# Invalid operations and overflows warn under NumPy's default settings; the
# tables include such cases on purpose.
pytestmark = [
    pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning"),
    pytest.mark.filterwarnings("ignore:overflow encountered:RuntimeWarning"),
]


def run(formula, variables=None):
    return interpreter.evaluate_expression(formula, {} if variables is None else variables)


def formula_of(kind):
    """The formula applying the operator of a node kind to the variables a (and b)."""
    if kind in PREFIXES:
        return f"{PREFIXES[kind]}a"
    return f"a {SYMBOLS[kind]} b"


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
        "formula, variables, expected",
        [pytest.param(*row, id=row[0][:80]) for row in table],
    )


def numpy_error(operation):
    """The exception that NumPy's own operation raises."""
    try:
        operation()
    except Exception as error:  # noqa: BLE001 - the error is the oracle
        return error
    raise AssertionError("the operation raised nothing")


# Variable-width texts with a missing entry, NaN-like or not.
NAN_TEXTS = A(["bank", NAN, "é"], dtype=np.dtypes.StringDType(na_object=NAN))
NONE_TEXTS = A(["bank", None, "é"], dtype=np.dtypes.StringDType(na_object=None))

# ---------------------------------------------------------------- arithmetic

ARITHMETIC = [
    ("2 + 3", {}, 5),
    ("-2 + 3", {}, 1),
    ("2 + -3", {}, -1),
    ("-2 + -3", {}, -5),
    ("0 + 0", {}, 0),
    ("0.0 + 5.5", {}, 5.5),
    ("1 + a", {"a": 1.2}, 2.2),
    ('"Hello" + " World"', {}, "Hello World"),
    ('"Hello" + a', {"a": "World"}, "HelloWorld"),
    ("[1, 2] + [3, 4]", {}, A([4, 6])),
    ("[1, -2] + [-3, 4]", {}, A([-2, 2])),
    ("[1, 2] + 1", {}, A([2, 3])),
    ("[-1.1, 0] + a", {"a": A([1.1, -2.2])}, A([0.0, -2.2])),
    ("True + True", {}, 2),
    ("(True or False) + 1", {}, 2),
    (f"{BIG} + 1", {}, BIG + 1),
    ("[True, False] + [True, True]", {}, A([True, True])),
    ("2 - 3", {}, -1),
    ("-2 - -3", {}, 1),
    ("5 - 0", {}, 5),
    ("1 - 1", {}, 0),
    ("[1, -2] - [-3, 4]", {}, A([4, -6])),
    ("[0, 0] - [-3, 4]", {}, A([3, -4])),
    ("a - b", {"a": INF, "b": INF}, NAN),  # inf - inf
    ("2 * 3", {}, 6),
    ("-2 * -3", {}, 6),
    ("0 * 5", {}, 0),
    ("[1, 2] * [3, 4]", {}, A([3, 8])),
    ("[True, False] * [True, True]", {}, A([True, False])),
    ('"ab" * 3', {}, "ababab"),
    ('3 * "ab"', {}, "ababab"),
    ('"ab" * True', {}, "ab"),
    ('"ab" * -2', {}, ""),
    (f"{BIG} * {BIG}", {}, BIG * BIG),
    ("1e308 * 10", {}, INF),
    ("a + 1", {"a": A([2**63 - 1])}, A([-(2**63)])),  # int64 array + 1 wraps
    ('a + "!"', {"a": NAN_TEXTS}, NAN_TEXTS + "!"),
    ('"!" + a', {"a": NAN_TEXTS}, "!" + NAN_TEXTS),
    ("a + a", {"a": NAN_TEXTS}, NAN_TEXTS + NAN_TEXTS),
]

@rows(ARITHMETIC)
def test_arithmetic(formula, variables, expected):
    assert_same(run(formula, variables), expected)


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("1.2 + 3.5", 4.7),
        ("-1.2 + 3.5", 2.3),
        ("1.2 + -3.5", -2.3),
        ("-1.2 + -3.5", -4.7),
        ("1.2 - -3.5", 4.7),
        ("-1.2 - -3.5", 2.3),
        ("1.2 * 3.5", 4.2),
    ],
)
def test_float_arithmetic_to_seven_places(formula, expected):
    assert run(formula) == pytest.approx(expected, abs=1e-7)


def test_scalar_broadcasts_over_float_array():
    result = run("a + [1.1, -2.2, -3.3]", {"a": 1})
    np.testing.assert_allclose(result, [2.1, -1.2, -2.3], atol=1e-7)


def test_float_result_is_the_double_as_computed():
    assert run("0.1 + 0.2") != 0.3


def test_arithmetic_leaves_operands_unchanged():
    variables = {"a": A([1, 2]), "b": A([3, 4])}
    run("a + b", variables)
    run("a * b", variables)
    assert variables["a"].tolist() == [1, 2] and variables["b"].tolist() == [3, 4]


ARITHMETIC_ERRORS = [
    ('"a" - "b"', {}, TypeError),
    ('"a" + 1', {}, TypeError),
    ('1 + "a"', {}, TypeError),
    ('"a" * 1.5', {}, TypeError),
    ("None + 1", {}, TypeError),
    ("1 * None", {}, TypeError),
    ("[1, 2] + [1, 2, 3]", {}, ValueError),
    ("[True] - [False]", {}, TypeError),
    ("[1, None] + 1", {}, TypeError),
    ("None * 2", {}, TypeError),
    ("[[1], 2] + [[3], 4]", {}, ValueError),
    ('a + "!"', {"a": NONE_TEXTS}, numpy_error(lambda: NONE_TEXTS + "!")),
    ("a + a", {"a": NONE_TEXTS}, numpy_error(lambda: NONE_TEXTS + NONE_TEXTS)),
]

@rows(ARITHMETIC_ERRORS)
def test_arithmetic_errors(formula, variables, expected):
    """`expected`: the type of the error, or an error whose type and text it has."""
    if isinstance(expected, Exception):
        with pytest.raises(type(expected), match=f"^{re.escape(str(expected))}$"):
            run(formula, variables)
        return
    with pytest.raises(expected):
        run(formula, variables)


def test_broadcast_error_text_is_numpys():
    with pytest.raises(ValueError, match="operands could not be broadcast together with shapes"):
        run("[1, 2] + [1, 2, 3]")


# ------------------------------------------------------------ the size limit

TOO_LARGE = [
    ('"x" * 100000001', {}, LIMIT + 1),
    ('100000001 * "x"', {}, LIMIT + 1),
    ('"ab" * 60000000', {}, 120_000_000),
    ('"ab" * b', {"b": np.int64(60_000_000)}, 120_000_000),  # "ab" * int64(60000000)
    ("a * 60000000", {"a": np.str_("ab")}, 120_000_000),  # str_ times integer
    ("a * 60000000", {"a": [1, 2]}, 120_000_000),  # list times integer
    ("a * 60000000", {"a": A(["ab", 1], dtype=object)}, 120_000_000),  # object text array times integer
    ("60000000 * b", {"b": A([1, "ab"], dtype=object)}, 120_000_000),  # integer times object text array
    ('"ab" * b', {"b": A([1, 60_000_000], dtype=object)}, 120_000_002),  # text times integer array
    ("a * 51000000", {"a": A(["x", "y"], dtype=object)}, 102_000_000),  # every text made counts
    ("a * 60000000", {"a": A(["ab"], dtype=np.dtypes.StringDType())}, 120_000_000),  # variable-width text
    ("a + b", {"a": "x" * 60_000_000, "b": "y" * 60_000_000}, 120_000_000),  # joined texts
    ("a + a", {"a": np.broadcast_to(A(["s" * 50]), (1_500_000,))}, 150_000_000),  # joined text arrays
    ('a + "xyz"', {"a": np.broadcast_to(A(["s" * 48]), (2_000_000,))}, 102_000_000),  # text array and text
    ("a + b", {"a": A(["s" * 1000], dtype=np.dtypes.StringDType()),  # variable-width text
               "b": np.broadcast_to(A(["t"], dtype=np.dtypes.StringDType()), (100_000,))}, 100_100_000),
    ("a + b", {"a": A(["s" * 1000], dtype=object),  # texts joined pair by pair
               "b": np.broadcast_to(A(["t", None], dtype=object)[:1], (100_000,))}, 100_100_000),
    ("a + b", {"a": np.zeros((20_000, 1)), "b": np.zeros(10_000)}, 200_000_000),  # broadcast column and row
    ("a < b", {"a": np.zeros((20_000, 1)), "b": np.zeros(10_000)}, 200_000_000),  # broadcast comparison
    ("a and b", {"a": np.zeros((20_000, 1)), "b": np.zeros(10_000)}, 200_000_000),  # broadcast logic
    ("a / b", {"a": np.zeros((20_000, 1)), "b": np.zeros(10_000)}, 200_000_000),  # broadcast division
    ("a // b", {"a": np.ones(10_000), "b": np.ones((20_000, 1))}, 200_000_000),
    ("a % b", {"a": np.zeros((20_000, 1), dtype=int), "b": np.ones(10_000, dtype=int)}, 200_000_000),
]

@rows(TOO_LARGE)
def test_values_over_the_size_limit_raise_before_building(formula, variables, expected):
    message = f"Value too large: {expected} elements or characters exceed the limit of {LIMIT}"
    with pytest.raises(ValueError, match=f"^{message}$"):
        run(formula, variables)


def test_repetition_beyond_64_bits_names_a_size_over_the_limit():
    with pytest.raises(ValueError, match="exceed the limit of 100000000"):
        run(f'"x" * {10**30}')


def test_repetition_up_to_the_limit_keeps_host_semantics():
    result = run(f'"ab" * {LIMIT // 2}')
    assert type(result) is str and len(result) == LIMIT
    del result
    assert_same(run("a * 2", {"a": A(["ab", 3], dtype=object)}), A(["abab", 6], dtype=object))


@pytest.mark.parametrize(
    "formula, variables, error",
    [
        (f'"" * {10**30}', {}, OverflowError),  # nothing to build: the host's own error
        ('["ab"] * 3', {}, TypeError),  # NumPy refuses to repeat fixed-width text
        ('"ab" * b', {"b": np.bool_(True)}, TypeError),
        ("a * b", {"a": np.str_("ab"), "b": np.int64(60_000_000)}, TypeError),  # no scalar text repeats
    ],
)
def test_repetitions_that_build_nothing_keep_host_errors(formula, variables, error):
    with pytest.raises(error):
        run(formula, variables)


class Recorded:
    """An entry whose `*` answers with its own number and records that it was asked."""

    asked = []

    def __init__(self, number):
        self.number = number

    def __mul__(self, count):
        Recorded.asked.append(self.number)
        return self.number * 10

    __rmul__ = __mul__


# Texts of every width the host keeps (one, two and four bytes a code point), empty ones;
# now and then an entry of another kind (none, a number, a list, NumPy's str, an object
# with a `*` of its own).
HOST_TEXTS = st.text(st.sampled_from(["a", "é", "\u0100", "\U0001f600", "\0"]), max_size=3)
REPEATED_ENTRIES = st.one_of(HOST_TEXTS, st.sampled_from([None, 2, 2.5, [1], np.str_("np")]),
                             st.integers(0, 9).map(Recorded))


@st.composite
def object_texts(draw):
    """Object arrays in every layout: one dimension, reversed, strided, two dimensions in
    C and Fortran order, transposed, reversed along one axis."""
    entries = draw(st.lists(REPEATED_ENTRIES if draw(st.booleans()) else HOST_TEXTS,
                            max_size=6))
    texts = np.empty(len(entries), dtype=object)
    texts[:] = entries
    square = texts[:4].reshape(2, 2) if len(texts) >= 4 else texts.reshape(1, -1)
    return draw(st.sampled_from([
        texts, texts[::-1], np.repeat(texts, 2)[::2], square, np.asfortranarray(square),
        square.T, square[:, ::-1], texts.reshape(-1, 1)[::-1]]))


def repetition_outcome(multiply):
    """The result (element type, shape, strides, entries, which entries are the operand's own
    objects) or the error, and the order in which entries of their own were asked."""
    Recorded.asked = []
    try:
        result = multiply()
        return (result.dtype, result.shape, result.strides, result.tolist(),
                [entry is given for entry, given in zip(result.flat, multiply.__defaults__[0].flat)],
                Recorded.asked)
    except Exception as error:  # noqa: BLE001 - the error is the outcome
        return type(error), str(error), Recorded.asked


@settings(max_examples=400, deadline=None)
@given(object_texts(), st.one_of(st.integers(-3, 3), st.booleans()),
       st.booleans())
def test_object_texts_repeat_as_numpys_multiplication_repeats_them(texts, count, count_first):
    formula = "n * t" if count_first else "t * n"
    got = repetition_outcome(lambda t=texts: run(formula, {"t": t, "n": count}))
    want = repetition_outcome(lambda t=texts: count * t if count_first else t * count)
    assert got == want


def test_object_texts_repeat_past_a_table_of_pieces():
    """Thousands of texts, one shared by many entries (the count of one gives the entry
    itself back) and texts of every width."""
    texts = np.array([chr(0x61 + k % 3) * (k % 5) + "\u0100\U0001f600"[k % 3:] for k in
                      range(5000)] + ["shared"] * 3000, dtype=object)[::-1]
    for count in (0, 1, 3):
        assert repetition_outcome(lambda t=texts: run("t * n", {"t": t, "n": count})) == (
            repetition_outcome(lambda t=texts: t * count))


def test_object_texts_repeated_hold_numpys_pace():
    assert_ratio_within("o = np.array([f't{i}' for i in range(100_000)], dtype=object)",
                        "o * 3", "o * 3", 1.3)


# A variable-width text array (StringDType) repeated a number of times at or below 0 holds
# empty texts, as the host repeats a text; missing values become what NumPy makes of them
# repeated no time.  NumPy's own loop (before 2.5) never ends for an empty text and a
# negative count, and Ctrl-C cannot stop it: the formulas run in a child.
TEXTS = np.dtypes.StringDType()
NAN_MISSING = np.dtypes.StringDType(na_object=NAN)
TEXT_MISSING = np.dtypes.StringDType(na_object="__")
EMPTY_AND_AB = A(["", "ab"], dtype=TEXTS)
A_AND_NONE = A(["a", None], dtype=np.dtypes.StringDType(na_object=None))
REPEATED_TEXTS = [
    ("x * -1", {}, A(["", ""], dtype=TEXTS)),
    ("x * 0", {}, A(["", ""], dtype=TEXTS)),
    ("-1 * x", {}, A(["", ""], dtype=TEXTS)),
    ("x * 2", {}, A(["", "abab"], dtype=TEXTS)),
    ("x * n", {"n": np.int16(-5)}, A(["", ""], dtype=TEXTS)),
    ("x * n", {"n": -(2**80)}, A(["", ""], dtype=TEXTS)),  # beyond 64 bits
    ("x * n", {"n": A([-1, 2])}, A(["", "abab"], dtype=TEXTS)),
    ("n * x", {"n": A([[0], [-3], [2]], dtype=np.int8)}, A([["", ""], ["", ""], ["", "abab"]], dtype=TEXTS)),
    ("x * n", {"n": A([0, 3], dtype=np.uint8)}, A(["", "ababab"], dtype=TEXTS)),
    ("x * n", {"n": np.ma.array([-1, 2], mask=[False, True])},
     np.ma.array(["", "abab"], mask=[False, True], dtype=TEXTS)),  # an array of a subclass
    ("y * n", {"y": A(["a", NAN, ""], dtype=NAN_MISSING), "n": A([-1, -1, -4])},
     A(["", NAN, ""], dtype=NAN_MISSING)),  # a NaN-like missing value stays missing
    ("-2 * y", {"y": A(["ab", "__"], dtype=TEXT_MISSING)}, A(["", ""], dtype=TEXT_MISSING)),
    # NumPy repeats no missing value that is not NaN-like, not even zero times.
    ("y * -1", {"y": A_AND_NONE}, numpy_error(lambda: A_AND_NONE * 0)),
]

REPEATED_TEXTS_CHILD = """
import pickle, sys
from tamblix.sdk.engines.expression.interpreter import evaluate_expression
for formula, variables in pickle.loads(bytes.fromhex(sys.stdin.read())):
    try:
        value = evaluate_expression(formula, variables)
        print(repr(value.dtype), value.tolist(), flush=True)
    except Exception as error:
        print(f"{type(error).__name__}: {error}", flush=True)
"""


def test_variable_width_texts_repeated_at_most_zero_times_are_empty():
    cases = [(formula, {"x": EMPTY_AND_AB, **variables}) for formula, variables, _ in REPEATED_TEXTS]
    got = output_of(REPEATED_TEXTS_CHILD, input=pickle.dumps(cases).hex()).splitlines()
    want = [f"{type(expected).__name__}: {expected}" if isinstance(expected, Exception)
            else f"{expected.dtype!r} {expected.tolist()}" for _, _, expected in REPEATED_TEXTS]
    assert got == want


# ------------------------------------------------------------------ division

DIVISION = [
    ("6 / 3", {}, 2.0),
    ("7 // 3", {}, 2.0),
    ("10 % 3", {}, 1.0),
    ("-6 / 3", {}, -2.0),
    ("6 / -3", {}, -2.0),
    ("-6 / -3", {}, 2.0),
    ("5 / 0", {}, 0.0),
    ("0 / 5", {}, 0.0),
    ("0 / 0", {}, 0.0),
    ("5 / 2", {}, 2.5),
    ("1.2 / 3.4", {}, 0.35294117647058826),
    ("True / 2", {}, 0.5),
    ("True / False", {}, 0.0),
    ("a / 2", {"a": NAN}, 0.0),  # NaN / 2
    ("a / 2", {"a": INF}, 0.0),  # inf / 2
    ("1e308 / 1e-10", {}, 0.0),
    (f"{BIG} / 3", {}, 3.3333333333333332e19),
    ("a / 2", {"a": np.int64(7)}, 3.5),  # int64(7) / 2
    ("a / 2", {"a": A([BIG, 3])}, A([BIG / 2, 1.5], dtype=object)),  # object array / 2
    ("a // 2", {"a": A([BIG, 3])}, A([BIG // 2, 1], dtype=object)),  # object array // 2
    ("[1.0, 2.0, 0.0] / [3.0, 0.0, 4.0]", {}, A([1 / 3, 0.0, 0.0])),
    ("[1, 2] / 0", {}, A([0.0, 0.0])),
    ("a / 1", {"a": A([NAN, INF, 1.0])}, A([0.0, 0.0, 1.0])),  # [NaN, inf, 1.0] / 1
    ("a / 0", {"a": A([1, 0], dtype=np.float32)}, A([0, 0], dtype=np.float32)),  # float32 array / 0
    ("[] / 2", {}, A([])),
    ("6 // 3", {}, 2.0),
    ("-6 // 3", {}, -2.0),
    ("-6 // -3", {}, 2.0),
    ("5 // 0", {}, 0.0),
    ("0 // 0", {}, 0.0),
    ("1.2 // 3.4", {}, 0.0),
    ("7 // 2", {}, 3.0),
    ("-7 // 2", {}, -4.0),
    ("7 // -2", {}, -4.0),
    ("-7 // -2", {}, 3.0),
    ("5.5 // 0.0", {}, 0.0),
    ("[1.0, 2.0, 0.0] // [3.0, 0.0, 4.0]", {}, A([0.0, 0.0, 0.0])),
    ("[1, 2] // 0", {}, A([0, 0])),
    ("[7, -7] // 2.0", {}, A([3.0, -4.0])),
    ("6 % 3", {}, 0.0),
    ("-6 % 3", {}, 0.0),
    ("-6 % -3", {}, 0.0),
    ("5 % 0", {}, 0.0),
    ("0 % 5", {}, 0.0),
    ("0 % 0", {}, 0.0),
    ("5 % 2", {}, 1.0),
    ("1.2 % 3.4", {}, 1.2),
    ("7 % 3", {}, 1.0),
    ("-7 % 3", {}, 2.0),
    ("7 % -3", {}, -2.0),
    ("-7 % -3", {}, -1.0),
    ("-7 % 2", {}, 1.0),
    ("7 % -2", {}, -1.0),
    ("[1.0, 2.0, 0.0] % [3.0, 0.0, 4.0]", {}, A([1.0, 0.0, 0.0])),
    ("[1, 2] % 0", {}, A([0, 0])),
    ("[True, False] % [True, True]", {}, A([0, 0], dtype=np.int8)),
]

@rows(DIVISION)
def test_division(formula, variables, expected):
    assert_same(run(formula, variables), expected)


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("(1 + 1) / 2", 1.0),
        ("(2 * (2 + 2)) / 2", 4.0),
        ("2 + 3 * 4 - 5 / 2", 11.5),
        ("(1 + 2) * (3 + 4) // 2", 10.0),
        ("((1 + 2) * (3 + 4)) // (2 if (1 < 2) else 1)", 10.0),
        ("((1 + 2) * (3 + 4) // 2) % 5", 0.0),
        ("(1 + 2) * ((3 + 4) // 2)", 9.0),
        ("((1 + 2) * (3 + 4) - (5 // 2)) / (2 if (1 < 2 and 2 != 3) else 1)", 9.5),
        ("1 / 0 + 1", 1.0),
    ],
)
def test_division_inside_larger_formulas(formula, expected):
    assert_same(run(formula), expected)


def test_division_corrects_its_own_array_and_leaves_operands():
    variables = {"a": A([1.0, NAN, 3.0]), "b": A([0.0, 1.0, 2.0])}
    assert run("a / b", variables).tolist() == [0.0, 0.0, 1.5]
    dividend, divisor = variables["a"], variables["b"]
    assert math.isnan(dividend[1]) and dividend[0] == 1.0 and divisor.tolist() == [0.0, 1.0, 2.0]


def test_non_contiguous_float_result_is_corrected():
    variables = {
        "a": np.asfortranarray(A([[1.0, 2.0], [3.0, 4.0]])),
        "b": np.asfortranarray(A([[0.0, 1.0], [2.0, 0.0]])),
    }
    assert run("a / b", variables).tolist() == [[0.0, 2.0], [1.5, 0.0]]


DIVISION_ERRORS = [
    ('"a" / 2', {}, TypeError),
    ('"a" // 2', {}, TypeError),
    ('"a %s" % 2', {}, TypeError),
    ('["a"] / 2', {}, TypeError),
    ("None / 2", {}, TypeError),
    ("[1, None] / 2", {}, TypeError),
    ("[1, 2] / [1, 2, 3]", {}, ValueError),
    ("a / 0", {"a": A([BIG, 1])}, ZeroDivisionError),  # object array / 0
    ("a // 0", {"a": A([BIG, 1])}, ZeroDivisionError),  # object array // 0
    ("a % 0", {"a": A([BIG, 1])}, ZeroDivisionError),  # object array % 0
]

@rows(DIVISION_ERRORS)
def test_division_errors(formula, variables, expected):
    with pytest.raises(expected):
        run(formula, variables)
    assert np.geterr()["divide"] == "warn"


@pytest.mark.parametrize("symbol", ["/", "//", "%"])
def test_zero_divisor_neither_warns_nor_raises(symbol):
    with np.errstate(all="raise"), warnings.catch_warnings():
        warnings.simplefilter("error")
        assert run(f"5 {symbol} 0") == 0.0
        assert run(f"[5, 1] {symbol} 0").tolist() == [0, 0]
        if symbol != "%":  # a float remainder by zero is an invalid operation
            assert run(f"[5.0, -1.0] {symbol} 0.0").tolist() == [0.0, 0.0]


def test_other_conditions_keep_the_callers_settings():
    with pytest.warns(RuntimeWarning, match="invalid value"):
        assert run("0.0 / 0.0") == 0.0
    with np.errstate(invalid="raise"):
        with pytest.raises(FloatingPointError):
            run("[0.0] / 0.0")
        assert np.geterr()["invalid"] == "raise" and np.geterr()["divide"] == "warn"
    with np.errstate(over="raise"), pytest.raises(FloatingPointError):
        run("1e308 / 1e-10")
    assert np.geterr() == {"divide": "warn", "over": "warn", "under": "ignore", "invalid": "warn"}


# The rule around an arbitrary division function has no formula: it stays on
# the native path.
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


# As above: a division function of the caller's own has no formula.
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
    ("-5", {}, -5),
    ("-0", {}, 0),
    ("-(-5)", {}, 5),
    ("-1.23", {}, -1.23),
    ("-True", {}, -1),
    ("-False", {}, 0),
    ("-(not 3)", {}, 0),
    (f"-{BIG}", {}, -BIG),
    ("-a", {"a": INF}, -INF),  # -inf
    ("-a", {"a": np.int64(3)}, np.int64(-3)),  # -int64(3)
    ("-[1, -2, 3, -4, 0]", {}, A([-1, 2, -3, 4, 0])),
    ("-[1.5]", {}, A([-1.5])),
    ("-a", {"a": A([1, True], dtype=object)}, A([-1, -1], dtype=object)),  # -[1, None-free object]
    ("+5", {}, 5),
    ("+(-1)", {}, -1),
    ("+1.23", {}, 1.23),
    ("+True", {}, 1),
    ("+[1, -2, 3, -4, 0]", {}, A([1, -2, 3, -4, 0])),
    ("+a", {"a": np.float64(2)}, np.float64(2)),  # +float64(2)
    ("-[1, -2, 3, ---4, 0]", {}, A([-1, 2, -3, 4, 0])),
    ("[-(not 3)]", {}, A([0])),
]

@rows(SIGNS)
def test_signs(formula, variables, expected):
    assert_same(run(formula, variables), expected)


def test_negative_zero_keeps_its_sign():
    assert math.copysign(1.0, run("-0.0")) == -1.0


def test_sign_makes_a_new_array():
    variables = {"a": A([1, 2])}
    for formula in ("-a", "+a"):
        assert run(formula, variables) is not variables["a"]
    assert variables["a"].tolist() == [1, 2]
    assert run("-a + a", variables).tolist() == [0, 0]


@pytest.mark.parametrize(
    "formula, variables",
    [
        ('-"abc"', {}),
        ('+"abc"', {}),
        ("-None", {}),
        ("+None", {}),
        ("-[True, False]", {}),
        ('-["a"]', {}),
        ("-[1, None]", {}),
        ("-a", {"a": [1, 2]}),  # a plain list
    ],
)
def test_sign_errors(formula, variables):
    with pytest.raises(TypeError):
        run(formula, variables)


# --------------------------------------------------------------- comparisons

COMPARISONS = [
    ("1 < 2", {}, True),
    ("1 > 2", {}, False),
    ("1 == 2", {}, False),
    ("1 <= 2", {}, True),
    ("1 >= 2", {}, False),
    ("1 != 2", {}, True),
    ("3 < 3", {}, False),
    ("3 <= 3", {}, True),
    ("3 > 3", {}, False),
    ("3 >= 3", {}, True),
    ("3 == 3", {}, True),
    ("3 != 3", {}, False),
    ('"test" == "test"', {}, True),
    ('"test" == "Test"', {}, False),
    ('"test" != "Test"', {}, True),
    ('"Test" < "test"', {}, True),
    ('"ab" < "abc"', {}, True),
    ('"a" == 1', {}, False),
    ('"a" != 1', {}, True),
    ('"1" == 1', {}, False),
    ("None == None", {}, True),
    ("None == 0", {}, False),
    ("None != 0", {}, True),
    ("True == 1", {}, True),
    ("False < 1", {}, True),
    ("1 == 1.0", {}, True),
    ("1 < True", {}, False),
    ("a == b", {"a": NAN, "b": NAN}, False),  # NaN == NaN
    ("a != b", {"a": NAN, "b": NAN}, True),  # NaN != NaN
    ("a < 1", {"a": NAN}, False),  # NaN < 1
    ("2 == 2 == 2", {}, False),  # 2 == True
    ("3 > 2 > 1", {}, True),  # 3 > True
    ("a > 2", {"a": np.int64(3)}, np.True_),  # int64(3) > 2
    ("[1, 2, 3, 4] < [2, 2, 2, 2]", {}, A([True, False, False, False])),
    ("[1, 2, 3, 4] <= [2, 2, 2, 2]", {}, A([True, True, False, False])),
    ("[1, 2, 3, 4] > [2, 2, 2, 2]", {}, A([False, False, True, True])),
    ("[1, 2, 3, 4] >= [2, 2, 2, 2]", {}, A([False, True, True, True])),
    ("[1, 2, 3, 4] == [1, 2, 3, 4]", {}, A([True, True, True, True])),
    ("[1, 2, 3, 4] == [1, 2, 3, 5]", {}, A([True, True, True, False])),
    ("[1, 2, 3, 4] != [1, 2, 3, 4]", {}, A([False, False, False, False])),
    ("[1, 2, 3, 4] != [1, 2, 3, 5]", {}, A([False, False, False, True])),
    ("[1, 2, 3, 4] < 3", {}, A([True, True, False, False])),
    ("3 < [1, 2, 3, 4]", {}, A([False, False, False, True])),
    ("[1, 2, 3, 4] <= 3", {}, A([True, True, True, False])),
    ("3 <= [1, 2, 3, 4]", {}, A([False, False, True, True])),
    ("[1, 2, 3, 4] > 3", {}, A([False, False, False, True])),
    ("3 > [1, 2, 3, 4]", {}, A([True, True, False, False])),
    ("[1, 2, 3, 4] >= 3", {}, A([False, False, True, True])),
    ("3 >= [1, 2, 3, 4]", {}, A([True, True, True, False])),
    ("[1, 2, 3, 4] == 3", {}, A([False, False, True, False])),
    ("3 == [1, 2, 3, 4]", {}, A([False, False, True, False])),
    ("[1, 2, 3, 4] != 3", {}, A([True, True, False, True])),
    ("3 != [1, 2, 3, 4]", {}, A([True, True, False, True])),
    ("[1, 2, 3] == [2]", {}, A([False, True, False])),
    (
        'subsegment == "equity"',
        {"subsegment": A(["gov", "repo", "credit", "equity", "cash"])},
        A([False, False, False, True, False]),
    ),
    ('holder == "bank"', {"holder": A(["state", "state", "manager", None, None])}, A([False] * 5)),
    ('holder != "bank"', {"holder": A(["state", "manager", None])}, A([True] * 3)),
    ('["a", "b"] == 1', {}, A([False, False])),
    ('["a", "b"] != 1', {}, A([True, True])),
    ("3 < 2", {}, False),
    ("2 <= 3", {}, True),
    ("3 <= 2", {}, False),
    ("2 > 3", {}, False),
    ("3 >= 2", {}, True),
    ("2 >= 3", {}, False),
    ("3 == 2", {}, False),
    ("3 != 2", {}, True),
    ("2.5 > 2", {}, True),
    ('"test" != "test"', {}, False),
    ('None == "a"', {}, False),
    ("1 < 2 < 3", {}, False),  # 1 < True
    ("1 < 5 in [5]", {}, False),
    ("1 == 1 == 2", {}, False),
    ("1 == 1 == 2 == 3", {}, False),
    ("1 == 1 == 1 == 1", {}, True),
    (" == ".join(["1"] * 8), {}, True),
]

@rows(COMPARISONS)
def test_comparisons(formula, variables, expected):
    assert_same(run(formula, variables), expected)


def test_forty_three_texts_against_a_literal():
    variables = {
        "segment": A(["Repurchase"] + ["Ordinary Share"] * 42),
        "issuer": A(["XK01"] + ["ZZ99"] * 42),
    }
    mask = run("'segment' == \"Repurchase\"", variables)
    assert_same(mask, A([True] + [False] * 42))
    both = run("'segment' == \"Repurchase\" and 'issuer' == \"XK01\"", variables)
    assert_same(both, mask)


def test_comparison_leaves_the_argument_array_unchanged():
    variables = {"a": A([1, 2, 3])}
    assert_same(run("a > 1", variables), A([False, True, True]))
    assert_same(run("a > 1 and a < 3", variables), A([False, True, False]))
    assert variables["a"].tolist() == [1, 2, 3]


COMPARISON_ERRORS = [
    ('"a" < 1', {}, TypeError),
    ("None < 1", {}, TypeError),
    ("None >= None", {}, TypeError),
    ("[1, 2, 3] == [1, 2]", {}, ValueError),
    ('["a"] < 1', {}, TypeError),
    ("[1, None] < 1", {}, TypeError),
    ('1 >= "a"', {}, TypeError),
    ('None > "a"', {}, TypeError),
    ("[1, 2, 3] < [1, 2]", {}, ValueError),
]

@rows(COMPARISON_ERRORS)
def test_comparison_errors(formula, variables, expected):
    with pytest.raises(expected):
        run(formula, variables)


def test_ordering_error_text_is_the_hosts():
    with pytest.raises(TypeError, match="^'<' not supported between instances of 'str' and 'int'$"):
        run('"a" < 1')
    with pytest.raises(TypeError, match="^'>=' not supported between instances of 'NoneType' and 'int'$"):
        run("None >= 1")


# ---------------------------------------------------------------- membership

LIST3 = A([1, 2, 3])

MEMBERSHIP = [
    ("2 in [1, 2, 3]", {}, True),
    ("4 in [1, 2, 3]", {}, False),
    ("4 not in [1, 2, 3]", {}, True),
    ("2 not in [1, 2, 3]", {}, False),
    ('"a" in "cat"', {}, True),
    ('"b" in "apple"', {}, False),
    ('"x" not in "text"', {}, False),
    ('"" in "abc"', {}, True),
    ('"ABY" in ["ABX", "ABY", "ABZ"]', {}, True),
    ('"AB" not in ["ABX", "ABY", "ABZ"]', {}, True),
    ('"ABY" in "MY PLAN ABY Q"', {}, True),
    ('"ABX" not in "MY PLAN ABY Q"', {}, True),
    ('["AB", "ABX", "ABY"] in ["ABX", "ABY", "ABZ"]', {}, A([False, True, True])),
    ('["AB", "ABX", "ABY"] not in ["ABX", "ABY", "ABZ"]', {}, A([True, False, False])),
    ('["AB", "ABX", "ABY"] in "MY PLAN ABY Q"', {}, A([True, False, True])),
    ('["AB", "ABX", "ABY"] not in "MY PLAN ABY Q"', {}, A([False, True, False])),
    ('"plot" in ["plum", "plot", "plank"]', {}, True),
    ('["pl", "plum", "plot"] in "a short plot line"', {}, A([True, False, True])),
    ('"plum" not in "a short plot line"', {}, True),
    (
        'sec_attribute_instrument_subtype in ["FIDC", "FIDC-NP"]',
        {"sec_attribute_instrument_subtype": A(["LFT", "Debenture", "FIRF", "FIDC", "Provision", "Cash"])},
        A([False, False, False, True, False, False]),
    ),
    ('"Government Bond" in ["Corporate Bond", "Synthetical Bond", "Bank Note"]', {}, False),
    ("1 in []", {}, False),
    ("1 not in []", {}, True),
    ("[] in [1, 2]", {}, A([], dtype=bool)),
    ("[] not in [1, 2]", {}, A([], dtype=bool)),
    ("True in [1, 2]", {}, True),
    ("1.0 in [1, 2]", {}, True),
    ('"1" in [1, 2]', {}, False),
    ('1 in ["1", "2"]', {}, False),
    ('1 in ["a", 1]', {}, False),
    ('"1" in ["a", 1]', {}, True),
    ("None in [1, None]", {}, True),
    ("None in [1, 2]", {}, False),
    ("a in [1.0, 2.0]", {"a": np.int64(2)}, True),
    ("2 in b", {"b": (1, 2)}, True),  # 2 in (1, 2) (a plain tuple)
    ("a in b", {"a": A(["a", "c"]), "b": ["a", "b"]}, A([True, False])),  # ["a", "c"] in a plain list
    ("1 + 1 in [2]", {}, True),
    ("not 2 in [1]", {}, True),
    ("a in b", {"a": NAN, "b": A([1.0, NAN])}, False),  # NaN in [1.0, NaN]
    ("a in b", {"a": A([1.0, NAN]), "b": A([1.0, NAN])}, A([True, False])),  # [1.0, NaN] in [1.0, NaN]
    ('["pl", "plum", "plot"] in ["plum", "plot", "plank"]', {}, A([False, True, True])),
    ('"plot" in "a short plot line"', {}, True),
    ('"pl" not in ["plum", "plot", "plank"]', {}, True),
    ('["pl", "plum", "plot"] not in ["plum", "plot", "plank"]', {}, A([True, False, False])),
    ('["pl", "plum", "plot"] not in "a short plot line"', {}, A([False, True, False])),
    ('"z" not in "cat"', {}, True),
]

@rows(MEMBERSHIP)
def test_membership(formula, variables, expected):
    assert_same(run(formula, variables), expected)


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
    variables = {"subsegment": A(["Repurchase"] + [kinds[i % 4] for i in range(36)] + ["Other"] * 6)}
    formula = (
        "'subsegment' in [\"Ordinary Share\", \"Preferred Share\", \"Bonus Issue\", "
        '"Subscription Receipt", "Subscription Right", "Unit"]'
    )
    assert_same(run(formula, variables), A([False] + [True] * 36 + [False] * 6))


def text_elements(dtype):
    return st.text(alphabet="ab\x00é\U0001f600 -", max_size=5)


# One-type arrays on both sides are answered over both arrays at once; the answers
# must stay those of the host's set of the right array's elements.
INTEGER_ARRAYS = one_type_arrays(integer_elements, ["int64", "int8", "int32", "uint16", "uint64", "bool"])
FLOAT_ARRAYS = one_type_arrays(float_elements, ["float64", "float32", "float16"])
TEXT_ARRAYS = one_type_arrays(text_elements, ["U", "U8"])
NUMBER_ARRAYS = st.one_of(INTEGER_ARRAYS, FLOAT_ARRAYS)


@settings(max_examples=300, deadline=None)
@given(st.one_of(st.tuples(NUMBER_ARRAYS, NUMBER_ARRAYS), st.tuples(TEXT_ARRAYS, TEXT_ARRAYS),
                 st.tuples(TEXT_ARRAYS, NUMBER_ARRAYS), st.tuples(NUMBER_ARRAYS, TEXT_ARRAYS)))
def test_one_type_arrays_agree_with_the_hosts_set(operands):
    left, right = operands
    members = set(right)
    expected = np.array([x in members for x in left], dtype=bool)
    assert_same(run("a in b", {"a": left, "b": right}), expected)
    assert_same(run("a not in b", {"a": left, "b": right}), ~expected)
    assert_same(interpreter.within_in(left, right), expected)
    # is_in maps over the elements: no element gives the empty float array.
    assert_same(logic.func_is_in(left, right), expected if len(left) else np.array([]))


@settings(max_examples=200, deadline=None)
@given(st.one_of(INTEGER_ARRAYS, FLOAT_ARRAYS, TEXT_ARRAYS),
       st.lists(st.one_of(st.integers(-3, 3), st.sampled_from([2**53, 2**53 + 1, 2**63 - 1]),
                          st.sampled_from([0.0, -0.0, 1.0, 0.5, 2.0**53])), min_size=1, max_size=4)
       | st.lists(st.text(alphabet="ab é-", max_size=4), min_size=1, max_size=4))
def test_one_type_arrays_against_a_list_literal_agree_with_the_hosts_set(left, literal):
    written = ", ".join(f'"{v}"' if isinstance(v, str) else repr(v) for v in literal)
    members = set(np.array(literal))
    expected = np.array([x in members for x in left], dtype=bool)
    assert_same(run(f"a in [{written}]", {"a": left}), expected)
    assert_same(run(f"a not in [{written}]", {"a": left}), ~expected)


class Text(str):
    """A str of a type of its own: the host's substring test reads its characters."""


# Plain members of an object array (exact ints, floats, bools, strs and None) are
# answered over the members of the left array's kind; the edges of exactness between
# ints and floats, and entries of other types, which keep the host's set.
PLAIN_MEMBERS = st.one_of(
    st.integers(-3, 3), st.sampled_from([2**53, 2**53 + 1, -(2**53) - 1, 2**63 - 1, 2**63, BIG]),
    st.sampled_from([0.0, -0.0, 0.5, 2.0, NAN, INF, 2.0**53, 1e300]), st.booleans(),
    st.text(alphabet="ab\x00é\U0001f600 -", max_size=4), st.none(),
)
OTHER_MEMBERS = st.sampled_from([np.float64(2.0), np.int64(1), np.str_("a"), Text("a"), b"a",
                                 (1, 2), 1 + 0j])


@st.composite
def object_arrays(draw, entries, others, max_size):
    """Object arrays of `entries`, now and then with one of `others` among them: plain,
    every other entry of a longer one, or reversed."""
    items = draw(st.lists(entries, max_size=max_size))
    if draw(st.integers(0, 3)) == 0:
        items.insert(draw(st.integers(0, len(items))), draw(others))
    array = np.empty(len(items), dtype=object)
    array[:] = items
    view = draw(st.sampled_from(["plain", "every other", "reversed"]))
    if view == "every other":
        return np.repeat(array, 2)[::2]
    return array[::-1] if view == "reversed" else array


def hosts_answers(left, members):
    """[x in set(members) for x in left] as a boolean array."""
    member_set = set(members)
    return np.array([x in member_set for x in left], dtype=bool)


@settings(max_examples=300, deadline=None)
@given(st.one_of(NUMBER_ARRAYS, TEXT_ARRAYS), object_arrays(PLAIN_MEMBERS, OTHER_MEMBERS, 10))
def test_typed_arrays_against_object_members_agree_with_the_hosts_set(left, right):
    expected = hosts_answers(left, right)
    assert_same(run("a in b", {"a": left, "b": right}), expected)
    assert_same(run("a not in b", {"a": left, "b": right}), ~expected)
    assert_same(logic.func_is_in(left, right), expected if len(left) else np.array([]))


# Integers spread wide against a few members are compared with each member: every count
# of members up to the most compared so and one more, left arrays shorter and longer than
# a vector's width, in either byte order and as views, the members as an array of another
# integer type, as an object array, as dates and as a literal.
@pytest.mark.parametrize("count", [1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17])
def test_integers_against_a_few_members_spread_wide_agree_with_the_hosts_set(count):
    rng = np.random.default_rng(count)
    members = rng.integers(-(2**63), 2**63 - 1, count, endpoint=True)
    members[: min(count, 2)] = [2**63 - 1, -(2**63)][: min(count, 2)]
    for size in (0, 1, 3, 4, 5, 8, 9, 31, 100):
        left = rng.integers(-(2**63), 2**63 - 1, size, endpoint=True)
        left[::2] = rng.choice(members, len(left[::2]))
        left[1::7] = members[0] ^ 1  # next to a member
        for view in (left, left[::-1], left.astype(">i8"), np.repeat(left, 2)[::2]):
            expected = hosts_answers(view, members)
            for right in (members, members.astype(object)):
                assert_same(run("a in b", {"a": view, "b": right}), expected)
                assert_same(run("a not in b", {"a": view, "b": right}), ~expected)
            days = np.datetime64(0, "D") + view % 10**6
            assert_same(run("a in b", {"a": days, "b": np.datetime64(0, "D") + members % 10**6}),
                        hosts_answers(days, np.datetime64(0, "D") + members % 10**6))
        small = (left % 50_000).astype(np.int32)
        wide = np.array([-(10**12), 10**12, *members[2:] % 50_000])
        assert_same(run("a in b", {"a": small, "b": wide}), hosts_answers(small, wide))
        written = ", ".join(str(int(m)) for m in members)
        assert_same(run(f"a in [{written}]", {"a": left}), hosts_answers(left, members))


# Integers spread wide against a few members take less than NumPy's isin's time, which
# compares with each member too (a hash set of the members took 1.3 to 2.6 times as long).
@pytest.mark.parametrize("count", [3, 10])
def test_integers_against_a_few_members_spread_wide_take_about_numpys_time(count):
    setup = ("rng = np.random.default_rng(0)\n"
             "x = rng.integers(-10**12, 10**12, 100_000)\n"
             f"y = rng.integers(-10**12, 10**12, {count})\n"
             "x[::3] = y[0]")
    assert_ratio_within(setup, "x in y", "np.isin(x, y)", 0.75)


# A list literal with constants of several kinds is an object array of them (a text and
# a number alone make a text array).
LITERAL_CONSTANTS = st.one_of(st.integers(-3, 3), st.sampled_from([2**53 + 1, 2**63, 0.5, -0.0]),
                              st.booleans(), st.text(alphabet="7a", max_size=2), st.none())


@settings(max_examples=200, deadline=None)
@given(st.one_of(NUMBER_ARRAYS, TEXT_ARRAYS), st.lists(LITERAL_CONSTANTS, min_size=1, max_size=4))
def test_arrays_against_a_literal_of_several_kinds_agree_with_the_hosts_set(left, literal):
    written = ", ".join(f'"{v}"' if isinstance(v, str) else repr(v) for v in literal)
    expected = hosts_answers(left, np.array(literal))
    assert_same(run(f"a in [{written}]", {"a": left}), expected)
    assert_same(run(f"a not in [{written}]", {"a": left}), ~expected)


def outcome_of(call):
    """The value of a call, or the type and text of what it raised."""
    try:
        return call()
    except Exception as error:  # noqa: BLE001 - the error is the outcome
        return type(error), str(error)


TEXT_ENTRIES = st.one_of(st.text(alphabet="ab\x00é\U0001f600 ", max_size=4),
                         st.text(alphabet="ab", max_size=2).map(np.str_),
                         st.text(alphabet="ab", max_size=2).map(Text))
NOT_TEXTS = st.sampled_from([None, 1, 2.5, b"a", np.int64(3), ["a"]])


@settings(max_examples=300, deadline=None)
@given(st.one_of(TEXT_ARRAYS, object_arrays(TEXT_ENTRIES, NOT_TEXTS, 8)), st.text(alphabet="ab\x00é\U0001f600 ", max_size=8))
def test_each_text_in_one_text_agrees_with_the_hosts_substring_test(left, text):
    def hosts(negate):
        return np.array([(x in text) != negate for x in left], dtype=bool)

    for formula, negate in [("a in b", False), ("a not in b", True)]:
        got = outcome_of(lambda: run(formula, {"a": left, "b": text}))
        expected = outcome_of(lambda: hosts(negate))
        if isinstance(expected, np.ndarray):
            assert_same(got, expected)
        else:
            assert got == expected


def test_each_text_in_one_text_over_the_kinds_the_host_refuses():
    """Arrays whose elements are no texts raise the host's error at their first element,
    two-dimensional arrays at their first row; an empty one of any kind answers."""
    refused = {
        "bytes": np.array([b"ab"]), "numbers": np.array([1, 2]),
        "rows": np.array([["a", "b"]]), "none first": np.array([None, "a"], dtype=object),
        "a number after texts": np.array(["a", "b", 3], dtype=object),
    }
    for name, left in refused.items():
        with pytest.raises(TypeError) as raised:
            run("a in b", {"a": left, "b": "abc"})
        with pytest.raises(TypeError) as by_host:
            [x in "abc" for x in left]  # noqa: B015
        assert str(raised.value) == str(by_host.value), name
    for kind in ["U3", "S3", "f8", object]:
        assert_same(run("a in b", {"a": np.array([], dtype=kind), "b": "abc"}), A([], dtype=bool))
    texts = np.array(["ab", "", "b\x00", "abc", "zz"]).astype(">U4")[::-1]
    assert_same(run("a in b", {"a": texts, "b": "abc"}), A([False, True, True, True, True]))
    assert_same(run("a not in b", {"a": texts, "b": "abc"}), A([True, False, False, False, False]))


TIMED_MEMBERSHIP = """
import time
import numpy as np
from tamblix.sdk.engines.expression.interpreter import evaluate_expression

n = 200_000
rng = np.random.default_rng(4)
i = rng.integers(0, 2000, n)
words = np.array([f"w{k}" for k in range(500)] + [str(k) for k in range(500)], dtype=object)
o = words[rng.integers(0, len(words), n)]
s = np.array(["alpha", "beta", "gam", "a b", "", "zeta"])[rng.integers(0, 6, n)]
members = set(o.tolist())
cases = {
    "i in o": (lambda: evaluate_expression("i in o", {"i": i, "o": o}),
               lambda: [v in members for v in i.tolist()]),
    "i in a literal": (lambda: evaluate_expression('i in [7, "7", None]', {"i": i}),
                       lambda: np.isin(i, [7])),
    "f in a literal": (lambda: evaluate_expression('f in [7, "7", None]', {"f": i / 2}),
                       lambda: np.isin(i / 2, [7])),
    "s in a text": (lambda: evaluate_expression('s in "alpha beta"', {"s": s}),
                    lambda: [v in "alpha beta" for v in s.tolist()]),
}
for name, (formula, reference) in cases.items():
    assert formula().tolist() == list(reference())
    pairs = []
    for _ in range(7):  # processor time: a busy machine does not stretch it
        start = time.process_time()
        formula()
        middle = time.process_time()
        reference()
        pairs.append((middle - start, time.process_time() - middle))
    print(name, min(p[0] for p in pairs) / min(p[1] for p in pairs))
"""


def test_membership_over_object_members_literals_and_one_text_keeps_pace():
    """An int array against object texts costs a small part of the host's set loop (it
    took 3.3 times as long), one against a literal of several kinds about NumPy's isin
    of its numbers (23 to 34 times), and each text of an array in one text a part of
    the host's loop (1.5 times): ratios of the best of interleaved runs in one child."""
    bounds = {"i in o": 0.5, "i in a literal": 4, "f in a literal": 4, "s in a text": 0.75}
    ratios = dict(line.rsplit(" ", 1) for line in output_of(TIMED_MEMBERSHIP).splitlines())
    assert all(float(ratios[name]) < bound for name, bound in bounds.items()), ratios


# Members chosen to share a slot in every table of an unkeyed hash (the inverse images
# of multiples of 2**40 under splitmix64's finaliser; texts found by trial), or a hash in
# a rotate-multiply hash whatever its key (chained texts): the answers take about as long
# as over random members, not hundreds of times as long.
@pytest.mark.parametrize("case", ["in over integers", "not in over integers",
                                  "is_in over integers", "contains over integers",
                                  "in over floats", "in over texts", "in over chained texts"])
def test_membership_over_members_chosen_to_collide_holds_its_pace(case):
    assert_holds_pace(case)


# Each row is written with `{op}` standing for `in` and for `not in`.
MEMBERSHIP_ERRORS = [
    ('1 {op} "abc"', {}),
    ('[1, 2] {op} "abc"', {}),
    ('None {op} "abc"', {}),
    ("1 {op} 5", {}),
    ("1 {op} True", {}),
    ("1 {op} None", {}),
    ("1 {op} [[1, 2], [3, 4]]", {}),
    ("[1, 2] {op} [[1, 2], [3, 4]]", {}),
    ("[[1, 2], [3, 4]] {op} [1, 2]", {}),
    ("a {op} [1, 2]", {"a": np.array(1)}),  # an array without dimensions
    ("1 {op} b", {"b": np.array(1)}),
]


@pytest.mark.parametrize("op", ["in", "not in"])
@pytest.mark.parametrize(
    "formula, variables", [pytest.param(*row, id=row[0]) for row in MEMBERSHIP_ERRORS]
)
def test_membership_errors(op, formula, variables):
    with pytest.raises(TypeError):
        run(formula.format(op=op), variables)


# One value against an array is answered over the array's memory where that gives
# what the host's set of the array's entries gives; every other pair goes to that set.
# The answers, the exceptions and the warnings must stay the set's, for the value's
# every kind and the array's every kind and layout.

HASH_MODULUS = 2**61 - 1  # numbers that differ by it hash alike: the set compares them


class EqualsSeven:
    """Hashes as 7 and equals everything: found by 7 only through its own __eq__."""

    def __hash__(self):
        return 7

    def __eq__(self, other):
        return True

    def __repr__(self):
        return "EqualsSeven()"


class AnyText(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        return True


ONE_VALUE_EDGES = [
    0, 1, -1, 7, 2049, 65504, 65505, 314159, 2**53, 2**53 + 1, 2**61, 2**63 - 1, 2**63, 2**63 + 7,
    2**64 - 1, 2**64, -(2**63), -(2**63) - 1, 1 + HASH_MODULUS, 1 + 5 * HASH_MODULUS,
    1 + 8 * HASH_MODULUS, 2**100 + HASH_MODULUS, BIG,
    0.0, -0.0, 1.0, 0.5, 0.1, 7.0, NAN, INF, -INF, 2.0**53, 2.0**63, 2.0**64, 2.0**100, 1e300,
    65504.0, 65520.0, 7 * 2.0**61, 314159 * 2.0**61, 314159 * 2.0**122,
    True, False, None, "", "a", "a\x00", "\x00", "7", "é", "\U0001f600", b"", b"a", b"a\x00",
    np.int8(7), np.uint8(255), np.int64(-1), np.uint64(2**64 - 1), np.uint64(2**63 + 5),
    np.float16(0.1), np.float32(0.1), np.float64(0.1), np.float16(INF), np.bool_(True),
    np.str_("a"), np.bytes_(b"a"), np.longdouble(7), np.complex128(7), 7 + 0j,
    np.datetime64(7, "s"), np.timedelta64("NaT", "s"), AnyText("a"), EqualsSeven(), {},
]  # fmt: skip


def bytes_elements(dtype):
    return st.binary(max_size=4).map(lambda b: b.replace(b"\x01", b"\x00"))


def other_elements(dtype):
    if dtype.kind in "Mm":
        return st.sampled_from([0, 7, -(2**63)])  # -(2**63) is NaT
    return st.sampled_from([0.0, 7.0, 0.1, NAN, -0.0, 2.0**64])


def object_arrays(elements):
    @st.composite
    def build(draw):
        items = draw(st.lists(elements, max_size=8))
        array = np.empty(len(items), dtype=object)
        for i, item in enumerate(items):
            array[i] = item
        return draw(st.sampled_from([array, array[::-1], np.repeat(array, 2)[::2]]))

    return build()


PLAIN_OBJECTS = st.one_of(
    st.none(), st.booleans(), st.integers(-3, 8), st.text(alphabet="a7\x00é", max_size=3),
    st.sampled_from([2**53 + 1, 2**64, BIG, 0.5, 7.0, NAN, -0.0, 2.0**53, 2.0**64]),
)
OTHER_OBJECTS = st.sampled_from([b"a", np.int64(7), np.float64(0.5), np.str_("a"), 7 + 0j,
                                 AnyText("b"), EqualsSeven(), (7,), [7]])
ONE_VALUE_ARRAYS = st.one_of(
    one_type_arrays(integer_elements, ["int64", "int8", "int16", "int32", "uint8", "uint16",
                                       "uint32", "uint64", "bool"]),
    one_type_arrays(float_elements, ["float64", "float32", "float16"]),
    one_type_arrays(text_elements, ["U", "U3"]),
    one_type_arrays(bytes_elements, ["S", "S3"]),
    one_type_arrays(other_elements, ["longdouble", "complex128", "M8[s]", "m8[D]"]),
    st.lists(st.text(alphabet="a7", max_size=2), max_size=6).map(
        lambda texts: np.array(texts, dtype=np.dtypes.StringDType())),
    object_arrays(PLAIN_OBJECTS),
    object_arrays(st.one_of(PLAIN_OBJECTS, OTHER_OBJECTS)),
    st.sampled_from([np.arange(6).reshape(2, 3), np.array([["a"]])]),
)


def kin(entry):
    """An entry itself, and values of other types that may equal it."""
    values = [entry]
    if isinstance(entry, np.generic):
        values.append(entry.item())
    plain = values[-1]
    if isinstance(plain, (bool, int, float)):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            values += [float(plain), np.float32(plain), np.float16(plain)]
        if isinstance(plain, int) or (math.isfinite(plain) and plain == int(plain)):
            values.append(int(plain))
            if -(2**63) <= plain < 2**63:
                values.append(np.int64(int(plain)))
    return values


@st.composite
def one_value_for(draw, array):
    if array.ndim == 1 and len(array) and draw(st.booleans()):
        return draw(st.sampled_from(kin(array[draw(st.integers(0, len(array) - 1))])))
    return draw(st.sampled_from(ONE_VALUE_EDGES))


def membership_outcome(test):
    """What `test()` gives or raises, and the warnings it gives."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            answer = test()
        except Exception as error:  # noqa: BLE001 - the set's error is the oracle
            answer = type(error)
    return answer, [type(w.message) for w in caught]


ONE_VALUE_FORMS = [("v in x", False), ("v not in x", True), ("is_in(v, x)", False),
                   ("contains(x, v)", False)]


@settings(max_examples=600, deadline=None)
@given(ONE_VALUE_ARRAYS, st.data())
def test_one_value_in_an_array_agrees_with_the_hosts_set(array, data):
    value = data.draw(one_value_for(array))
    expected = membership_outcome(lambda: value in set(array))
    assert membership_outcome(lambda: interpreter.within_in(value, array)) == expected
    answer, warned = expected
    for formula, negated in ONE_VALUE_FORMS:
        if isinstance(value, list) and formula.startswith(("is_in", "contains")):
            continue  # a list is what is_in and contains map over, not one value
        got = membership_outcome(lambda: run(formula, {"v": value, "x": array}))
        assert got == (answer if isinstance(answer, type) else answer != negated, warned), formula


# The edges named one by one, with the set's answers written out.
ONE_VALUE_CASES = [
    (7.0, A([1, 7]), True),
    (True, A([0, 1]), True),
    (np.int32(7), A([7.0]), True),
    (np.float16(0.5), A([0.5], dtype=np.float32), True),
    (2**53 + 1, A([2.0**53]), False),
    (2.0**53, A([2**53 + 1]), False),
    (2**63 - 1, A([2.0**63]), False),
    (2**64 - 1, A([2**64 - 1], dtype=np.uint64), True),
    (-1, A([2**64 - 1], dtype=np.uint64), False),
    (BIG, A([BIG % 2**63]), False),
    (1 + HASH_MODULUS, A([1]), False),
    (2**100 + HASH_MODULUS, A([2.0**100], dtype=np.float32), True),  # NumPy rounds it first
    (NAN, A([NAN]), False),
    (-0.0, A([0.0]), True),
    (0, A([-0.0], dtype=np.float16), True),
    (0.1, A([0.1], dtype=np.float32), False),
    (INF, A([INF], dtype=np.float16), True),
    ("7", A([7]), False),
    (None, A([NAN]), False),
    (7, A(["7"]), False),
    ("a", A(["a", "b"]).astype(">U2"), True),
    ("a\x00", A(["a"]), False),
    ("", A(["", "a"]), True),
    (b"a", A([b"a"]), True),
    (b"a", A(["a"]), False),
    (True, A([False, True]), True),
    (2, A([True]), False),
    (1, A([0, 2], dtype=np.uint8).view(bool), True),  # NumPy reads every byte but 0 as True
    ("w", A(["v", "w"], dtype=object), True),
    (7, A([7.0, "w"], dtype=object), True),
    (2**64, A([2.0**64, None], dtype=object), True),
    (None, A([1, None], dtype=object), True),
    (7, A([EqualsSeven()], dtype=object), True),
    ("b", A([AnyText("a")], dtype=object), False),
    (7, A([[7], 7], dtype=object), TypeError),
    (7, np.arange(6).reshape(2, 3), TypeError),
]


@pytest.mark.parametrize("value, array, expected", ONE_VALUE_CASES,
                         ids=[f"{v!r} in {a!r}"[:70] for v, a, _ in ONE_VALUE_CASES])
def test_one_value_in_an_array_edges(value, array, expected):
    assert membership_outcome(lambda: value in set(array))[0] == expected
    for formula, negated in ONE_VALUE_FORMS:
        got = membership_outcome(lambda: run(formula, {"v": value, "x": array}))[0]
        assert got == (expected if isinstance(expected, type) else expected != negated), formula


def test_the_nan_an_object_array_stores_is_found_by_identity():
    nan = float("nan")
    assert run("v in x", {"v": nan, "x": A([1.0, nan], dtype=object)}) is True
    assert run("v in x", {"v": float("nan"), "x": A([1.0, nan], dtype=object)}) is False


# Each form reads every entry once, as NumPy's (x == v).any() does, where it used to
# make a host set of a million entries (hundreds of times as long).
@pytest.mark.parametrize("form, negated", ONE_VALUE_FORMS)
@pytest.mark.parametrize("kind", ["int64", "float64", "<U8"])
def test_one_value_in_a_million_entries_takes_about_numpys_time(kind, form, negated):
    absent = {"int64": "-1", "float64": "-1.0", "<U8": "'absent'"}[kind]
    setup = (f"x = np.random.default_rng(0).integers(0, 10**8, 1_000_000).astype('{kind}')\n"
             f"v = {absent}")
    reference = ("not " if negated else "") + "bool((x == v).any())"
    assert_ratio_within(setup, form, reference, 3)


# A signal handler that reshapes, retypes or refills the array while one value is
# sought in it: each call answers as the set of the array as it was at some moment
# (-1 is in none of them; a two-dimensional array's rows are unhashable), or fails
# as that set does, and never reads what the array no longer holds.
CHANGED_WHILE_SOUGHT_CHILD = """
import itertools, signal
import numpy as np
from tamblix.sdk.engines.expression.interpreter import evaluate_expression

numbers = np.arange(2_000_000, dtype=np.int64)
objects = np.array([f"t{i}" for i in range(200_000)], dtype=object)
changes = itertools.cycle([
    lambda: setattr(numbers, "shape", (numbers.size // 2, 2)),
    lambda: setattr(numbers, "shape", (numbers.size,)),
    lambda: setattr(numbers, "dtype", np.float64),
    lambda: setattr(numbers, "dtype", ">i8"),
    lambda: setattr(numbers, "dtype", np.int32),
    lambda: setattr(numbers, "dtype", np.uint8),
    lambda: setattr(numbers, "dtype", np.int64),
    lambda: objects.fill("u" + "v" * 50),
    lambda: objects.fill(None),
    lambda: setattr(objects, "shape", (objects.size // 2, 2)),
    lambda: setattr(objects, "shape", (objects.size,)),
])


def change(signum, frame):
    try:
        next(changes)()
    except ValueError:  # a change NumPy refuses to the array as it is then
        pass


signal.signal(signal.SIGALRM, change)
signal.setitimer(signal.ITIMER_REAL, 0.0001, 0.0001)
answers = set()
for _ in range(300):
    for array, value in ((numbers, -1), (objects, -1), (objects, "absent")):
        try:
            answers.add(evaluate_expression("v in x", {"v": value, "x": array}))
        except TypeError:
            answers.add("TypeError")
signal.setitimer(signal.ITIMER_REAL, 0)
print(*answers)
"""


def test_an_array_changed_while_one_value_is_sought_in_it():
    answers = set(output_of(CHANGED_WHILE_SOUGHT_CHILD).split())
    assert answers and answers <= {"False", "TypeError"}, answers


# ------------------------------------------------------------- boolean logic

TFTF, TTFF = "[True, False, True, False]", "[True, True, False, False]"

LOGIC = [
    ("True or False", {}, True),
    ("False or False", {}, False),
    ("True and False", {}, False),
    ("True and True", {}, True),
    ('True or "batata"', {}, True),
    ('False or "batata"', {}, "batata"),
    ('True and "batata"', {}, "batata"),
    ('False and "batata"', {}, False),
    ('0 or "x"', {}, "x"),
    ('"" or 0', {}, 0),
    ("None and 1", {}, None),
    ("a and 1", {"a": NAN}, 1),  # NaN and 1
    ("a or 2", {"a": np.float64(0)}, 2),  # float64(0) or 2
    (f"{TFTF} or {TTFF}", {}, A([True, True, True, False])),
    (f"{TFTF} and {TTFF}", {}, A([True, False, False, False])),
    (f"{TFTF} or False", {}, A([True, False, True, False])),
    (f"True or {TFTF}", {}, A([True, True, True, True])),
    (f"{TFTF} and False", {}, A([False, False, False, False])),
    (f"True and {TFTF}", {}, A([True, False, True, False])),
    ("[0, 1, 2] and 1", {}, A([False, True, True])),
    ("a or 0", {"a": A([0.0, NAN])}, A([False, True])),  # [0.0, NaN] or 0
    ("[None, 1] or [2, 0]", {}, A([2, 1], dtype=object)),
    ("[None, 1] and [2, 0]", {}, A([None, 0], dtype=object)),
    ("[] or True", {}, A([], dtype=bool)),
    ("False or True", {}, True),
    ("True or True", {}, True),
    ("False and True", {}, False),
    ("False and False", {}, False),
    ("1 and 2 and 3", {}, 3),
    ('0 or "" or None', {}, None),
    ("False or False or 3", {}, 3),
    ("not (True and False)", {}, True),
    ("True and not False", {}, True),
    ("False or not False", {}, True),
    ("(True or False) and False", {}, False),
    ("not (False or False)", {}, True),
    ("True and not True and False", {}, False),
    ("True and True and False", {}, False),
    ("True and [False, True]", {}, A([False, True])),
    ("False and [False, True]", {}, A([False, False])),
    ("[False, True] and True", {}, A([False, True])),
    ("[False, True] and False", {}, A([False, False])),
    ("[True, True] and [False, True]", {}, A([False, True])),
    ("True or [False, True]", {}, A([True, True])),
    ("False or [False, True]", {}, A([False, True])),
    ("[False, True] or True", {}, A([True, True])),
    ("[False, True] or False", {}, A([False, True])),
    ("[True, True] or [False, True]", {}, A([True, True])),
    ("[True, not False, True]", {}, A([True, True, True])),
    ('[None, 0] or "x"', {}, A(["x", "x"], dtype=object)),
    ("not False", {}, True),
    ("not None", {}, True),
    ('not ""', {}, True),
    ('not "FIM"', {}, False),
    ("not 0", {}, True),
    ("not 5", {}, False),
    ("not True", {}, False),
    ('not "plot"', {}, False),
    ("not 0.0", {}, True),
    ("not 1", {}, False),
    ("[not 3]", {}, A([False])),
    ('not [False, True, None, "", "plot", 0, 1, 5]', {}, A([True, False, True, True, False, True, False, False], dtype=object)),
    ("not a", {"a": NAN}, False),  # not NaN
    ("not a", {"a": np.float64(0)}, True),  # not float64(0)
    ("not a", {"a": np.True_}, False),  # not bool_(True)
    ("not [0, 1, 2]", {}, A([True, False, False])),
    ("not []", {}, A([], dtype=bool)),
    (
        'not [False, True, None, "", "FIM", 0, 1, 5]',
        {},
        A([True, False, True, True, False, True, False, False], dtype=object),
    ),
]

@rows(LOGIC)
def test_logic(formula, variables, expected):
    assert_same(run(formula, variables), expected)


@pytest.mark.parametrize(
    "formula, left, right, chosen",
    [("a or b", [1], [2], 0), ("a or b", [], [2], 1), ("a and b", [1], [2], 1), ("a and b", [], [2], 0)],
)
def test_scalar_logic_returns_the_operand_itself(formula, left, right, chosen):
    assert run(formula, {"a": left, "b": right}) is (left, right)[chosen]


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
    variables = {
        "segment": A(["bond", "repo", "fund", "fund", "cash"]),
        "subsegment": A(["gov", "repo", "credit", "equity", "cash"]),
        "holder": A(["state", "state", "manager", None, None]),
    }
    assert_same(run('holder == "bank" and segment != "stock"', variables), A([False] * 5))
    formula = (
        'segment in ["bond", "repo"] or subsegment == "equity" and holder == "bank" '
        'and segment != "stock"'
    )
    assert_same(run(formula, variables), A([True, True, False, False, False]))


LOGIC_ERRORS = [
    ("[True, False, True] or [True, False]", {}, ValueError),
    ('["a", ""] or True', {}, TypeError),
    ('not ["a", ""]', {}, TypeError),
    ('["a", ""] and ["b", "c"]', {}, TypeError),
    ('[1, 0] or "x"', {}, TypeError),
    ('"x" and [True]', {}, TypeError),
    ("[True, False] or [True, False, True]", {}, ValueError),
    ("a or True", {"a": A(["a"], dtype=np.dtypes.StringDType())}, TypeError),  # variable-width text
    ("not a", {"a": A(["a"], dtype=np.dtypes.StringDType())}, TypeError),  # variable-width text
]

@rows(LOGIC_ERRORS)
def test_logic_errors(formula, variables, expected):
    with pytest.raises(expected):
        run(formula, variables)


def test_logic_broadcast_error_text_is_numpys():
    with pytest.raises(ValueError, match="operands could not be broadcast together with shapes"):
        run("[True, False, True] or [True, False]")


# ------------------------------------------------------ in larger formulas

IN_LARGER_FORMULAS = [
    ("1 if 2 > 3 else 0", {}, 0),
    ("1 if 2 != 2 else 0", {}, 0),
    ("1 if 2 < 3 else 0", {}, 1),
    ("1 if 2 == 2 else 0", {}, 1),
    ('"yes" if 1 < 2 else "no"', {}, "yes"),
    ("(2 < 3) and (3 < 4)", {}, True),
    ("((1 + 2) > 2) or ((3 - 1) == 1)", {}, True),
    ("True and False or not (1 > 2) and (2 < 3)", {}, True),
    ("None if (False or (1 > 2)) else (True if (1 < 2) else False)", {}, True),
    ("(1 + 2) * (3 + 4) // 2 if (1 < 2 and 2 < 3) else 0", {}, 10.0),
    ("(1 + 2) * (3 + 4) // 2 if (1 < 2 or 2 > 3) else 0", {}, 10.0),
    ("(1 + 2) * (3 + 4) // 2 if not (1 > 2) else 0", {}, 10.0),
    ("(1 + 2) * (3 + 4) // 2 if not (1 != 1) else 0", {}, 10.0),
    ("(1 + 2) * (3 + 4) // 2 if not (1 < 2) else 0", {}, 0),
    ("(1 + 2) * (3 + 4) // 2 if not (1 == 1) else 0", {}, 0),
    ('"yes" if "a" in ["a", "b", "c"] and not False else "no"', {}, "yes"),
    ('"a" if ("a" in "banana" and "b" not in "apple") else "b"', {}, "a"),
    ("2 if (3 not in [1, 2]) else 3", {}, 2),
    ("2 if (3 not in [1, 2] and 1 < 2) else 3", {}, 2),
    ("1 if (2 in [1, 2, 3] and 3 not in [4, 5]) else 0", {}, 1),
    ("1 if (2 in [1, 2, 3] and 3 in [4, 5]) else 0", {}, 0),
    ("1 if (2 in [1, 2, 3] or 3 in [4, 5]) else 0", {}, 1),
    ("1 if (2 in [1, 2, 3] and not (3 in [1, 2, 3])) else 0", {}, 0),
    ("1 if (2 not in [4, 5, 6]) else 0", {}, 1),
    ("1 if (2 not in [1, 2, 3]) else 0", {}, 0),
    ('"foo" + ("bar" if 1 < 2 else "baz")', {}, "foobar"),
    ("(1 + 2) * (3 if True else 4) + (5 if False else 6)", {}, 15),
    ("[1 if True else 2, 3 if False else 4, 5 + (1 if 2 < 3 else 0)]", {}, A([1, 4, 6])),
]

@rows(IN_LARGER_FORMULAS)
def test_operators_in_larger_formulas(formula, variables, expected):
    assert_same(run(formula, variables), expected)


# ------------------------------------------------------ the evaluator's handlers

@pytest.mark.parametrize(
    "formula, expected",
    [("-6 // 3", -2.0), ("2 < 3", True), ("[1, 2] + 1", A([2, 3])), ("not 0", True), ("-(-5)", 5)],
)
def test_a_handler_called_on_the_parsed_root_gives_the_formulas_value(formula, expected):
    tree = interpreter.parser.parse(formula)
    assert_same(getattr(interpreter.Eval({}), tree.data)(tree), expected)
    assert_same(run(formula), expected)


def number_node(text):
    return Tree("number", [Token("NUMBER", text)])


@pytest.mark.parametrize("kind", ["add", "div", "comparison_less_than", "within_in", "logical_or"])
@pytest.mark.parametrize(
    "count, message",
    [
        (3, "too many values to unpack (expected 2, got 3)"),
        (1, "not enough values to unpack (expected 2, got 1)"),
        (0, "not enough values to unpack (expected 2, got 0)"),
    ],
)
def test_hand_built_two_operand_nodes_of_another_shape_fail_before_evaluating(kind, count, message):
    children = [Tree("cpp_var", [Token("NAME", "undefined")])] * count
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        interpreter.Eval({}).visit(Tree(kind, children))


@pytest.mark.parametrize("kind", ["atom_neg", "atom_pos", "atom_not"])
def test_hand_built_one_operand_nodes(kind):
    evaluator = interpreter.Eval({})
    with pytest.raises(IndexError, match="^list index out of range$"):
        evaluator.visit(Tree(kind, []))
    # Further children are ignored.
    value = evaluator.visit(Tree(kind, [number_node("1"), Tree("cpp_var", [Token("NAME", "x")])]))
    assert value == {"atom_neg": -1, "atom_pos": 1, "atom_not": False}[kind]


# Names of node kinds are an interface of the native operators alone.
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


def is_text_array(value):
    return isinstance(value, np.ndarray) and value.dtype.kind in "UST"


def text_without_truth(left, right):
    """Text inside arrays (unless beside an object array or none), or text with an
    array other than of general objects."""
    for value, other in ((left, right), (right, left)):
        beside_objects = other is None or (isinstance(other, np.ndarray) and other.dtype == object)
        if is_text_array(value) and not beside_objects:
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
    if is_text_array(value):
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
    "comparison_equal": operator.eq,
    "comparison_not_equal": operator.ne,
    "comparison_less_than": operator.lt,
    "comparison_less_equal": operator.le,
    "comparison_greater_than": operator.gt,
    "comparison_greater_equal": operator.ge,
    "within_in": reference_within(False),
    "within_not_in": reference_within(True),
    "logical_or": reference_logic(np.logical_or, lambda l, r: l or r),
    "logical_and": reference_logic(np.logical_and, lambda l, r: l and r),
    "atom_not": reference_not,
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


def engine(kind):
    """The operator of a node kind as a function of evaluated operands, through a formula."""
    formula = formula_of(kind)
    if kind in UNARY:
        return lambda value: run(formula, {"a": value})
    return lambda left, right: run(formula, {"a": left, "b": right})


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
    got = outcome(engine(kind), left, right)
    assert_same_outcome(got, outcome(REFERENCE[kind], left, right))


@pytest.mark.parametrize("kind", sorted(UNARY))
@settings(max_examples=150, deadline=None)
@given(operand=values)
def test_unary_operators_match_the_python_and_numpy_reference(kind, operand):
    got = outcome(engine(kind), operand)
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
    got = outcome(engine(kind), dividend, divisor)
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
        got = outcome(engine(kind), left, right)
        want = outcome(REFERENCE[kind], left, right)
    assert_same_outcome(got, want)
    if isinstance(want[0], float):
        assert math.copysign(1.0, got[0]) == math.copysign(1.0, want[0])


# ------------------------------------------------ results in temporary arrays

# A large float64 value of a nested operator may receive the enclosing
# operator's result in place; every value must stay exactly what a new array
# would hold, and no argument may change.
SIZE = 40_000  # above the size from which temporaries are reused
RNG = np.random.default_rng(11)
DATA = RNG.standard_normal(SIZE)
DATA[::5], DATA[1::7], DATA[2::11], DATA[3::13] = 0.0, NAN, INF, -0.0
OTHER = RNG.standard_normal(SIZE)
OTHER[::3] = 0.0
WHOLE = np.round(OTHER * 4)
OTHER[1::17] = -INF

TEMPORARY_OTHERS = {
    "float64 array": OTHER,
    "strided float64 array": np.repeat(OTHER, 2)[::2],
    "int64 array": WHOLE.astype(np.int64),
    "uint8 array": np.abs(WHOLE).astype(np.uint8),
    "float32 array": OTHER.astype(np.float32),
    "bool array": OTHER > 0,
    "float": 2.5,
    "zero": 0,
    "integer": -3,
    "boolean": True,
    "integer beyond 64 bits": 2**70,
    "one-element array": A([2.0]),
    "int8 array": WHOLE.astype(np.int8),
    "longer array": np.zeros(SIZE + 1),
    "column": np.ones((2, 1)),
    "object array": OTHER.astype(object),
    "float64 scalar": np.float64(1.5),
}


@pytest.mark.parametrize("error_state", ["default", "raise"])
@pytest.mark.parametrize("other", TEMPORARY_OTHERS)
@pytest.mark.parametrize("kind", ["add", "sub", "mul", "div", "floor_div", "mod"])
def test_operators_on_a_temporary_give_what_a_new_array_holds(kind, other, error_state):
    variables = {"a": DATA.copy(), "b": TEMPORARY_OTHERS[other]}
    before = {name: np.copy(value) for name, value in variables.items()}
    formula = f"(a * 1.0) {SYMBOLS[kind]} b"
    settings_ = {} if error_state == "default" else {"all": "raise"}
    with np.errstate(**settings_):
        got = outcome(lambda: run(formula, variables))
        want = outcome(lambda: REFERENCE[kind](DATA * 1.0, TEMPORARY_OTHERS[other]))
    assert_same_outcome(got, want)
    if isinstance(want[0], np.ndarray) and want[0].dtype != object:
        assert got[0].tobytes() == want[0].tobytes()  # bit for bit, signed zeros too
    for name, value in variables.items():
        np.testing.assert_array_equal(value, before[name])


special_floats = st.sampled_from([0.0, -0.0, NAN, INF, -INF, 1e308, 5e-324, -7.0, 2.0])
pattern = st.lists(floats | special_floats, min_size=1, max_size=7)


@pytest.mark.parametrize("kind", ["add", "sub", "mul", "div", "floor_div", "mod"])
@settings(max_examples=30, deadline=None)
@given(
    left=pattern,
    right=pattern | floats | st.integers(-3, 3),
    right_type=st.sampled_from(["f8", "f4", "i8"]),
)
def test_temporaries_match_new_arrays_bit_for_bit(kind, left, right, right_type):
    dividend = np.resize(np.array(left), SIZE)
    if isinstance(right, list):
        with np.errstate(invalid="ignore", over="ignore"):
            right = np.resize(np.array(right), SIZE).astype(right_type)
    got = outcome(lambda: run(f"(a * 1.0) {SYMBOLS[kind]} b", {"a": dividend, "b": right}))
    want = outcome(lambda: REFERENCE[kind](dividend * 1.0, right))
    assert_same_outcome(got, want)
    # Bit for bit, signed zeros too; which NaN of two operands comes out is the
    # compiler's choice (NumPy's own loops differ in it), so NaN entries only match.
    nan = np.isnan(want[0])
    assert np.array_equal(np.isnan(got[0]), nan)
    assert got[0][~nan].tobytes() == want[0][~nan].tobytes()


def test_a_temporary_is_reused_but_never_an_argument():
    import tracemalloc

    size = 1_000_000
    variables = {"a": np.ones(size), "b": np.full(size, 2.0), "c": np.full(size, 4.0)}
    tracemalloc.start()
    try:
        result = run("a * 2 + b / c - 1", variables)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert_same(result[:2], A([1.5, 1.5]))
    assert peak < 2.5 * size * 8  # a * 2 and b / c, and no third array
    assert all(np.all(variables[name] == value) for name, value in (("a", 1), ("b", 2), ("c", 4)))
    assert run("a + 1", variables) is not variables["a"]
    assert variables["a"][0] == 1.0


# Host scalars of CPython's own types, as an object array holds them: the engine runs
# NumPy's element loop itself over such an array.
PLAIN_SCALARS = st.one_of(
    st.floats(), st.integers(-(2**63), 2**63 - 1), st.booleans(), st.none(),
    st.text(alphabet="1.5e ab", max_size=3),
)
# A few floats that the operands below meet, equal or next to one another.
FEW_FLOATS = st.sampled_from([0.0, -0.0, 1.0, 1.5, 2.0**53, 2.0**53 + 2, math.nan, math.inf])
# Rows mostly of one kind, whose operations mostly succeed, and rows of all kinds.
PLAIN_ROWS = st.one_of(
    *[st.lists(kind, min_size=1, max_size=12)
      for kind in (st.floats(), FEW_FLOATS, st.integers(-(2**63), 2**63 - 1), st.booleans(),
                   st.text(alphabet="1.5e ab", max_size=3), PLAIN_SCALARS)])
# Other operands too: ints past 64 bits and past what a float holds exactly, and a text
# whose NUL characters NumPy drops.
OTHER_OPERANDS = st.one_of(PLAIN_SCALARS, FEW_FLOATS, st.sampled_from(
    [2**70, -(2**64), 1, 2**53, 2**53 + 1, 2**53 + 2, -(2**53) - 1, "a\x00", 0]))
ENTRY_OPERATORS = ["+", "-", "*", "/", "//", "%", "<", "<=", ">", ">=", "==", "!="]


def entrywise_outcome(formula, x, y=None):
    """The entries of a formula's result with their types, or its error's type and text,
    and the warnings it gave (NumPy's floating-point conditions among them)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            flat = np.asarray(run(formula, {"x": x, "y": y})).reshape(-1)
            outcome = flat.dtype, [(type(v), repr(v)) for v in flat.tolist()]
        except Exception as error:  # noqa: BLE001 - the error is the outcome
            outcome = type(error), str(error)
    return outcome, [(w.category, str(w.message)) for w in caught]


@settings(max_examples=300)
@given(entries=PLAIN_ROWS, other=OTHER_OPERANDS,
       symbol=st.sampled_from(ENTRY_OPERATORS), array_left=st.booleans())
def test_an_object_array_of_host_scalars_gives_numpys_element_loop_results(entries, other, symbol,
                                                                            array_left):
    """A one-axis object array of the host's own scalars against a host scalar: what
    NumPy's loop gives over the same entries as one row of a two-axis array, entry for
    entry and type for type, or the same error."""
    row = np.empty(len(entries), dtype=object)
    row[:] = entries
    formula = f"x {symbol} y" if array_left else f"y {symbol} x"
    assert entrywise_outcome(formula, row, other) == entrywise_outcome(formula, row.reshape(1, -1), other)
    assert entrywise_outcome("-x", row) == entrywise_outcome("-x", row.reshape(1, -1))


# Entries equal to, next to and past the operands below, where the engine's loop
# computes with floats, with ints or with texts itself.
NUMBER_ROWS = [
    [0.0, -0.0, 1.0, 1.5, 2.0**53, 2.0**53 + 2, -math.inf, math.inf, math.nan],
    [0, -1, 1, 7, 2**53, 2**53 + 1, -(2**53) - 1, 2**63 - 1, -(2**63)],
    ["", "a", "b", "a\x00", "é", "ab"],
]


@pytest.mark.parametrize("symbol", ENTRY_OPERATORS)
@pytest.mark.parametrize("other", [0, 1, 1.0, -0.0, 1.5, 7, 2**53, 2**53 + 1, 2**53 + 2, -(2**53) - 1,
                                   2**63 - 1, math.inf, math.nan, True, None, "a", "ab"], ids=repr)
def test_an_object_array_of_numbers_meets_each_operand_as_numpys_element_loop(symbol, other):
    """Entries equal to, next to and past the operand, on either side of each operator:
    what NumPy's loop gives over the same entries as one row of a two-axis array."""
    for entries in NUMBER_ROWS:
        row = np.empty(len(entries), dtype=object)
        row[:] = entries
        for formula in (f"x {symbol} y", f"y {symbol} x"):
            assert entrywise_outcome(formula, row, other) == entrywise_outcome(formula, row.reshape(1, -1), other)
