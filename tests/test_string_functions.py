"""String family, second group: casting to text, split and join, concatenation,
regular expressions, substring tests, position search, prefix and suffix
tests, slicing."""

import inspect
import math
import re

import numpy as np
import pytest
from hypothesis import assume, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from logger_recorder import record_deprecations
from shared_arguments import Color
from timed_ratio import assert_ratio_within
from tamblix._native import families
from tamblix.core.datetime import Date, DateTime
from tamblix.core.log import Logger
from tamblix.sdk.engines.expression import Expression
from tamblix.sdk.engines.expression.functions import base
from tamblix.sdk.engines.expression.functions import string as s
from tamblix.sdk.engines.expression.functions.base import get_functions

NAN = float("nan")
S = np.str_
I64 = np.int64
DAY = Date(2023, 12, 3)
MOMENT = DateTime(2023, 12, 3, 15, 30)


def obj(*items):
    out = np.empty(len(items), dtype=object)
    out[:] = list(items) if items else []
    return out


def text(*items, dtype=None):
    return np.array(items, dtype=dtype) if items else np.array([], dtype=dtype or "<U1")


def b(*items):
    return np.array(items, dtype=bool)


def i64(*items):
    return np.array(items, dtype=np.int64)


EMPTY = np.array([], dtype=np.float64)
EMPTY_TEXT = np.array([], dtype="<U1")


MASKED = np.ma.masked_array(["ab", "cd", "ef"], mask=[False, True, False])


def rows(*parts):
    """The object array that split makes of an array: one array per row."""
    return obj(*parts)


def same(actual, expected):
    """Equal values of equal types; arrays of equal element type, shape and entries."""
    if isinstance(expected, np.ndarray) or isinstance(actual, np.ndarray):
        return (
            type(actual) is type(expected)
            and actual.dtype == expected.dtype
            and actual.shape == expected.shape
            and all(same(a, e) for a, e in zip(actual, expected))
        )
    if type(actual) is not type(expected):
        return False
    if isinstance(expected, float) and math.isnan(expected):
        return math.isnan(actual)
    return actual == expected


def func(name):
    return getattr(s, "func_" + name)


def table(rows_):
    return [pytest.param(n, a, e, id=f"{n}{a!r}"[:90]) for n, a, e in rows_]


def solve(formula, variables=None):
    return Expression().solve(formula, variables or {})


# --- text casting and dropping ----------------------------------------------------

MIXED = obj(1, 2, None, "abc", False, True, DAY, MOMENT)

CASTING = [
    ("cast_string", (None,), None),
    ("cast_string", (None, "default"), "default"),
    ("cast_string", (None, 5), 5),
    ("cast_string", (None, text("a", "b")), text("a", "b")),
    ("cast_string", (None, text("a")), text("a")),
    ("cast_string", (123,), S("123")),
    ("cast_string", (123.45,), S("123.45")),
    ("cast_string", (1e16,), S("1e+16")),
    ("cast_string", (False,), S("False")),
    ("cast_string", (True,), S("True")),
    ("cast_string", ("abc",), S("abc")),
    ("cast_string", (NAN,), S("nan")),
    ("cast_string", (DAY,), S("20231203")),
    ("cast_string", (MOMENT,), S("20231203 15:30:00")),
    ("cast_string", (EMPTY_TEXT,), EMPTY_TEXT),
    ("cast_string", (EMPTY_TEXT, "default"), EMPTY_TEXT),
    ("cast_string", (obj(None, None, None),), obj(None, None, None)),
    ("cast_string", (obj(None, None, None), "default"), text("default", "default", "default")),
    (
        "cast_string",
        (MIXED, "default"),
        text("1", "2", "default", "abc", "False", "True", "20231203", "20231203 15:30:00"),
    ),
    ("cast_string", (obj(1, None),), obj("1", None)),
    ("cast_string", (np.array([1.5, NAN]),), text("1.5", "nan")),
    ("cast_string", (np.array([0.1, 2.5, 0.001], np.float32),), text("0.1", "2.5", "0.001")),
    ("cast_string", (np.array([0.1, -np.inf, 65504], np.float16),), text("0.1", "-inf", "6.55e+04")),
    ("cast_string", (np.array([0.1, 1e16, 1e-5, -0.0]),), text("0.1", "1e+16", "1e-05", "-0.0")),
    ("cast_string", (np.array([-128, 127], np.int8),), text("-128", "127")),
    ("cast_string", (np.array([2**64 - 1], np.uint64),), text("18446744073709551615")),
    ("cast_string", (np.array([True, False]),), text("True", "False")),
    ("cast_string", (text("a", "bcd", dtype="<U10"),), text("a", "bcd")),
    ("cast_string", (obj("ab", None, S("c")), "-"), text("ab", "-", "c")),
    ("cast_string", (obj("ab", None), 0), obj("ab", 0)),
    ("cast_string", (["x", None, 3],), obj("x", None, "3")),
    ("cast_string", (np.array([[1, 2], [3, 4]]),), text(["1", "2"], ["3", "4"])),
    ("cast_string", (Color.RED,), S("Color.RED")),
    ("cast_string", (obj(Color.RED, None),), obj("Color.RED", None)),
    ("cast_string", (MASKED,), text("ab", "--", "ef")),
    ("cast_string", (np.ma.masked_array([[1, 2]], mask=[[True, False]]),), text(["--", "2"])),
    ("cast_string", (np.ma.masked,), S("--")),
    ("cast_string", (np.ma.masked_array(np.array([0.1, 2.5], np.float32), mask=[False, True]),), text("0.1", "--")),
    ("drop_nas", (EMPTY_TEXT,), EMPTY),
    ("drop_nas", (obj(None, None),), EMPTY),
    ("drop_nas", (obj(1, "abc", None, "123", False, True),), text("abc", "123")),
    ("drop_nas", (text("abc", "123"),), text("abc", "123")),
    ("drop_nas", (obj(1, 2, 3, DAY, MOMENT),), EMPTY),
    ("drop_nas", (["a", 1, "b", 2],), text("a", "b")),
    ("drop_nas", (obj("", NAN, S("xy")),), text("", "xy")),
    ("drop_nas", (text(["a", "b"], ["c", "d"]),), EMPTY),
    ("drop_nas", ("abc",), text("a", "b", "c")),
]

# --- split and join -----------------------------------------------------------

SPLIT_JOIN = [
    ("split", ("1 2 3",), text("1", "2", "3")),
    ("split", ("1 2 3", " "), text("1", "2", "3")),
    ("split", ("1 2 3", None, 1), text("1", "2 3")),
    ("split", ("1 2 3", " ", 1), text("1", "2 3")),
    ("split", ("1 2 3", " ", 0), text("1 2 3")),
    ("split", ("1 2 3", " ", 5), text("1", "2", "3")),
    ("split", ("1 2 3", " ", -2), text("1", "2", "3")),
    ("split", ("   1   2   3   ",), text("1", "2", "3")),
    ("split", ("   1   2   3   ", " "), text("", "", "", "1", "", "", "2", "", "", "3", "", "", "")),
    ("split", ("hello world",), text("hello", "world")),
    ("split", ("hello-world", "-"), text("hello", "world")),
    ("split", ("hello", " "), text("hello")),
    ("split", ("", " "), text("")),
    ("split", (" ", " "), text("", "")),
    ("split", ("",), EMPTY),
    ("split", (" \t\n\xa0",), EMPTY),
    ("split", (None, " "), text("")),
    ("split", (None,), EMPTY),
    ("split", (12.5, "."), text("12", "5")),
    ("split", (True,), text("True")),
    ("split", (NAN,), text("nan")),
    ("split", (10203, 0), text("1", "2", "3")),
    ("split", ("   1   2   3   ", None, 1), text("1", "2   3   ")),
    ("split", ("   1   2   3   ", None, 0), text("1   2   3   ")),
    ("split", ("1 2 3", " ", "1"), text("1", "2 3")),
    ("split", ("1 2 3", " ", "many"), text("1", "2", "3")),
    ("split", ("a\tb\nc\xa0d\x1ce",), text("a", "b", "c", "d", "e")),
    ("split", (DateTime(2025, 7, 4, 12, 30),), text("20250704", "12:30:00")),
    ("split", ("a--b", "--"), text("a", "b")),
    ("split", ("aaa", "aa"), text("", "a")),
    # the text is cast first, which reads it as NumPy does: a trailing NUL is gone
    ("split", ("a\x00",), text("a")),
    ("split", ("a\x00\x00 b",), text("a\x00\x00", "b")),
    ("split", (text("hello world", "foo bar"), " "), rows(text("hello", "world"), text("foo", "bar"))),
    ("split", (text("a b", "c d e"),), rows(text("a", "b"), text("c", "d", "e"))),
    ("split", (text("1 2 3", "4 5 6"), " ", 1), rows(text("1", "2 3"), text("4", "5 6"))),
    ("split", (obj(None, "x-y", "12"), "-"), rows(text(""), text("x", "y"), text("12"))),
    ("split", (EMPTY_TEXT,), obj()),
    ("split", (EMPTY_TEXT, ""), obj()),
    ("split", (obj(None, "", "a b"),), rows(EMPTY, EMPTY, text("a", "b"))),
    (["split", (["a b", "c d e"],), rows(text("a", "b"), text("c", "d", "e"))]),
    ("join", (text("hello", "world"),), "hello world"),
    ("join", (text("hello", "world"), "-"), "hello-world"),
    ("join", (text("hello", "world"), ""), "helloworld"),
    ("join", (text("hello"),), "hello"),
    ("join", (EMPTY_TEXT,), ""),
    ("join", (text("a", "b", "c"), ","), "a,b,c"),
    ("join", ("hello", "-"), "h-e-l-l-o"),
    ("join", ("abc",), "a b c"),
    ("join", (None, "-"), ""),
    ("join", (obj(None, "x-y", "12"), "-"), "-x-y-12"),
    ("join", (text("hello", "world"), None), "helloworld"),
    ("join", ([1, 2.5, True], "+"), "1+2.5+True"),
    ("join", (text("a", "b"), 0), "a0b"),
    ("join", (text("é", "\U0001f600"), "\t"), "é\t\U0001f600"),
]

# --- concatenation --------------------------------------------------------------

T1, T2 = "  say |-> hello   ", "  to    my friend  "
A1 = text("  foo   ", "  bar  ", "  baz  ")
A2 = text(" hello world    ", "  foo  ", "  bar  ")

# (args, keyword options, expected)
CONCATENATION = [
    (("a", "b", "c"), {}, "abc"),
    (("a", "b", "c"), {"delimiter": "-"}, "a-b-c"),
    (("a", None, "c"), {"delimiter": "-"}, "a-c"),
    (("  a  ", "   b", "c  "), {"delimiter": " ", "sanitize_whitespace": True}, "a b c"),
    ((), {}, ""),
    ((None,), {}, ""),
    ((None, "b"), {"delimiter": "-"}, "-b"),
    (("a", None), {"delimiter": "-"}, "a-"),
    (("a--b", "c"), {"delimiter": "-"}, "a-b-c"),
    (("a--", "-b"), {}, "a---b"),
    (("x", 7, 2.5, True), {}, "x72.5True"),
    ((NAN,), {}, "nan"),
    ((["a", "b"], "c"), {}, "['a', 'b']c"),
    (("  foo  ", "bar"), {"delimiter": "  ,   ", "sanitize_whitespace": True}, "foo , bar"),
    (("a", "b"), {"delimiter": "\\t"}, "a\\tb"),
    (("a", "b"), {"delimiter": "."}, "a.b"),
    (("a..b", "c"), {"delimiter": ".."}, "a..b..c"),
    (("x...", "y"), {"delimiter": ".."}, "x...y"),
    ((" \t ",), {"sanitize_whitespace": True}, ""),
    ((text("a", "b"), text("c", "d")), {}, text("ac", "bd")),
    ((text("a", "b"), text("c", "d")), {"delimiter": "-"}, text("a-c", "b-d")),
    ((text("a", "b"), text("c", "d"), text("e", "f")), {}, text("ace", "bdf")),
    ((text("a", "b"), "x"), {}, text("ax", "bx")),
    (("x", text("a", "b")), {}, text("xa", "xb")),
    ((obj("a", None), text("c", "d")), {}, text("ac", "d")),
    ((obj("a", None), text("c", "d")), {"delimiter": "-"}, text("a-c", "d")),
    ((obj("a", None), obj(None, "b")), {"delimiter": "-"}, text("a", "b")),
    ((obj(None, None), obj(None, None)), {"delimiter": "-"}, text("", "")),
    (
        (text("a ", "  b"), text(" c", "d  ")),
        {"delimiter": " ", "sanitize_whitespace": True},
        text("a c", "b d"),
    ),
    ((text("-x"), text("y-")), {"delimiter": "-"}, text("x-y")),
    ((text("a", "b"),), {}, text("a", "b")),
    ((np.array([1.5, NAN]), text("a", "b")), {}, text("1.5a", "nanb")),
    (
        (T1, A1, T2, A2),
        {"delimiter": "  ,   ", "sanitize_whitespace": True},
        text(
            "say |-> hello , foo , to my friend , hello world",
            "say |-> hello , bar , to my friend , foo",
            "say |-> hello , baz , to my friend , bar",
        ),
    ),
    (
        (T1, A1, T2, A2),
        {"sanitize_whitespace": True},
        text(
            "say |-> hello foo to my friend hello world",
            "say |-> hello bar to my friend foo",
            "say |-> hello baz to my friend bar",
        ),
    ),
    (
        (None, obj(None, None, None), T2, A2),
        {"sanitize_whitespace": True},
        text("to my friend hello world", "to my friend foo", "to my friend bar"),
    ),
    ((EMPTY_TEXT, "x"), {}, EMPTY),
    ((obj(None, None), obj(None, None)), {}, text("", "")),
    ((np.array([[1, 2], [3, 4]]), "x"), {}, text("[1 2]x", "[3 4]x")),
]


def test_rows_with_a_delimiter_keep_every_blank():
    delimiter = "  |   "
    result = s.func_str_concat(T1, A1, T2, A2, delimiter=delimiter)
    assert result[0] == delimiter.join([T1, "  foo   ", T2, " hello world    "])
    assert result.dtype == np.dtype(f"<U{max(len(r) for r in result)}")


# --- regular expressions ----------------------------------------------------------

REGULAR_EXPRESSIONS = [
    ("match", ("coding", "cod"), True),
    ("match", ("hello", "h"), True),
    ("match", ("hello", "H"), False),
    ("match", (" hello", r"\s"), True),
    ("match", ("123hello", r"\d"), True),
    ("match", ("hello", "hell"), True),
    ("match", ("hello world", "world"), False),
    ("match", ("hello", ""), True),
    ("match", (None, "h"), False),
    ("match", (None, "F"), False),
    ("match", ("hello", None), False),
    ("match", (12345, "12"), True),
    ("match", (False, "Fa"), True),
    ("match", (True, "Tr"), True),
    ("match", (12345, 12), True),
    ("match", (NAN, "n"), True),
    ("match", ("ab\nc", "(?s)ab.c"), True),
    ("match", ("ab\nc", "ab.c"), False),
    ("match", (EMPTY_TEXT, "hello"), EMPTY),
    ("match", (EMPTY_TEXT, "("), EMPTY),
    ("match", (obj(None, "hello", "HELLO", " hello ", "123hello"), "h"), b(0, 1, 0, 0, 0)),
    ("match", (text("", "12345", "False", "True"), "Fa"), b(0, 0, 1, 0)),
    ("match", (text("a", "b"), None), b(0, 0)),
    ("match", (obj(None), "("), b(0)),
    ("regex", ("[alpha]", r"\[(.*?)\]", "extract", 1), "alpha"),
    ("regex", ("[alpha]", r"(?<=\[).*?(?=\])"), "alpha"),
    ("regex", ("price: 42 usd", r"\d+"), "42"),
    ("regex", ("value 12", r"\d+", "extract"), "12"),
    ("regex", (12345, r"\d{2}"), "12"),
    ("regex", ("no digits here", r"\d+"), None),
    ("regex", (None, r"\d+"), None),
    ("regex", ("price: 42 usd", r"(\d)(\d)", "extract", "2"), "2"),
    ("regex", ("price: 42 usd", r"(\d)(\d)", "extract", 1.0), "4"),
    ("regex", ("price: 42 usd", r"(\d)(\d)", "extract", "num"), "42"),
    ("regex", ("abc", "a(x)?b", "extract", 1), None),
    ("regex", ("abc", "x*"), ""),
    ("regex", ("a1", r"\d", "Replace"), "1"),
    ("regex", ("a1", r"\d", None), "1"),
    ("regex", ("a1", r"\d", ""), "1"),
    ("regex", ("a1", r"\d", 5), "1"),
    ("regex", ("a1b2c3", r"\d", "clean"), "abc"),
    ("regex", ("hello   world", r"\s+", "replace", "_"), "hello_world"),
    ("regex", ("a1b2c3", r"\d", "sub", "-"), "a-b-c-"),
    ("regex", ("no match", r"\d+", "clean"), "no match"),
    ("regex", ("a1b2c3", r"\d", "clean", "x"), "axbxcx"),
    ("regex", ("a1b2c3", r"\d", "clean", 0), "a0b0c0"),
    ("regex", ("a1b2c3", r"\d", "clean", False), "aFalsebFalsecFalse"),
    ("regex", ("abc", "x*", "replace", "-"), "-a-b-c-"),
    ("regex", ("a1b2", r"(\d)", "replace", r"<\1>"), "a<1>b<2>"),
    ("regex", (None, r"\d", "clean"), None),
    ("regex", ("a1b2c3", None, "clean"), None),
    ("regex", ("ABC", "(?i)b"), "B"),
    ("regex", (EMPTY_TEXT, r"\d+"), EMPTY),
    ("regex", (obj(None, "[A]", "[BC]", "none"), r"\[(.*?)\]", "extract", 1), obj(None, "A", "BC", None)),
    ("regex", (text("[A]", "none"), r"\[(.*?)\]", "extract", 1), obj("A", None)),
    ("regex", (text("a1", "b2c3", "dd"), r"\d", "clean"), text("a", "bc", "dd")),
    ("regex", (text("a1", "b2"), None), obj(None, None)),
]

# --- substring tests ------------------------------------------------------------

A = obj(None, "hello", "HELLO", " hello ", "123hello")
B = np.array(["", 12345, False, True])  # stored as the texts "", "12345", "False", "True"

_IS_SUBSTRING = [
    (None, None, False),
    ("", "", True),
    ("a", "", False),
    ("", "a", True),
    (None, "h", False),
    ("hello", "h", False),
    ("hello", "H", False),
    (" hello", " ", False),
    ("123hello", "123", False),
    ("hello", "hello", True),
    ("hello", "hello world", True),
    (None, "F", False),
    (12345, "12", False),
    (False, "Fa", False),
    (True, "Tr", False),
    ("F", None, False),
    ("12", 12345, True),
    ("Fa", False, True),
    ("Tr", True, True),
    ("x", "a longer text with x", True),
    ("2023", DAY, True),
    (A, "h", b(0, 0, 0, 0, 0)),
    (B, "F", b(1, 0, 0, 0)),
    (A, None, b(0, 0, 0, 0, 0)),
    ("h", A, b(0, 1, 0, 1, 1)),
    ("F", B, b(0, 0, 1, 0)),
    (None, A, b(0, 0, 0, 0, 0)),
    ("x", text("a text with x", "x"), b(1, 1)),
    ("a", EMPTY_TEXT, EMPTY),
    (EMPTY_TEXT, "a", EMPTY),
    (["ab", None, 3], "ab3", b(1, 0, 1)),
    ("b", ("ab", "c"), b(1, 0)),
    (text(["ab", "c"], ["d", "ab"]), "ab", np.array([[True, False], [False, True]])),
]

SUBSTRINGS = [("is_substring", (x, y), r) for x, y, r in _IS_SUBSTRING] + [
    ("has_substring", (y, x), r) for x, y, r in _IS_SUBSTRING
]

# --- position search -------------------------------------------------------------

FIND_ARRAY = obj(None, "hello", "12345", 12345, False, True)

POSITIONS = [
    *[
        ("find", args, I64(r))
        for args, r in [
            (("hello world", "world"), 6),
            (("hello world", "hello"), 0),
            (("hello world", " "), 5),
            (("hello world", "earth"), -1),
            (("12345", "234"), 1),
            (("12345", "6"), -1),
            (("", ""), 0),
            (("", "a"), -1),
            (("a", ""), 0),
            (("abc", "b", 1), 1),
            (("abc", "b", 1, None), 1),
            (("abc", "b", 1, 2), 1),
            (("12345", 234), 1),
            ((12345, "23"), 1),
            ((False, "al"), 1),
            ((True, "ru"), 1),
            (("hello world", "o", -5), 7),
            (("hello world world", "world", 7), 12),
            (("abc", "", 1), 1),
            (("a", "", 5), -1),
            (("abc", "", 3), 3),
            (("abc", None), 0),
            (("abc", None, 2), 2),
            ((NAN, "a"), 1),
            ((DAY, "12"), 4),
            (("ab\0", "b\0"), 1),
            (("aé\U0001f600b", "b"), 3),
        ]
    ],
    *[
        ("rfind", args, I64(r))
        for args, r in [
            (("hello world world", "world"), 12),
            (("hello world", "hello"), 0),
            (("hello world", " "), 5),
            (("hello world", "earth"), -1),
            (("12341234", "1234"), 4),
            (("12345", "6"), -1),
            (("", ""), 0),
            (("", "a"), -1),
            (("a", ""), 1),
            (("abc", "b", 1), 1),
            (("abc", "b", 1, None), 1),
            (("abc", "b", 1, 2), 1),
            (("12341234", 1234), 4),
            ((12345, "23"), 1),
            ((False, "al"), 1),
            ((True, "ru"), 1),
            (("hello world", "o", 0, -5), 4),
            (("abc", "", 0, 2), 2),
            (("a", "", 5), -1),
            (("abc", None), -1),
            (("None", None), 0),
        ]
    ],
    *[
        (name, args, r)
        for name in ("index", "rindex")
        for args, r in [
            (("hello world", "hello"), 0),
            (("hello world", " "), 5),
            (("", ""), 0),
            ((12345, "23"), 1),
            ((False, "al"), 1),
            ((True, "ru"), 1),
            (("abc", "b", None), 1),
            ((None, "test"), None),
            (("abc", None), None),
        ]
    ],
    ("index", ("hello world", "world"), 6),
    ("index", ("12345", "234"), 1),
    ("index", ("12345", 234), 1),
    ("index", ("a", ""), 0),
    ("index", ("hello world", "o", -5), 7),
    ("index", ("abc", "", 3), 3),
    ("rindex", ("hello world world", "world"), 12),
    ("rindex", ("12341234", "1234"), 4),
    ("rindex", ("12341234", 1234), 4),
    ("rindex", ("a", ""), 1),
    ("rindex", ("Hello World", "o"), 7),
    ("rindex", ("hello world", "o", 0, -5), 4),
    *[(name, (None, "test"), None) for name in ("find", "rfind")],
    *[(name, (EMPTY_TEXT, "test"), np.array([], dtype=np.int64)) for name in ("find", "rfind")],
    *[(name, (EMPTY_TEXT, "test"), EMPTY) for name in ("index", "rindex")],
    *[(name, (FIND_ARRAY, "e"), obj(None, 1, -1, -1, 4, 3)) for name in ("find", "rfind")],
    *[(name, (obj(None, "12345", 12345), "23"), obj(None, 1, 1)) for name in ("index", "rindex")],
    *[
        (name, (obj(None, "hello", False, True), "e"), obj(None, 1, 4, 3))
        for name in ("index", "rindex")
    ],
    ("find", (obj("hello", 12345), "e"), i64(1, -1)),
    ("find", (text("hello", "12345"), "e"), i64(1, -1)),
    ("rfind", (text("hello", "eel"), "e"), i64(1, 1)),
    ("index", (text("hello", "hello world"), "e"), i64(1, 1)),
    ("rindex", (text("hello", "hello world"), "o"), i64(4, 7)),
    ("index", (text("a", "b"), None), obj(None, None)),
    ("find", (["hello", None], "e"), obj(1, None)),
    ("find", (text("hello", "world"), text("o", "l")), i64(-1, -1)),
    ("find", (text("ab", "ba"), "a", 1), i64(-1, 1)),
    ("find", (Color.RED, "R"), I64(6)),
    ("find", (MASKED, "-"), i64(-1, 0, -1)),
    ("rfind", (MASKED, "-"), i64(-1, 1, -1)),
]

# --- prefix and suffix tests -------------------------------------------------------

T, F = np.True_, np.False_

AFFIXES = [
    *[
        ("startswith", args, r)
        for args, r in [
            (("hello", "h"), T),
            (("hello", "H"), F),
            ((" hello", " "), T),
            (("123hello", "123"), T),
            (("Hello World", "H"), T),
            (("Hello World", "W"), F),
            ((None, "h"), None),
            ((None, "F"), None),
            ((12345, "12"), T),
            ((False, "Fa"), T),
            ((True, "Tr"), T),
            ((12345, 12), T),
            (("None", None), T),
            (("hello", None), F),
            ((None, None), None),
            (("", ""), T),
            ((NAN, "n"), T),
            ((Date(2025, 7, 4), "2025"), T),
            (("ab", "ab\0"), T),
        ]
    ],
    *[
        ("endswith", args, r)
        for args, r in [
            (("hello", "o"), T),
            (("hello", "O"), F),
            (("hello ", " "), T),
            (("hello123", "123"), T),
            (("Hello World", "d"), T),
            (("Hello World", "H"), F),
            ((None, "F"), None),
            ((12345, "45"), T),
            ((False, "e"), T),
            ((True, "e"), T),
            (("", None), T),
            (("abc", None), T),
            ((None, None), None),
            ((DateTime(2025, 7, 4, 12, 30), "12:30:00"), T),
        ]
    ],
    *[(name, (EMPTY_TEXT, "x"), np.array([], dtype=bool)) for name in ("startswith", "endswith")],
    ("startswith", (A, "h"), obj(None, True, False, False, False)),
    ("endswith", (obj(None, "hello", "HELLO", " hello ", "hello123"), "o"), obj(None, True, False, False, False)),
    ("startswith", (B, "F"), b(0, 0, 1, 0)),
    ("endswith", (B, "e"), b(0, 0, 1, 1)),
    ("startswith", (obj(None, None), "x"), obj(None, None)),
    ("startswith", (["hello", None], "h"), obj(True, None)),
    ("startswith", (text("a", "b"), text("a", "b")), b(0, 0)),
]

# --- slicing -----------------------------------------------------------------------

SLICE_OBJECTS = obj(None, "hello", "12345", 12345, False, True)

_SLICES = [
    (("", 0, 1), ""),
    (("hello world", 0, 5), "hello"),
    (("hello world", 6, 11), "world"),
    (("hello world", 0, 11), "hello world"),
    (("hello world", -1, 11), "d"),
    (("hello world", 100, 200), ""),
    (("hello world", 6.1, 11.1), "world"),
    (("12345", 1, 4), "234"),
    ((None, 0, 2), None),
    ((12345, 0, 2), "12"),
    ((False, 0, 2), "Fa"),
    ((True, 0, 2), "Tr"),
    ((S("hello"), 0, 2), "he"),
    (("hello", "x", "3"), "hel"),
    (("hello", -(2**70), 2**70), "hello"),
    ((EMPTY_TEXT, 0, 2), EMPTY),
    ((SLICE_OBJECTS, 0, 2), obj(None, "he", "12", "12", "Fa", "Tr")),
    ((text("hello", "world"), 1, 4), text("ell", "orl")),
    ((obj("abc", "de"), 0, 2), text("ab", "de")),
]

SLICES = (
    [("str_slice", args, r) for args, r in _SLICES]
    + [("substring", args, r) for args, r in _SLICES]
    + [
        ("str_slice", args, r)
        for args, r in [
            (("abcdef", 0, 6, 2), "ace"),
            (("abcdef", 1, 6, 2), "bdf"),
            (("abcdef", 0, None, 2), "ace"),
            (("abcdef", None, None, 3), "ad"),
            (("abcdef", None, None, -1), "fedcba"),
            (("abcdef",), "abcdef"),
            ((None, 0, 2, 0), None),
            (("abcdef", -2, -100, -2), "eca"),
            (("abcdef", "0", 4, "2"), "ac"),
            ((text("abcdef", "xy"), None, None, -2), text("fdb", "y")),
            ((text("abcdef", "xy"), 5, 0, -1), text("fedcb", "y")),
            ((text("a\0b", "c"), 0, 2), text("a\0", "c")),
            ((obj(None), 0, 2, 0), obj(None)),
        ]
    ]
)

RESULTS = CASTING + SPLIT_JOIN + REGULAR_EXPRESSIONS + SUBSTRINGS + POSITIONS + AFFIXES + SLICES


@pytest.fixture
def deprecations(monkeypatch):
    """The texts that the string module's logger receives as deprecations."""
    return record_deprecations(monkeypatch, s)


@pytest.mark.parametrize("name, args, expected", table(RESULTS))
def test_results(name, args, expected, deprecations):
    result = func(name)(*args)
    assert same(result, expected), result


@pytest.mark.parametrize(
    "args, options, expected",
    [pytest.param(a, o, e, id=f"{a!r}{o!r}"[:90]) for a, o, e in CONCATENATION],
)
def test_concatenation(args, options, expected):
    result = s.func_str_concat(*args, **options)
    assert same(result, expected), result


def test_arguments_are_never_changed():
    values = obj(None, "a b", 12, "x-y")
    texts = text("hello world", "foo")
    for name, args in [
        ("cast_string", (values, "d")),
        ("drop_nas", (values,)),
        ("split", (texts, " ")),
        ("split", (values,)),
        ("join", (values, "-")),
        ("str_concat", (values, texts[:1].repeat(4))),
        ("regex", (texts, "o", "replace", "0")),
        ("is_substring", ("o", texts)),
        ("find", (values, "b")),
        ("index", (texts, "o")),
        ("startswith", (values, "a")),
        ("str_slice", (texts, 1, 3)),
    ]:
        copies = [a.copy() for a in args if isinstance(a, np.ndarray)]
        result = func(name)(*args)
        assert result is not args[0]
        for before, after in zip(copies, (a for a in args if isinstance(a, np.ndarray))):
            assert same(after, before), name


# --- failures --------------------------------------------------------------------


@pytest.mark.parametrize(
    "name, args, error, message",
    [
        ("cast_string", (), TypeError, "missing 1 required positional argument: 'value'"),
        ("cast_string", (1, 2, 3), TypeError, "takes from 1 to 2 positional arguments"),
        ("drop_nas", (None,), TypeError, "'NoneType' object is not iterable"),
        ("drop_nas", (5,), TypeError, "'int' object is not iterable"),
        ("drop_nas", (DAY,), TypeError, "not iterable"),
        ("drop_nas", (), TypeError, "missing 1 required positional argument: 'arr'"),
        ("split", ("a b", ""), ValueError, "empty separator"),
        ("split", (text("a b", "c"), ""), ValueError, "empty separator"),
        ("split", ("", ""), ValueError, "empty separator"),
        ("split", ("a b", " ", 2**70), OverflowError, None),
        ("split", (), TypeError, "missing 1 required positional argument"),
        ("join", (text("a"), text("x")), AttributeError, "has no attribute 'join'"),
        ("join", (), TypeError, "missing 1 required positional argument"),
        (
            "match",
            ("a",),
            TypeError,
            "func_match takes 2 arguments but 1 was given.",
        ),
        ("match", ("a", "b", "c"), TypeError, "func_match takes 2 arguments but 3 was given."),
        ("regex", ("a",), TypeError, "func_regex takes 4 arguments but 1 was given."),
        ("regex", ("a", 1, 2, 3, 4), TypeError, "func_regex takes 4 arguments but 5 was given."),
        *[(name, (["a"], "a"), ValueError, "Input value must be a a NumPy array.") for name in ("match", "regex", "index", "rindex", "str_slice")],
        ("match", ("a", "("), re.error, "missing ), unterminated subpattern at position 0"),
        ("match", (text("a"), "("), re.error, "missing ), unterminated subpattern"),
        ("match", (obj(None, "a"), "("), re.error, "missing ), unterminated subpattern"),
        ("regex", ("a", "("), re.error, "missing ), unterminated subpattern"),
        ("regex", (text("a"), "("), re.error, "missing ), unterminated subpattern"),
        ("regex", ("a1", r"\d", "replace", r"\q"), re.error, "bad escape \\q"),
        ("regex", ("a1", r"\d", "replace", r"\2"), re.error, "invalid group reference 2"),
        ("regex", ("abc", "b", "extract", 2), IndexError, "no such group"),
        ("regex", ("abc", "b", "extract", -1), IndexError, "no such group"),
        ("regex", (text("xbc", "abc"), "b", "extract", 3), IndexError, "no such group"),
        *[
            (name, args, TypeError, "Both source and target cannot be arrays.")
            for name in ("is_substring", "has_substring")
            for args in [(EMPTY_TEXT, EMPTY_TEXT), (text("a", "b"), text("a", "b")), (["a"], ["b"])]
        ],
        ("is_substring", ("a",), TypeError, "missing 1 required positional argument"),
        ("index", ("hello world", "earth"), ValueError, "substring not found"),
        ("index", ("", "a"), ValueError, "substring not found"),
        ("rindex", ("hello world", "earth"), ValueError, "substring not found"),
        ("rindex", ("", "a"), ValueError, "substring not found"),
        ("index", ("a", "", 5), ValueError, "substring not found"),
        ("rindex", ("a", "", 5), ValueError, "substring not found"),
        ("index", (text("ab", "cd"), "a"), ValueError, "substring not found"),
        ("rindex", (obj("ab", "cd"), "b"), ValueError, "substring not found"),
        ("index", ("abc", "b", 1.5), TypeError, "slice indices must be integers"),
        ("rindex", (text("abc"), "b", "1"), TypeError, "slice indices must be integers"),
        ("index", ("a",), TypeError, "func_index takes 4 arguments but 1 was given."),
        ("rindex", ("a", 1, 2, 3, 4), TypeError, "func_rindex takes 4 arguments but 5 was given."),
        ("find", ("abc", "b", 1.5), TypeError, None),
        ("find", ("a",), TypeError, "missing 1 required positional argument"),
        ("rfind", ("a", "b", 1, 2, 3), TypeError, "takes from 2 to 4 positional arguments"),
        ("startswith", ("a",), TypeError, "missing 1 required positional argument"),
        ("endswith", ("a", "b", "c"), TypeError, "takes 2 positional arguments but 3 were given"),
        ("str_slice", ("abc", None, None, 0), ValueError, "slice step cannot be zero"),
        ("str_slice", (text("abc"), 0, 2, 0), ValueError, "slice step cannot be zero"),
        ("str_slice", ("abc", 0, 2, "0"), ValueError, "slice step cannot be zero"),
        ("str_slice", ("abc", 0, 2, 0.5), ValueError, "slice step cannot be zero"),
        ("str_slice", ("a", 1, 2, 3, 4), TypeError, "func_str_slice takes 4 arguments but 5 was given."),
        ("str_slice", (), TypeError, "missing 1 required positional argument: 'value'"),
        ("substring", ("a", 1), TypeError, "func_substring takes 3 arguments but 2 was given."),
        ("str_concat", (text("a", "b"), text("c")), ValueError, "All array arguments must have the same length for concatenation."),
        ("str_concat", (np.array("a"),), TypeError, "len() of unsized object"),
    ],
)
def test_failures(name, args, error, message, deprecations):
    with pytest.raises(error) as raised:
        func(name)(*args)
    if message is not None:
        assert message in str(raised.value)


def test_concatenation_with_a_delimiter_that_is_no_text():
    with pytest.raises(AttributeError, match="'int' object has no attribute 'join'"):
        s.func_str_concat("a", "b", delimiter=5)


# --- size ceiling --------------------------------------------------------------------


@pytest.mark.parametrize(
    "call",
    [
        lambda: s.func_join(np.array(["a"] * 20_001), "x" * 10_000),
        lambda: s.func_join("a" * 20_001, "x" * 10_000),
        lambda: s.func_str_concat(*["y" * 30_000_000] * 4),
        lambda: s.func_str_concat(np.array(["a"] * 2_000), "z" * 60_000),
        lambda: s.func_str_concat(np.array(["a"] * 2_000), "z" * 60_000, delimiter="-"),
    ],
)
def test_built_texts_stay_within_the_size_ceiling(call):
    with pytest.raises(ValueError, match="Value too large"):
        call()


# --- the deprecated substring -------------------------------------------------------

DEPRECATION = "Expression Engine 'substring' is deprecated. Use 'str_slice' function instead."


def test_substring_logs_once_per_call_and_per_element(deprecations):
    assert s.func_substring("hello", 0, 2) == "he"
    assert deprecations == [((DEPRECATION,), {})]
    s.func_substring(text("a", "b", "c"), 0, 1)
    assert len(deprecations) == 4
    s.func_substring(EMPTY_TEXT, 0, 1)
    with pytest.raises(TypeError):
        s.func_substring("a", 1)
    with pytest.raises(ValueError):
        s.func_substring(["a"], 0, 1)
    assert len(deprecations) == 4


def test_substring_goes_through_the_module_level_str_slice(monkeypatch, deprecations):
    calls = []
    monkeypatch.setattr(s, "func_str_slice", lambda *args: calls.append(args) or "sliced")
    assert s.func_substring("hello", 1, 3) == "sliced"
    assert calls == [("hello", 1, 3)]


def test_substring_of_nested_entries_slices_each_entry(deprecations):
    nested = obj(text("hello", "world"), text("abc", "de"))
    assert same(s.func_substring(nested, 0, 2), np.array([["he", "wo"], ["ab", "de"]]))
    assert same(s.func_str_slice(nested, 0, 2), text("['", "['"))


def test_a_failing_logger_stops_the_call(monkeypatch):
    class Broken:
        def deprecated(self, message):
            raise RuntimeError(message)

    monkeypatch.setattr(s, "log", Broken())
    with pytest.raises(RuntimeError, match="'substring' is deprecated"):
        s.func_substring("abc", 0, 1)


def test_deprecation_goes_to_the_module_logger(caplog):
    with caplog.at_level("WARNING", logger=s.__name__):
        s.func_substring("abc", 0, 1)
    assert [r.name for r in caplog.records] == [s.__name__]
    assert DEPRECATION in caplog.records[0].getMessage()


# --- calls by module-level name --------------------------------------------------------


def test_split_join_and_is_substring_cast_through_the_module_level_name(monkeypatch):
    seen = []
    original = s.func_cast_string

    def recording(*args):
        seen.append(args)
        return original(*args)

    monkeypatch.setattr(s, "func_cast_string", recording)
    s.func_split("a b")
    s.func_join(text("a"), "-")
    s.func_is_substring("a", "b")
    assert seen == [("a b", ""), (seen[1][0], ""), ("-", ""), ("a",), ("b",)]


def test_has_substring_and_the_element_steps_call_the_module_level_is_substring(monkeypatch):
    calls = []
    original = s.func_is_substring

    def recording(source, target):
        calls.append((source, target))
        return original(source, target)

    monkeypatch.setattr(s, "func_is_substring", recording)
    assert s.func_has_substring("hello", "ell") is True
    assert same(original("l", text("hello", "abc")), b(1, 0))
    assert calls == [("ell", "hello"), ("l", "hello"), ("l", "abc")]
    assert all(type(t) is np.str_ for _, t in calls[1:])


# --- through the engine -----------------------------------------------------------------


@pytest.mark.parametrize(
    "formula, variables, expected",
    [
        ('split(s, " ")', {"s": "hello world"}, ["hello", "world"]),
        ("split(s)", {"s": "   1   2   3   "}, ["1", "2", "3"]),
        ('split(s, " ", 1)', {"s": "1 2 3"}, ["1", "2 3"]),
        ('split(s, " ")', {"s": "hello"}, ["hello"]),
        ('split(s, " ")', {"s": ""}, [""]),
        ("split(s)", {"s": ""}, []),
        ('split(s, " ")', {"s": []}, []),
        ('join(s, "-")', {"s": ["a", None, "b"]}, "a--b"),
        ("join(split(s))", {"s": "  a \t b  "}, "a b"),
        ("str_concat(str1, str2)", {"str1": "Hello, ", "str2": "World!"}, "Hello, World!"),
        (
            "str_concat(arr1, arr2)",
            {"arr1": ["Hello", "Goodbye", "Welcome"], "arr2": (", World!", ", Everyone!", ", Home!")},
            ["Hello, World!", "Goodbye, Everyone!", "Welcome, Home!"],
        ),
        (
            "str_concat(arr1, arr2, str1)",
            {"arr1": ["Hello ", "Goodbye ", "Welcome "], "arr2": ["World", "Everyone", "Home"], "str1": "!"},
            ["Hello World!", "Goodbye Everyone!", "Welcome Home!"],
        ),
        ('str_concat("a", "b", "-")', {}, "ab-"),
        ("str_concat()", {}, ""),
        (r'regex(s, "\d+")', {"s": "price: 42 usd"}, "42"),
        (r'regex(s, "\d+")', {"s": "no digits here"}, None),
        (r'regex(s, "\[(.*?)\]", "extract", 1)', {"s": "[alpha]"}, "alpha"),
        (r'regex(s, "\d", "clean")', {"s": "a1b2c3"}, "abc"),
        (r'regex(s, "\s+", "replace", "_")', {"s": "hello   world"}, "hello_world"),
        (r'regex(s, "\[(.*?)\]", "extract", 1)', {"s": [None, "[A]", "[BC]", "none"]}, [None, "A", "BC", None]),
        (r'regex(s, "\d", "clean")', {"s": ["a1", "b2c3", "dd"]}, ["a", "bc", "dd"]),
        ('match(s, "h")', {"s": ["hello", None]}, [True, False]),
        ('find(s, "o")', {"s": ["hello", None, "world"]}, [4, None, 1]),
        ('rindex(s, "o")', {"s": "hello world"}, 7),
        ('startswith(s, "he")', {"s": "hello"}, True),
        ('endswith(s, "lo")', {"s": ["hello", "x"]}, [True, False]),
        ('is_substring("ell", s)', {"s": ["hello", "help"]}, [True, False]),
        ('has_substring(s, "ell")', {"s": "hello"}, True),
        ("str_slice(s, 1, 4)", {"s": ["hello", "world"]}, ["ell", "orl"]),
        ("str_slice(s, 0, 5, 2)", {"s": "abcdef"}, "ace"),
        ("cast_string(x)", {"x": [1, None, 2.5]}, ["1", None, "2.5"]),
        ("cast_string(x)", {"x": Color.RED}, "Color.RED"),
        ("cast_string(x)", {"x": obj(Color.RED, None)}, ["Color.RED", None]),
        ('find(x, "R")', {"x": Color.RED}, 6),
        ('startswith(x, "Color.")', {"x": Color.RED}, True),
        ('join(x, "-")', {"x": obj(Color.RED, "a")}, "Color.RED-a"),
        ('cast_string(x, "")', {"x": [1, None]}, ["1", ""]),
        ("drop_nas(x)", {"x": [1, "a", None, "b"]}, ["a", "b"]),
        (
            '"20" + cast_string(substring(s, 4, 6), "") if substring(s, 4, 6) else None',
            {"s": "ABCD25XYZ"},
            "2025",
        ),
    ],
)
def test_formulas_through_the_engine(formula, variables, expected):
    result = solve(formula, variables)
    assert result == expected and type(result) is type(expected)


def test_split_of_an_array_is_refused_as_a_final_value():
    with pytest.raises(ValueError, match="^Invalid type for vectorial argument None, "):
        solve('split(s, " ")', {"s": ["hello world", "foo bar"]})


def test_the_conditional_logs_the_substring_of_each_evaluated_branch(deprecations):
    assert solve('cast_string(substring(s, 0, 2), "") if substring(s, 2, 3) else None', {"s": "abc"}) == "ab"
    assert len(deprecations) == 2


# --- the module -------------------------------------------------------------------------

SIGNATURES = {
    "cast_string": ("(value, default=None)", "Casts the given value to a string."),
    "drop_nas": ("(arr)", "Drops the entries of the input array that are not strings."),
    "split": (
        "(source_string, separator=None, max_split=-1)",
        "Split the input string into an array of substrings using the specified separator.",
    ),
    "join": (
        "(arr, delimiter=' ')",
        "Joins the elements of the input array into a single string using the specified delimiter.",
    ),
    "str_concat": (
        "(*args, delimiter='', sanitize_whitespace=False)",
        "Concatenates multiple arguments into a single string, with optional joining string and "
        "whitespace sanitization.",
    ),
    "match": ("(source_string, regex_pattern)", None),
    "regex": ("(source_string, regex_pattern, operation='extract', value=None)", None),
    "is_substring": ("(source_string, target_string)", None),
    "has_substring": ("(source_string, target_string)", None),
    "find": (
        "(source_string, target_string, start=0, end=None)",
        "Searches for the first occurrence of a target string within a source string or array "
        "of strings.",
    ),
    "index": ("(source_string, target_string, start=0, end=None)", None),
    "rfind": (
        "(source_string, target_string, start=0, end=None)",
        "Searches for the last occurrence of a target string within a source string or array "
        "of strings.",
    ),
    "rindex": ("(source_string, target_string, start=0, end=None)", None),
    "startswith": (
        "(source_string, search_string)",
        "Checks if the string starts with the given search string",
    ),
    "endswith": (
        "(source_string, search_string)",
        "Checks if the string ends with the given search string.",
    ),
    "str_slice": ("(source_string, start_index=None, end_index=None, step=None)", None),
    "substring": ("(source_string, start_index, end_index)", None),
}

ELEMENT_WISE = {"match", "regex", "index", "rindex", "str_slice", "substring"}


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_functions_are_in_the_table_with_their_parameters(name):
    signature, doc = SIGNATURES[name]
    function = func(name)
    assert get_functions()[name] is function
    if name in ELEMENT_WISE:
        # The decorator's wrapper(value, *args, **kwargs), with the count check.
        assert str(inspect.signature(function)) == "(value: Any, *args: Any, **kwargs: Any) -> Any"
        assert function.__qualname__ == "vectorize.<locals>.wrapper"
    else:
        assert str(inspect.signature(function)) == signature
        if doc is not None:
            assert function.__doc__.splitlines()[0] == doc


def test_every_function_of_the_group_is_defined():
    # The family module also holds the functions of the other string group.
    assert set(SIGNATURES) <= {k[5:] for k in families.define("string", "x")}


def test_module_frame():
    assert isinstance(s.log, Logger) and s.log.name == s.__name__
    assert s.re is re and s.np is np and s.unicodedata.__name__ == "unicodedata"
    assert s.cast_string is base.cast_string and s.vectorize is base.vectorize
    assert s.string_vectorize is base.string_vectorize
    assert s.cast_int is base.cast_int and s.cast_np_array is base.cast_np_array
    assert isinstance(s.settings.SIMPLE_UNIQUE_ID_LENGTH, int)
    assert isinstance(s.ALPHANUMERIC, str) and callable(s.generate_random_id)
    names = set(get_functions())
    assert not {"cast_int", "cast_np_array", "string_vectorize", "vectorize", "re", "Logger"} & names


def test_keyword_arguments_from_host_callers():
    assert s.func_split(source_string="a-b", separator="-") is not None
    assert s.func_join(arr=text("a", "b"), delimiter="+") == "a+b"
    assert s.func_str_slice("hello", end_index=2) == "he"
    assert s.func_regex("a1", "\\d", operation="clean") == "a"
    with pytest.raises(TypeError, match="func_str_slice takes 4 arguments but 5 was given."):
        s.func_str_slice("hello", 1, 2, 3, end_index=2)


# --- agreement with the host and NumPy ------------------------------------------------

ALPHABET = st.sampled_from(["a", "b", "ab", " ", "\t", "\n", "\xa0", "\x1c", "é", "\U0001f600", "\0", "-"])
TEXTS = st.lists(ALPHABET, max_size=8).map("".join)
TEXT_LISTS = st.lists(TEXTS, min_size=1, max_size=6)
BOUNDS = st.one_of(st.none(), st.integers(-10, 10))


def reference_string_vectorize(operation, value, *extra):
    return base.string_vectorize(operation, None, value, *extra)


@settings(max_examples=150, deadline=None)
@given(TEXT_LISTS, st.sampled_from([None, "", "dflt", 0]), st.booleans())
def test_cast_string_agrees_with_the_general_coercion(items, default, with_none):
    values = obj(*(items + [None] if with_none else items))
    texts = np.array(items)
    for value in (values, texts):
        expected = base.string_vectorize(np.array, default, value)
        assert same(s.func_cast_string(value, default), expected)
    assert same(s.func_drop_nas(texts), np.array(texts.tolist()))


@settings(max_examples=200, deadline=None)
@given(TEXT_LISTS, TEXTS, st.integers(-10, 10), BOUNDS)
def test_find_and_prefixes_agree_with_numpy(items, target, start, end):
    texts = np.array(items)
    for value in (texts, items[0], obj(*items), obj(None, *items)):
        for name, op, extra in [
            ("find", np.char.find, (start, end)),
            ("rfind", np.char.rfind, (start, end)),
            ("startswith", np.char.startswith, ()),
            ("endswith", np.char.endswith, ()),
        ]:
            expected = reference_string_vectorize(op, value, target, *extra)
            assert same(func(name)(value, target, *extra), expected), name


BOUND_TYPES = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32,
               np.uint64, np.bool_, ">i2", ">i8", ">u4", np.float64, object]
# Past either end, negative from the end, the extremes of 64 bits (unsigned ones past the
# int64 range read wrapped, as NumPy's cast reads them).
BOUND_VALUES = st.one_of(st.integers(-12, 12), st.sampled_from([2**63 - 1, -(2**63), 2**64 - 1]))
HOST_BOUNDS = st.one_of(st.integers(-12, 12), st.sampled_from([2**63 - 1, -(2**63)]))


@st.composite
def bound_arrays(draw, length):
    """An array of bounds: of any integer width and byte order, booleans, floats or objects;
    of the texts' length, of one entry, of none; laid out strided, reversed or as a row."""
    dtype = np.dtype(draw(st.sampled_from(BOUND_TYPES)))
    size = draw(st.sampled_from([length, length, 1, None]))
    values = draw(st.lists(BOUND_VALUES, min_size=size or 1, max_size=size or 1))
    if dtype.kind in "iu":
        bits = 8 * dtype.itemsize
        values = [v % 2**bits for v in values]
        values = [v - 2**bits if dtype.kind == "i" and v >= 2 ** (bits - 1) else v for v in values]
    array = np.array(values, dtype=object).astype(dtype)
    layout = draw(st.sampled_from(["plain", "reversed", "strided", "row"]))
    if size is None:
        return array.reshape(())
    if layout == "row":
        return array.reshape(1, -1)
    if layout == "reversed":
        return array[::-1].copy()[::-1]
    if layout == "strided":
        return np.repeat(array, 2)[::2]
    return array


@st.composite
def sources_and_bounds(draw):
    items = draw(TEXT_LISTS)
    texts = np.array(items)
    source = draw(st.sampled_from([
        texts, texts[::-1], np.repeat(texts, 2)[::2], texts.astype(texts.dtype.newbyteorder()),
        texts.reshape(1, -1), items[0], obj(*items), obj(None, *items)[1:]]))
    length = 1 if isinstance(source, str) else source.shape[-1]
    start = draw(st.one_of(bound_arrays(draw(st.integers(1, 3)) if length == 1 else length),
                           HOST_BOUNDS))
    end = draw(st.one_of(st.none(), HOST_BOUNDS, bound_arrays(length)))
    return source, start, end


def outcome_of(call):
    try:
        return call()
    except Exception as error:  # noqa: BLE001 - the exception's type is the outcome
        return type(error)


@settings(max_examples=300, deadline=None)
@given(sources_and_bounds(), TEXTS)
def test_find_with_array_bounds_agrees_with_numpy(case, target):
    """NumPy's search over the texts, each within the bounds of its own entry of the
    arrays."""
    source, start, end = case
    for name, op in [("find", np.char.find), ("rfind", np.char.rfind)]:
        expected = outcome_of(lambda: reference_string_vectorize(op, source, target, start, end))
        got = outcome_of(lambda: func(name)(source, target, start, end))
        assert got is expected if isinstance(expected, type) else same(got, expected), name


def test_find_with_array_bounds_over_many_texts():
    rng = np.random.default_rng(9)
    texts = np.array(["".join(rng.choice(list("abé\U0001f600"), k % 40)) for k in range(5000)])
    start, end = rng.integers(-50, 50, 5000).astype(np.int16), rng.integers(-50, 50, 5000)
    for name, op in [("find", np.char.find), ("rfind", np.char.rfind)]:
        assert same(func(name)(texts, "ab", start, end), op(texts, "ab", start, end))


def test_find_with_array_bounds_holds_numpys_pace():
    assert_ratio_within(
        "s = np.array([f'banana{i}' for i in range(100_000)]); k = np.arange(100_000) % 9 - 4",
        'find(s, "a", k)', 'np.strings.find(s, "a", k)', 3.0)


@settings(max_examples=200, deadline=None)
@given(TEXT_LISTS, TEXTS, BOUNDS, BOUNDS)
def test_index_agrees_with_the_host(items, target, start, end):
    texts = np.array(items)
    for name in ("index", "rindex"):
        expected = []
        for item in texts.tolist():
            try:
                expected.append(getattr(item, name)(target, start, end))
            except ValueError as error:
                expected = error
                break
        if isinstance(expected, ValueError):
            with pytest.raises(ValueError, match=str(expected)):
                func(name)(texts, target, start, end)
        else:
            assert same(func(name)(texts, target, start, end), np.array(expected))


@settings(max_examples=200, deadline=None)
@given(TEXT_LISTS, BOUNDS, BOUNDS, BOUNDS)
def test_str_slice_agrees_with_the_host(items, start, end, step):
    assume(step != 0)
    texts = np.array(items)
    expected = np.array([item[start:end:step] for item in texts.tolist()])
    assert same(s.func_str_slice(texts, start, end, step), expected)


@settings(max_examples=200, deadline=None)
@given(TEXT_LISTS, st.one_of(st.none(), TEXTS.filter(bool)), st.integers(-2, 4), TEXTS)
def test_split_and_join_agree_with_the_host(items, separator, most, delimiter):
    texts = np.array(items)
    result = s.func_split(texts, separator, most)
    for row, item in zip(result, texts.tolist()):
        parts = item.split(separator, most)
        assert same(row, np.array(parts) if parts else EMPTY)
    # The delimiter and a single text are read back from a text array, as the
    # cast makes them (without trailing NULs).
    glue = str(base.string_vectorize(np.array, "", delimiter))
    single = str(base.string_vectorize(np.array, "", items[0]))
    assert s.func_join(texts, delimiter) == glue.join(texts.tolist())
    assert s.func_join(items[0], delimiter) == glue.join(single)


# Texts of each width of the host's storage: Latin-1 (the no-break space and the
# next line among its white space), two bytes (the ideographic space) and four.
SCALAR_TEXTS = st.lists(st.sampled_from(["a", " ", "\xe9", "\xa0", "\x85", "\u65e5", "\u3000",
                                         "\U0001f600", "-"]), max_size=10).map("".join)


@settings(max_examples=300, deadline=None)
@given(SCALAR_TEXTS, st.one_of(st.none(), SCALAR_TEXTS.filter(bool)), st.integers(-2, 4))
def test_split_of_a_single_text_agrees_with_the_host(text_, separator, most):
    # The separator may hold a character that the text's storage cannot: it never occurs.
    parts = text_.split(separator, most)
    assert same(s.func_split(text_, separator, most), np.array(parts) if parts else EMPTY)


def reference_concat(*args, delimiter="", sanitize_whitespace=False):
    """The concatenation written with the host's own text and pattern operations."""

    def clean(row, ends):
        if delimiter:
            row = re.sub("(?:" + re.escape(delimiter) + ")+", lambda _: delimiter, row)
            if ends:
                row = row.removeprefix(delimiter).removesuffix(delimiter)
        if sanitize_whitespace:
            row = re.sub(r"\s+", " ", row).strip()
        return row

    def piece(v):
        return "" if v is None else str(v)

    lengths = {len(a) for a in args if isinstance(a, np.ndarray)}
    if not lengths:
        return clean(delimiter.join(piece(a) for a in args), False)
    (n,) = lengths
    out = [
        clean(delimiter.join(piece(a[i] if isinstance(a, np.ndarray) else a) for a in args), True)
        for i in range(n)
    ]
    return np.array(out)


@settings(max_examples=200, deadline=None)
@given(
    st.lists(st.one_of(st.none(), TEXTS, st.integers(-5, 5)), min_size=1, max_size=3),
    TEXT_LISTS,
    st.sampled_from(["", "-", " ", "ab", "\\t", "--"]),
    st.booleans(),
)
def test_str_concat_agrees_with_the_host(singles, items, delimiter, sanitize):
    arrays = [np.array(items), obj(*[None if i % 2 else v for i, v in enumerate(items)])]
    for args in (tuple(singles), (*singles, *arrays), (arrays[0], *singles)):
        options = {"delimiter": delimiter, "sanitize_whitespace": sanitize}
        assert same(s.func_str_concat(*args, **options), reference_concat(*args, **options))


@settings(max_examples=100, deadline=None)
@given(TEXT_LISTS, st.sampled_from(["a", "b+", "(a)(b)?", r"\s", "^$", "x*", "(?i)A", "é|\0"]))
def test_regular_expressions_agree_with_the_host(items, pattern):
    texts = np.array(items)
    plain = texts.tolist()
    assert same(s.func_match(texts, pattern), np.array([re.match(pattern, t) is not None for t in plain]))
    found = [re.search(pattern, t) for t in plain]
    expected = np.array([m.group(0) if m else None for m in found])
    assert same(s.func_regex(texts, pattern), expected)
    replaced = np.array([re.sub(pattern, "<\\g<0>>", t) for t in plain])
    assert same(s.func_regex(texts, pattern, "replace", "<\\g<0>>"), replaced)


# --- hostile values ----------------------------------------------------------------------


def test_a_text_conversion_that_shrinks_an_array_ends_like_host_indexing():
    texts = np.array(["a", "b", "c"])

    class Shrinking:
        def __str__(self):
            texts.resize(1, refcheck=False)
            return "!"

    values = obj(Shrinking(), Shrinking(), Shrinking())
    with pytest.raises(IndexError):
        s.func_str_concat(values, texts)


@pytest.mark.filterwarnings("ignore:Setting the:DeprecationWarning")  # the host's own change
def test_a_text_conversion_that_reshapes_or_retypes_an_array_gives_its_rows_as_given():
    texts = np.array(["a", "b", "c", "d"])
    changes = iter([lambda: setattr(texts, "shape", (2, 2)), lambda: setattr(texts, "dtype", "<U2")])

    class Changes:
        def __str__(self):
            next(changes, lambda: None)()
            return "!"

    values = obj(Changes(), Changes(), Changes(), Changes())
    assert same(s.func_str_concat(values, texts), text("!a", "!b", "!c", "!d"))
    assert texts.shape == (2, 1)


# A text array read in the other byte order holds code points past U+10FFFF.
PAST_THE_LAST_CHARACTER = np.array(["ab", "c"]).view(">U2")


def test_a_slice_of_a_code_point_past_the_last_character_is_refused_as_chr_refuses_it():
    with pytest.raises(ValueError, match=re.escape("chr() arg not in range(0x110000)")):
        s.func_substring(PAST_THE_LAST_CHARACTER, 1, 2)


def test_a_class_claiming_to_be_text_is_kept_by_drop_nas():
    class Claims:
        __class__ = property(lambda self: str)

    claimed = Claims()
    result = s.func_drop_nas(obj(claimed, 1, "x"))
    assert result.dtype == object and result[0] is claimed and result[1] == "x"


def test_casting_an_array_of_long_texts_stays_within_the_size_ceiling():
    with pytest.raises(ValueError, match="Value too large"):
        s.func_cast_string(obj("x" * 40_000_000, 1, 2))
    assert same(s.func_str_slice(text("abc"), None, None, 2**70), text("a"))


@settings(max_examples=150, deadline=None)
@given(st.one_of(TEXTS, st.integers(), st.floats(), st.booleans()), st.sampled_from([None, "d", 3]))
def test_cast_string_of_single_values_agrees_with_the_general_coercion(value, default):
    # A lone none gives the default itself (the table's rows).
    assert same(s.func_cast_string(value, default), base.string_vectorize(np.array, default, value))


@settings(max_examples=150, deadline=None)
@given(TEXT_LISTS, st.one_of(st.none(), TEXTS))
def test_substring_tests_agree_with_the_host(items, other):
    texts = np.array(items)
    plain = texts.tolist()
    # The single side is cast to text as func_cast_string does (no trailing NULs).
    single = None if other is None else str(base.string_vectorize(np.array, None, other))
    inside = np.array([single is not None and single in t for t in plain])
    around = np.array([single is not None and t in single for t in plain])
    assert same(s.func_is_substring(other, texts), inside)
    assert same(s.func_is_substring(texts, other), around)
    assert same(s.func_has_substring(texts, other), inside)


NARROW = np.array([0.1, 2.5, 0.001], np.float32)


@pytest.mark.parametrize(
    "formula, expected",
    [
        ('find(x, "1")', [2, -1, 4]),
        ('find(x, "00000")', [-1, -1, -1]),
        ('index(y, "1")', [2, 3]),
        ('startswith(x, "0.1")', [True, False, False]),
        ('startswith(x, "0.10")', [False, False, False]),
        ("single_text(z)", "0.1"),
        ("multiple_text(x)", "0.1, 2.5, 0.001"),
    ],
)
def test_narrow_floats_read_as_their_own_shortest_text(formula, expected):
    variables = {"x": NARROW, "y": np.array([0.1, 0.01], np.float32),
                 "z": np.array([0.1, 0.1], np.float32)}
    assert same(Expression().solve(formula, variables), expected)


@settings(max_examples=150, deadline=None)
@given(
    st.sampled_from(["<f8", ">f8", "<f4", "<f2", "<i1", "<i2", ">i4", "<i8", "<u1", "<u8", "?"]).flatmap(
        lambda dtype: hnp.arrays(dtype, hnp.array_shapes(min_dims=1, max_dims=2, min_side=1, max_side=5))
    )
)
def test_numbers_become_their_texts_in_their_own_type(arr):
    # float32 and float16 print as NumPy prints them; everything else as the host's number.
    narrow = arr.dtype.kind == "f" and arr.dtype.itemsize < 8
    entries = list(arr.ravel()) if narrow else arr.ravel().tolist()
    expected = np.array([str(v) for v in entries]).reshape(arr.shape)
    assert same(s.func_cast_string(arr), expected)
    assert same(s.func_cast_string(arr, "d"), expected)
    assert same(s.func_str_len(arr), np.char.str_len(expected))
