"""Operators end to end: formula text and host arguments in, host values out,
through `Expression().solve` (and the engine's `parser` for the trees).

Table rows are (formula, args, expected); `expected` is the host value that
`solve` returns (its type is checked too: a host bool is never a number or a
NumPy scalar).
"""

import numpy as np
import pytest
from lark import Token, Tree

from expression import Expression

T, F = True, False
ENGINE = Expression()


def assert_host_value(result, expected):
    """Equal value and equal host type, element by element for lists."""
    assert type(result) is type(expected), (result, expected)
    if isinstance(expected, list):
        assert len(result) == len(expected), (result, expected)
        for got, want in zip(result, expected):
            assert_host_value(got, want)
    else:
        assert result == expected, (result, expected)


def check(formula, args, expected):
    assert_host_value(ENGINE.solve(formula, args), expected)


def rows(table):
    return pytest.mark.parametrize(
        "formula, args, expected", [pytest.param(*row, id=row[0][:80]) for row in table]
    )


# ------------------------------------------------- operator tokens and trees


def number(text):
    return Tree("number", [Token("NUMBER", text)])


ONE_TWO = [number("1"), number("2")]
LIST_123 = Tree("array", [Tree("arguments_list", [number("1"), number("2"), number("3")])])

TOKENS = [
    ("True and False", Tree("logical_and", [Tree("true", []), Tree("false", [])]), False),
    ("True or False", Tree("logical_or", [Tree("true", []), Tree("false", [])]), True),
    ("1 != 2", Tree("comparison_not_equal", ONE_TWO), True),
    ("1 >= 2", Tree("comparison_greater_equal", ONE_TWO), False),
    ("1 <= 2", Tree("comparison_less_equal", ONE_TWO), True),
    ("1 == 2", Tree("comparison_equal", ONE_TWO), False),
    ("1 > 2", Tree("comparison_greater_than", ONE_TWO), False),
    ("1 < 2", Tree("comparison_less_than", ONE_TWO), True),
    ("1 not in [1, 2, 3]", Tree("within_not_in", [number("1"), LIST_123]), False),
    ("1 in [1, 2, 3]", Tree("within_in", [number("1"), LIST_123]), True),
    ("not False", Tree("atom_not", [Tree("false", [])]), True),
    (
        "[True, not False, True]",
        Tree(
            "array",
            [
                Tree(
                    "arguments_list",
                    [Tree("true", []), Tree("atom_not", [Tree("false", [])]), Tree("true", [])],
                )
            ],
        ),
        [True, True, True],
    ),
    (
        "1 > 2 or True",
        Tree("logical_or", [Tree("comparison_greater_than", ONE_TWO), Tree("true", [])]),
        True,
    ),
]


@pytest.mark.parametrize("formula, tree, value", TOKENS, ids=[row[0] for row in TOKENS])
def test_operator_tokens_parse_to_their_nodes_and_solve_to_host_values(formula, tree, value):
    assert ENGINE.parser(formula) == tree
    assert_host_value(ENGINE.solve(formula, {}), value)
    # Again, on this engine and on another: equal trees and equal values.
    other = Expression()
    assert other.parser(formula) == ENGINE.parser(formula) == tree
    assert_host_value(other.solve(formula, {}), value)
    assert_host_value(ENGINE.solve(formula, {}), value)


def test_keywords_leave_no_tokens():
    tree = ENGINE.parser("1 not in [1, 2, 3]")
    assert tree.data == "within_not_in" and len(tree.children) == 2
    tokens = list(tree.scan_values(lambda v: isinstance(v, Token)))
    assert [(t.type, str(t)) for t in tokens] == [("NUMBER", text) for text in "1123"]


# ------------------------------------------------- what the boundary adds
# The operators' own semantics are tested in test_operators.py; here, one row per operator
# and kind of value shows what solve adds: host arguments in (lists, tuples, NumPy
# scalars), host values out (lists for arrays, host numbers and bools), NaN and infinities
# as None, and the exception texts the host sees.

INF, NAN = float("inf"), float("nan")

HOST_VALUES = [
    # arithmetic
    ("a + b", {"a": np.int64(2), "b": np.int32(3)}, 5),
    ("a - b", {"a": 1, "b": 2.5}, -1.5),
    ("a * b", {"a": np.float32(1.5), "b": 2}, 3.0),
    ("a / b", {"a": np.int64(1), "b": 4}, 0.25),
    ("a // 0", {"a": [1, 2]}, [0, 0]),
    ("a % b", {"a": (7, 8), "b": 3}, [1, 2]),
    ("a * 1", {"a": np.array([1, 2], dtype=np.int8)}, [1, 2]),
    ('"Hello" + a', {"a": "World"}, "HelloWorld"),
    ("a + b", {"a": np.array(["x"]), "b": "y"}, ["xy"]),
    ("[-1.1, 0] + a", {"a": [1.1, -2.2]}, [0.0, -2.2]),
    ("a * 2 + b / c - 1", {"a": [1.0, 2.0], "b": [3.0, 4.0], "c": [0.0, 2.0]}, [1.0, 5.0]),
    ("99999999999999999999 + 1", {}, 100000000000000000000),
    ("1 + a", {"a": 1.2}, 2.2),
    ("(True or False) + 1", {}, 2),
    # NaN and infinities leave as None
    ("a - a", {"a": INF}, None),
    ("1e308 * 10", {}, None),
    ("a + 1", {"a": [INF, 1.0]}, [None, 2.0]),
    ("a + 1", {"a": np.array([INF, -INF, 1.0])}, [None, None, 2.0]),
    ("[a, 1] + 1", {"a": NAN}, [None, 2.0]),
    ("a / 2", {"a": NAN}, 0.0),
    ("a / 2", {"a": [INF, 1.0]}, [0.0, 0.5]),
    # signs
    ("-a + a", {"a": [1, 2]}, [0, 0]),
    ("-a", {"a": np.float64(-0.0)}, 0.0),
    ("-99999999999999999999", {}, -99999999999999999999),
    ("-True", {}, -1),
    ("+True", {}, 1),
    # comparisons
    ("a == b", {"a": np.float64(1), "b": 1}, T),
    ("a > 1", {"a": [1, 2, 3]}, [F, T, T]),
    ("a > 1 and a < 3", {"a": [1, 2, 3]}, [F, T, F]),
    ("a > 2", {"a": [1.5, NAN, 3.0]}, [F, F, T]),
    ("a > 1", {"a": np.array([1.5, NAN])}, [T, F]),
    # membership
    ("a in b", {"a": 2, "b": (1, 2)}, T),
    ("a in b", {"a": np.str_("x"), "b": ["x", "y"]}, T),
    ("a in [1, None]", {"a": [None, 2, 1.0]}, [T, F, T]),
    ("a in [1, 2]", {"a": []}, []),
    # logic
    ("a or b", {"a": 0, "b": 2.5}, 2.5),
    ("a and b", {"a": "x", "b": None}, None),
    ("a or b", {"a": [True, False], "b": (False, False)}, [T, F]),
    ("a or b", {"a": np.float64(0), "b": [1, 2]}, [T, T]),
    ("not a", {"a": np.bool_(False)}, T),
    ("not a", {"a": [0.0, NAN, 2.0]}, [T, F, F]),
    # a text array beside an object array or none: the host's operator per pair
    ("holder or segment", {"holder": ["state", None, ""], "segment": ["a", "b", "c"]},
     ["state", "b", "c"]),
    ("segment and holder", {"holder": ["state", None, ""], "segment": ["a", "b", "c"]},
     ["state", None, ""]),
    ("s or None", {"s": ["x", ""]}, ["x", None]),
    ("None and s", {"s": ["x", ""]}, [None, None]),
]


@rows(HOST_VALUES)
def test_operators_take_host_arguments_and_give_host_values(formula, args, expected):
    check(formula, args, expected)


ERROR_TEXTS = [
    ('"a" - "b"', {}, TypeError, "unsupported operand type(s) for -: 'str' and 'str'"),
    ("None * 2", {}, TypeError, "unsupported operand type(s) for *: 'NoneType' and 'int'"),
    ("a + 1", {"a": [1, None]}, TypeError, "unsupported operand type(s) for +: 'NoneType' and 'int'"),
    ('"a" * 1.5', {}, TypeError, "can't multiply sequence by non-int of type 'float'"),
    ('"x" * 100000001', {}, ValueError,
     "Value too large: 100000001 elements or characters exceed the limit of 100000000"),
    ("a / 0", {"a": [99999999999999999999, 1]}, ZeroDivisionError, "division by zero"),
    ('-"abc"', {}, TypeError, "bad operand type for unary -: 'str'"),
    ("-a", {"a": [True, False]}, TypeError,
     "The numpy boolean negative, the `-` operator, is not supported, use the `~` operator or the "
     "logical_not function instead."),
    ("[1, 2] + [1, 2, 3]", {}, ValueError, "operands could not be broadcast together with shapes (2,) (3,) "),
    ("[[1], 2] + [[3], 4]", {}, ValueError,
     "setting an array element with a sequence. The requested array has an inhomogeneous shape after "
     "1 dimensions. The detected shape was (2,) + inhomogeneous part."),
    ('"a" < 1', {}, TypeError, "'<' not supported between instances of 'str' and 'int'"),
    ('1 >= "a"', {}, TypeError, "'>=' not supported between instances of 'int' and 'str'"),
    ("None < 1", {}, TypeError, "'<' not supported between instances of 'NoneType' and 'int'"),
    ('None > "a"', {}, TypeError, "'>' not supported between instances of 'NoneType' and 'str'"),
    ("[1, 2, 3] < [1, 2]", {}, ValueError, "operands could not be broadcast together with shapes (3,) (2,) "),
    ('1 in "abc"', {}, TypeError, "'in <string>' requires string as left operand, not int"),
    ('None not in "abc"', {}, TypeError, "'in <string>' requires string as left operand, not NoneType"),
    ("1 in 5", {}, TypeError, "argument of type 'int' is not iterable"),
    ("1 not in True", {}, TypeError, "argument of type 'bool' is not iterable"),
    ("1 in None", {}, TypeError, "argument of type 'NoneType' is not iterable"),
    ("1 in [[1, 2], [3, 4]]", {}, TypeError, "unhashable type: 'numpy.ndarray'"),
    ("[[1, 2], [3, 4]] in [1, 2]", {}, TypeError, "unhashable type: 'numpy.ndarray'"),
    ("[True, False] or [True, False, True]", {}, ValueError,
     "operands could not be broadcast together with shapes (2,) (3,) "),
    ('["a", ""] or True', {}, TypeError,
     "ufunc 'logical_or' not supported for the input types, and the inputs could not be safely "
     "coerced to any supported types according to the casting rule ''safe''"),
    ("s or t", {"s": ["a", ""], "t": ["b", "c"]}, TypeError,
     "ufunc 'logical_or' not supported for the input types, and the inputs could not be safely "
     "coerced to any supported types according to the casting rule ''safe''"),
    ('not ["a", ""]', {}, TypeError,
     "ufunc 'logical_not' not supported for the input types, and the inputs could not be safely "
     "coerced to any supported types according to the casting rule ''safe''"),
    # Both operands are evaluated before any operator: a missing name fails even where
    # the host's own operators would not look at it.
    ("d < e", {}, KeyError, "'Variable not found: 'd'"),
    ("1 < e", {}, KeyError, "'Variable not found: 'e'"),
    ("0 * d", {}, KeyError, "'Variable not found: 'd'"),
    ("-x", {}, KeyError, "'Variable not found: 'x'"),
    ("True or d", {}, KeyError, "'Variable not found: 'd'"),
    ("False and d", {}, KeyError, "'Variable not found: 'd'"),
    ("d or e", {}, KeyError, "'Variable not found: 'd'"),
    ("True or f(1)", {}, KeyError, "Function not found: 'f'"),
]


@pytest.mark.parametrize("formula, args, error, text", ERROR_TEXTS, ids=[row[0] for row in ERROR_TEXTS])
def test_operator_failures_reach_the_host_with_their_texts(formula, args, error, text):
    with pytest.raises(error) as caught:
        ENGINE.solve(formula, args)
    assert type(caught.value) is error and caught.value.args == (text,)


# Argument columns of the selection cases.
SEGMENT = ["bond", "repo", "fund", "fund", "cash"]
SUBSEGMENT = ["gov", "repo", "credit", "equity", "cash"]
HOLDER = ["state", "state", "manager", None, None]
COLUMNS = {"segment": SEGMENT, "subsegment": SUBSEGMENT, "holder": HOLDER}
TYPES = ["Government Bond", "Corporate Bond", "Fund", "Fund", "Provision", "Cash"]
SUBTYPES = ["LFT", "Debenture", "FIRF", "FIDC", "Provision", "Cash"]
SECURITIES = {"sec_attribute_instrument_type": TYPES, "sec_attribute_instrument_subtype": SUBTYPES}
HOLDER_19 = [f"holder {i}" for i in range(9)] + [None] * 10
SHARES = ["Ordinary Share", "Preferred Share", "Unit", "Subscription Right"]
SEGMENT_43 = ["Repurchase"] + [SHARES[i % 4] for i in range(36)] + [f"other {i}" for i in range(6)]
ISSUER_43 = ["XK01"] + ["ZZ99"] * 42
ASSET_CLASS_43 = ["Equity"] * 43

SELECTIONS = [
    ('subsegment == "equity"', COLUMNS, [F, F, F, T, F]),
    ('segment != "stock"', COLUMNS, [T] * 5),
    ('holder == "bank"', COLUMNS, [F] * 5),
    ('holder == "bank"', {"holder": HOLDER_19}, [F] * 19),
    ('holder != "bank"', {"holder": HOLDER_19}, [T] * 19),
    ("'segment' == \"Repurchase\"", {"segment": SEGMENT_43}, [T] + [F] * 42),
    (
        "'segment' == \"Repurchase\" and 'issuer' == \"XK01\"",
        {"segment": SEGMENT_43, "issuer": ISSUER_43},
        [T] + [F] * 42,
    ),
    (
        "'segment' == \"ETF\" and 'asset_class' == \"Equity\"",
        {"segment": SEGMENT_43, "asset_class": ASSET_CLASS_43},
        [F] * 43,
    ),
    (
        "'subsegment' in [\"Ordinary Share\", \"Preferred Share\", \"Bonus Issue\", "
        '"Subscription Receipt", "Subscription Right", "Unit"]',
        {"subsegment": SEGMENT_43},
        [F] + [T] * 36 + [F] * 6,
    ),
    ('segment in ["bond", "repo"]', COLUMNS, [T, T, F, F, F]),
    ('holder == "bank" and segment != "stock"', COLUMNS, [F] * 5),
    (
        'segment in ["bond", "repo"] or subsegment == "equity" and holder == "bank" '
        'and segment != "stock"',
        COLUMNS,
        [T, T, F, F, F],
    ),
    ('sec_attribute_instrument_subtype in ["FIDC", "FIDC-NP"]', SECURITIES, [F, F, F, T, F, F]),
    (
        'sec_attribute_instrument_type in ["Corporate Bond", "Synthetical Bond", "Bank Note"]',
        SECURITIES,
        [F, T, F, F, F, F],
    ),
    (
        'sec_attribute_instrument_type in ["Corporate Bond", "Synthetical Bond", "Bank Note"] '
        'or sec_attribute_instrument_subtype in ["FIDC", "FIDC-NP"]',
        SECURITIES,
        [F, T, F, T, F, F],
    ),
    (
        '"Government Bond" in ["Corporate Bond", "Synthetical Bond", "Bank Note"] '
        'or sec_attribute_instrument_subtype in ["FIDC", "FIDC-NP"]',
        SECURITIES,
        [F, F, F, T, F, F],
    ),
    ('False or sec_attribute_instrument_subtype in ["FIDC", "FIDC-NP"]', SECURITIES, [F, F, F, T, F, F]),
    ('True and sec_attribute_instrument_subtype in ["FIDC", "FIDC-NP"]', SECURITIES, [F, F, F, T, F, F]),
    ('True or sec_attribute_instrument_subtype in ["FIDC", "FIDC-NP"]', SECURITIES, [T] * 6),
]


@rows(SELECTIONS)
def test_selections_over_argument_columns(formula, args, expected):
    check(formula, args, expected)


def test_arguments_are_left_unchanged():
    args = {"segment": list(SEGMENT), "holder": list(HOLDER)}
    ENGINE.solve('segment == "fund" or holder != "state"', args)
    assert args == {"segment": SEGMENT, "holder": HOLDER}


def test_a_call_is_an_operand_like_any_other():
    assert_host_value(ENGINE.solve("1 + round(a, 1)", {"a": 1.2345}), 2.2)
