"""Operators end to end: formula text and host arguments in, host values out,
through `Expression().solve` (and the engine's `parser` for the trees).

Table rows are (formula, args, expected); `expected` is the host value that
`solve` returns (its type is checked too: a host bool is never a number or a
NumPy scalar) or a `Raises` of the exception type and a fragment of its text.
"""

from typing import NamedTuple

import pytest
from lark import Token, Tree

from expression import Expression

T, F = True, False
ENGINE = Expression()


class Raises(NamedTuple):
    error: type
    fragment: str = ""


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
    if isinstance(expected, Raises):
        with pytest.raises(expected.error) as caught:
            ENGINE.solve(formula, args)
        assert expected.fragment in str(caught.value)
    else:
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


# ------------------------------------------------ comparisons by operand kind

TWO_NUMBERS = [
    ("2 < 3", {}, T),
    ("3 < 2", {}, F),
    ("3 < 3", {}, F),
    ("2 <= 3", {}, T),
    ("3 <= 2", {}, F),
    ("3 <= 3", {}, T),
    ("3 > 2", {}, T),
    ("2 > 3", {}, F),
    ("3 > 3", {}, F),
    ("3 >= 2", {}, T),
    ("2 >= 3", {}, F),
    ("3 >= 3", {}, T),
    ("3 == 2", {}, F),
    ("3 == 3", {}, T),
    ("3 != 2", {}, T),
    ("3 != 3", {}, F),
    ("1 == 1.0", {}, T),
    ("2.5 > 2", {}, T),
]

TWO_TEXTS = [
    ('"test" == "test"', {}, T),
    ('"test" == "Test"', {}, F),
    ('"test" != "test"', {}, F),
    ('"test" != "Test"', {}, T),
    ('"Test" < "test"', {}, T),
    ('"ab" < "abc"', {}, T),
]

TWO_ARRAYS = [
    ("[1, 2, 3, 4] < [2, 2, 2, 2]", {}, [T, F, F, F]),
    ("[1, 2, 3, 4] <= [2, 2, 2, 2]", {}, [T, T, F, F]),
    ("[1, 2, 3, 4] > [2, 2, 2, 2]", {}, [F, F, T, T]),
    ("[1, 2, 3, 4] >= [2, 2, 2, 2]", {}, [F, T, T, T]),
    ("[1, 2, 3, 4] == [1, 2, 3, 4]", {}, [T, T, T, T]),
    ("[1, 2, 3, 4] == [1, 2, 3, 5]", {}, [T, T, T, F]),
    ("[1, 2, 3, 4] != [1, 2, 3, 4]", {}, [F, F, F, F]),
    ("[1, 2, 3, 4] != [1, 2, 3, 5]", {}, [F, F, F, T]),
    ("[1, 2, 3] == [2]", {}, [F, T, F]),
]

ARRAY_AND_NUMBER = [
    ("[1, 2, 3, 4] < 3", {}, [T, T, F, F]),
    ("3 < [1, 2, 3, 4]", {}, [F, F, F, T]),
    ("[1, 2, 3, 4] <= 3", {}, [T, T, T, F]),
    ("3 <= [1, 2, 3, 4]", {}, [F, F, T, T]),
    ("[1, 2, 3, 4] > 3", {}, [F, F, F, T]),
    ("3 > [1, 2, 3, 4]", {}, [T, T, F, F]),
    ("[1, 2, 3, 4] >= 3", {}, [F, F, T, T]),
    ("3 >= [1, 2, 3, 4]", {}, [T, T, T, F]),
    ("[1, 2, 3, 4] == 3", {}, [F, F, T, F]),
    ("3 == [1, 2, 3, 4]", {}, [F, F, T, F]),
    ("[1, 2, 3, 4] != 3", {}, [T, T, F, T]),
    ("3 != [1, 2, 3, 4]", {}, [T, T, F, T]),
    ("a > 1", {"a": [1, 2, 3]}, [F, T, T]),
    ("a > 1 and a < 3", {"a": [1, 2, 3]}, [F, T, F]),
]

MIXED_COMPARISONS = [
    ('"a" == 1', {}, F),
    ('"a" != 1', {}, T),
    ('"1" == 1', {}, F),
    ("None == None", {}, T),
    ("None == 0", {}, F),
    ("None != 0", {}, T),
    ('None == "a"', {}, F),
    ("True == 1", {}, T),
    ("False < 1", {}, T),
    ("1 < 2 < 3", {}, F),
    ("2 == 2 == 2", {}, F),
    ("3 > 2 > 1", {}, T),
    ("1 < 5 in [5]", {}, F),
    ("1 == 1 == 2", {}, F),
    ("1 == 1 == 2 == 3", {}, F),
    ("1 == 1 == 1 == 1", {}, T),
    (" == ".join(["1"] * 8), {}, T),
    ("1 if 2 > 3 else 0", {}, 0),
    ("1 if 2 != 2 else 0", {}, 0),
    ("1 if 2 < 3 else 0", {}, 1),
    ("1 if 2 == 2 else 0", {}, 1),
    ('"yes" if 1 < 2 else "no"', {}, "yes"),
    ("a > 2", {"a": [1.5, float("nan"), 3.0]}, [F, F, T]),
]

COMPARISON_FAILURES = [
    ('"a" < 1', {}, Raises(TypeError, "'<' not supported between instances of 'str' and 'int'")),
    ('1 >= "a"', {}, Raises(TypeError, "'>=' not supported between instances of 'int' and 'str'")),
    ("None < 1", {}, Raises(TypeError, "'<' not supported between instances of 'NoneType' and 'int'")),
    ('None > "a"', {}, Raises(TypeError, "'>' not supported")),
    ("[1, 2, 3] == [1, 2]", {}, Raises(ValueError, "operands could not be broadcast together")),
    ("[1, 2, 3] < [1, 2]", {}, Raises(ValueError, "operands could not be broadcast together")),
    ("d < e", {}, Raises(KeyError, "Variable not found: 'd'")),
    ("1 < e", {}, Raises(KeyError, "Variable not found: 'e'")),
]


@rows(TWO_NUMBERS + TWO_TEXTS + TWO_ARRAYS + ARRAY_AND_NUMBER + MIXED_COMPARISONS + COMPARISON_FAILURES)
def test_comparisons(formula, args, expected):
    check(formula, args, expected)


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


# ------------------------------------------- membership and boolean operators

SCALAR_LOGIC = [
    ("True or False", {}, T),
    ("False or True", {}, T),
    ("True or True", {}, T),
    ("False or False", {}, F),
    ("True and False", {}, F),
    ("False and True", {}, F),
    ("True and True", {}, T),
    ("False and False", {}, F),
    ('True or "batata"', {}, T),
    ('False or "batata"', {}, "batata"),
    ('True and "batata"', {}, "batata"),
    ('False and "batata"', {}, F),
    ('0 or "x"', {}, "x"),
    ('"" or 0', {}, 0),
    ("None and 1", {}, None),
    ("1 and 2 and 3", {}, 3),
    ('0 or "" or None', {}, None),
    ("False or False or 3", {}, 3),
    ("not (True and False)", {}, T),
    ("True and not False", {}, T),
    ("False or not False", {}, T),
    ("(True or False) and False", {}, F),
    ("not (False or False)", {}, T),
    ("(2 < 3) and (3 < 4)", {}, T),
    ("((1 + 2) > 2) or ((3 - 1) == 1)", {}, T),
    ("True and False or not (1 > 2) and (2 < 3)", {}, T),
    ("True and not True and False", {}, F),
    ("True and True and False", {}, F),
    ("None if (False or (1 > 2)) else (True if (1 < 2) else False)", {}, T),
    ("(1 + 2) * (3 + 4) // 2 if (1 < 2 and 2 < 3) else 0", {}, 10.0),
    ("(1 + 2) * (3 + 4) // 2 if (1 < 2 or 2 > 3) else 0", {}, 10.0),
    ("(1 + 2) * (3 + 4) // 2 if not (1 > 2) else 0", {}, 10.0),
    ("(1 + 2) * (3 + 4) // 2 if not (1 != 1) else 0", {}, 10.0),
    ("(1 + 2) * (3 + 4) // 2 if not (1 < 2) else 0", {}, 0),
    ("(1 + 2) * (3 + 4) // 2 if not (1 == 1) else 0", {}, 0),
    ("a or b", {"a": 0, "b": 2.5}, 2.5),
    ("a and b", {"a": "x", "b": None}, None),
]

NOT = [
    ("not False", {}, T),
    ("not True", {}, F),
    ("not None", {}, T),
    ('not ""', {}, T),
    ('not "plot"', {}, F),
    ("not 0", {}, T),
    ("not 0.0", {}, T),
    ("not 1", {}, F),
    ("not 5", {}, F),
    ("[not 3]", {}, [F]),
    ('not [False, True, None, "", "plot", 0, 1, 5]', {}, [T, F, T, T, F, T, F, F]),
    ("not [0, 1, 2]", {}, [T, F, F]),
    ("not a", {"a": [0.0, float("nan"), 2.0]}, [T, F, F]),
]

ARRAY_LOGIC = [
    ("[True, False, True, False] or [True, True, False, False]", {}, [T, T, T, F]),
    ("[True, False, True, False] and [True, True, False, False]", {}, [T, F, F, F]),
    ("[True, False, True, False] or False", {}, [T, F, T, F]),
    ("True or [True, False, True, False]", {}, [T, T, T, T]),
    ("[True, False, True, False] and False", {}, [F, F, F, F]),
    ("True and [True, False, True, False]", {}, [T, F, T, F]),
    ("True and [False, True]", {}, [F, T]),
    ("False and [False, True]", {}, [F, F]),
    ("[False, True] and True", {}, [F, T]),
    ("[False, True] and False", {}, [F, F]),
    ("[True, True] and [False, True]", {}, [F, T]),
    ("True or [False, True]", {}, [T, T]),
    ("False or [False, True]", {}, [F, T]),
    ("[False, True] or True", {}, [T, T]),
    ("[False, True] or False", {}, [F, T]),
    ("[True, True] or [False, True]", {}, [T, T]),
    ("[0, 1, 2] and 1", {}, [F, T, T]),
    ("[None, 1] or [2, 0]", {}, [2, 1]),
    ("[None, 1] and [2, 0]", {}, [None, 0]),
    ("[True, not False, True]", {}, [T, T, T]),
    ("[] or True", {}, []),
    ("not []", {}, []),
    ("a or b", {"a": [True, False], "b": (False, False)}, [T, F]),
]

MEMBERSHIP = [
    ('"plot" in ["plum", "plot", "plank"]', {}, T),
    ('["pl", "plum", "plot"] in ["plum", "plot", "plank"]', {}, [F, T, T]),
    ('"plot" in "a short plot line"', {}, T),
    ('["pl", "plum", "plot"] in "a short plot line"', {}, [T, F, T]),
    ('"pl" not in ["plum", "plot", "plank"]', {}, T),
    ('["pl", "plum", "plot"] not in ["plum", "plot", "plank"]', {}, [T, F, F]),
    ('"plum" not in "a short plot line"', {}, T),
    ('["pl", "plum", "plot"] not in "a short plot line"', {}, [F, T, F]),
    ("1 in []", {}, F),
    ("1 not in []", {}, T),
    ("[] in [1, 2]", {}, []),
    ("[] not in [1, 2]", {}, []),
    ("a in [1, 2]", {"a": []}, []),
    ("2 in [1, 2, 3]", {}, T),
    ("4 not in [1, 2, 3]", {}, T),
    ("2 not in [1, 2, 3]", {}, F),
    ('"a" in "cat"', {}, T),
    ('"z" not in "cat"', {}, T),
    ('"ABY" in ["ABX", "ABY", "ABZ"]', {}, T),
    ('"AB" not in ["ABX", "ABY", "ABZ"]', {}, T),
    ("True in [1, 2]", {}, T),
    ("1.0 in [1, 2]", {}, T),
    ('"1" in [1, 2]', {}, F),
    ('1 in ["1", "2"]', {}, F),
    ('1 in ["a", 1]', {}, F),
    ('"1" in ["a", 1]', {}, T),
    ("None in [1, None]", {}, T),
    ("None in [1, 2]", {}, F),
    ("a in [1, None]", {"a": [None, 2, 1.0]}, [T, F, T]),
    ("1 + 1 in [2]", {}, T),
    ("not 2 in [1]", {}, T),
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
]

LOGIC_FAILURES = [
    ("True or d", {}, Raises(KeyError, "Variable not found: 'd'")),
    ("False and d", {}, Raises(KeyError, "Variable not found: 'd'")),
    ("d or e", {}, Raises(KeyError, "Variable not found: 'd'")),
    ("True or f(1)", {}, Raises(KeyError, "Function not found: 'f'")),
    ("[True, False] or [True, False, True]", {}, Raises(ValueError, "could not be broadcast")),
    ('["a", ""] or True', {}, Raises(TypeError)),
    ('not ["a", ""]', {}, Raises(TypeError)),
    ('1 in "abc"', {}, Raises(TypeError, "requires string as left operand")),
    ('None not in "abc"', {}, Raises(TypeError, "requires string as left operand")),
    ("1 in 5", {}, Raises(TypeError, "argument of type 'int' is not")),
    ("1 not in True", {}, Raises(TypeError, "argument of type 'bool' is not")),
    ("1 in None", {}, Raises(TypeError, "argument of type 'NoneType' is not")),
    ("1 in [[1, 2], [3, 4]]", {}, Raises(TypeError, "unhashable")),
    ("[[1, 2], [3, 4]] in [1, 2]", {}, Raises(TypeError, "unhashable")),
]


@rows(SCALAR_LOGIC + NOT + ARRAY_LOGIC + MEMBERSHIP + LOGIC_FAILURES)
def test_membership_and_boolean_operators(formula, args, expected):
    check(formula, args, expected)


# ------------------------------------------------------- arithmetic and signs

ARITHMETIC = [
    ("1 + a", {"a": 1.2}, 2.2),
    ('"Hello" + a', {"a": "World"}, "HelloWorld"),
    ("[-1.1, 0] + a", {"a": [1.1, -2.2]}, [0.0, -2.2]),
    ("-a + a", {"a": [1, 2]}, [0, 0]),
    ("a * 2 + b / c - 1", {"a": [1.0, 2.0], "b": [3.0, 4.0], "c": [0.0, 2.0]}, [1.0, 5.0]),
    ('"foo" + ("bar" if 1 < 2 else "baz")', {}, "foobar"),
    ("(1 + 2) * (3 if True else 4) + (5 if False else 6)", {}, 15),
    ("[1 if True else 2, 3 if False else 4, 5 + (1 if 2 < 3 else 0)]", {}, [1, 4, 6]),
    ("(True or False) + 1", {}, 2),
    ("99999999999999999999 + 1", {}, 100000000000000000000),
    ("-99999999999999999999", {}, -99999999999999999999),
    ("-True", {}, -1),
    ("+True", {}, 1),
    ("-[1, -2, 3, ---4, 0]", {}, [-1, 2, -3, 4, 0]),
    ("[-(not 3)]", {}, [0]),
    ("5 // 2", {}, 2.0),
    ("7 // 3", {}, 2.0),
    ("10 % 3", {}, 1.0),
    ("5 / 0", {}, 0.0),
    ("[1, 2] // 0", {}, [0, 0]),
    ("[1, 2] / 0", {}, [0.0, 0.0]),
    ("a / 2", {"a": float("nan")}, 0.0),
    ("a / 2", {"a": [float("inf"), 1.0]}, [0.0, 0.5]),
    ("a - a", {"a": float("inf")}, None),  # NaN leaves as None
    ("a + 1", {"a": [float("inf"), 1.0]}, [None, 2.0]),
    ("1e308 * 10", {}, None),
    ("[1, 2] + [1, 2, 3]", {}, Raises(ValueError, "operands could not be broadcast together")),
    ("[[1], 2] + [[3], 4]", {}, Raises(ValueError)),
    ("0 * d", {}, Raises(KeyError, "Variable not found: 'd'")),
    ('"a" - "b"', {}, Raises(TypeError, "unsupported operand type(s) for -: 'str' and 'str'")),
    ("None * 2", {}, Raises(TypeError, "unsupported operand type(s) for *: 'NoneType' and 'int'")),
    ('"a" * 1.5', {}, Raises(TypeError, "can't multiply sequence by non-int of type 'float'")),
    ('"x" * 100000001', {}, Raises(ValueError, "exceed the limit of 100000000")),
    ("a / 0", {"a": [99999999999999999999, 1]}, Raises(ZeroDivisionError)),
    ('-"abc"', {}, Raises(TypeError, "bad operand type for unary -: 'str'")),
    ("-a", {"a": [True, False]}, Raises(TypeError)),
    ("-x", {}, Raises(KeyError, "Variable not found: 'x'")),
]


@rows(ARITHMETIC)
def test_arithmetic_division_and_signs(formula, args, expected):
    check(formula, args, expected)


def test_a_call_is_an_operand_like_any_other():
    assert_host_value(ENGINE.solve("1 + round(a, 1)", {"a": 1.2345}), 2.2)
