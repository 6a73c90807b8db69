"""String family, first group: case changes, character classes, padding and
tab expansion, trimming, length, replacement, Unicode normalisation and random
text."""

import inspect
import re
import unicodedata

import numpy as np
import pytest
from hypothesis import assume, example, given, settings
from hypothesis import strategies as st

from logger_recorder import record_deprecations
from shared_arguments import Color
from tamblix._native import families
from tamblix.core.datetime import Date, DateTime
from tamblix.core.log import Logger
from tamblix.sdk.engines.expression import Expression
from tamblix.sdk.engines.expression.functions import string as s
from tamblix.sdk.engines.expression.functions.base import get_functions

S, B, I = np.str_, np.bool_, np.int64
T, F = np.True_, np.False_
DAY = Date(2023, 7, 4)
MOMENT = DateTime(2023, 7, 4, 1, 2, 3)
TOO_LARGE = "Value too large: {} elements or characters exceed the limit of 100000000"


# --- values and comparison ----------------------------------------------------


def obj(*items):
    out = np.empty(len(items), dtype=object)
    out[:] = list(items)
    return out


def text(*items, width=None):
    return np.array(items, dtype=f"<U{width}" if width else None)


def flags(*items):
    return np.array(items, dtype=bool)


def ints(*items):
    return np.array(items, dtype=np.int64)


EMPTY_TEXT = np.array([], dtype="str")
# The text array that NumPy makes of "", 12345, False and True (21 wide).
MIXED = np.array(["", 12345, False, True])


def same(actual, expected):
    """Equal values of equal types; arrays of equal type, element type and shape."""
    if isinstance(expected, np.ndarray) or isinstance(actual, np.ndarray):
        return (
            type(actual) is type(expected)
            and actual.dtype == expected.dtype
            and actual.shape == expected.shape
            and all(same(a, e) for a, e in zip(actual.tolist(), expected.tolist()))
        )
    return type(actual) is type(expected) and actual == expected


def func(name):
    return getattr(s, "func_" + name)


def solve(formula, variables=None):
    return Expression().solve(formula, variables or {})


def table(rows):
    """pytest parameters (name, args, expected) with readable ids."""
    return [pytest.param(n, a, e, id=f"{n}{a!r}"[:90]) for n, a, e in rows]


def check(name, args, expected):
    result = func(name)(*args)
    assert same(result, expected), (result, expected)


# --- case conversion -------------------------------------------------------------

CASE_SAMPLES = [None, "hello", "HELLO", "HeLLo", " hello ", "123hello", 12345, False, True]
CASE_EXPECTED = {
    "upper": [None, "HELLO", "HELLO", "HELLO", " HELLO ", "123HELLO", "12345", "FALSE", "TRUE"],
    "lower": [None, "hello", "hello", "hello", " hello ", "123hello", "12345", "false", "true"],
    "capitalize": [None, "Hello", "Hello", "Hello", " hello ", "123hello"]
    + ["12345", "False", "True"],
    "swapcase": [None, "HELLO", "hello", "hEllO", " HELLO ", "123HELLO", "12345", "fALSE", "tRUE"],
    "title": [None, "Hello", "Hello", "Hello", " Hello ", "123Hello", "12345", "False", "True"],
}
CASE_RESULTS = [
    (name, (value,), None if out is None else S(out))
    for name, outs in CASE_EXPECTED.items()
    for value, out in zip(CASE_SAMPLES, outs)
] + [
    ("title", ("hello world",), S("Hello World")),
    ("title", ("hELLO wORLD",), S("Hello World")),
    ("title", ("123hello 123world",), S("123Hello 123World")),
    ("title", ("they're",), S("They'Re")),
    ("swapcase", ("Hello, World!",), S("hELLO, wORLD!")),
    ("swapcase", ("TesTe",), S("tEStE")),
    ("lower", ("123HELLO",), S("123hello")),
    ("upper", (float("nan"),), S("NAN")),
    ("upper", (1.5,), S("1.5")),
    ("upper", (np.str_("abc"),), S("ABC")),
    ("upper", (np.array("abc"),), S("ABC")),
    # Mappings that lengthen a text keep every character.
    ("upper", ("straße",), S("STRASSE")),
    ("upper", ("ﬁx",), S("FIX")),
    ("capitalize", ("ﬁx",), S("Fix")),
    ("title", ("ǆemal ǉubljana",), S("ǅemal ǈubljana")),
    ("lower", ("İ",), S("i̇")),
    # The host's final sigma.
    ("lower", ("ΟΔΟΣ ΟΔΟΣ.",), S("οδος οδος.")),
    ("swapcase", ("ΟΔΟΣ",), S("οδος")),
    ("capitalize", ("ΟΔΟΣ",), S("Οδος")),
    ("upper", ("éa",), S("ÉA")),
] + [
    (name, (value,), S(out))
    for name in CASE_EXPECTED
    for value, out in ((DAY, "20230704"), (MOMENT, "20230704 01:02:03"))
]

CASE_ARRAYS = [
    ("upper", (obj(*CASE_SAMPLES),), obj(*CASE_EXPECTED["upper"])),
    ("lower", (obj(*CASE_SAMPLES),), obj(*CASE_EXPECTED["lower"])),
    ("capitalize", (obj(*CASE_SAMPLES),), obj(*CASE_EXPECTED["capitalize"])),
    ("title", (obj(*CASE_SAMPLES),), obj(*CASE_EXPECTED["title"])),
    (
        "swapcase",
        (obj(None, "Hello, World!", "TesTe", 12345, False, True),),
        obj(None, "hELLO, wORLD!", "tEStE", "12345", "fALSE", "tRUE"),
    ),
    ("upper", (MIXED,), text("", "12345", "FALSE", "TRUE")),
    ("lower", (MIXED,), text("", "12345", "false", "true")),
    ("title", (MIXED,), text("", "12345", "False", "True")),
    ("capitalize", (MIXED,), text("", "12345", "False", "True")),
    ("swapcase", (MIXED,), text("", "12345", "fALSE", "tRUE")),
    ("upper", (text("straße", "ab"),), text("STRASSE", "AB")),
    ("upper", (text("éa", "straße", "ü", "ab"),), text("ÉA", "STRASSE", "Ü", "AB")),
    ("lower", (text("ΟΔΟΣ", "İİ"),), text("οδος", "i̇i̇")),
    ("upper", (obj("ß", None),), obj("SS", None)),
    ("upper", (text("ab", "ﬁx", width=3),), text("AB", "FIX")),
    ("upper", (obj(DAY, MOMENT, "x"),), text("20230704", "20230704 01:02:03", "X")),
    ("upper", (["a", "bc"],), text("A", "BC")),
    ("upper", (("a", None),), obj("A", None)),
    ("upper", (text(["ab", "c"], ["d", "ef"]),), text(["AB", "C"], ["D", "EF"])),
    ("upper", (text("abc", "de")[::-1],), text("DE", "ABC")),
    ("upper", (text("abc", "de").astype(">U3"),), text("ABC", "DE")),
    ("lower", (np.array([1.5, float("nan")]),), text("1.5", "nan")),
] + [(name, (EMPTY_TEXT,), EMPTY_TEXT) for name in CASE_EXPECTED]


@pytest.mark.parametrize("name, args, expected", table(CASE_RESULTS + CASE_ARRAYS))
def test_case_conversion(name, args, expected):
    check(name, args, expected)


DEPRECATION = {
    "to_lower": "Expression Engine 'to_lower' is deprecated use 'lower' instead.",
    "to_upper": "Expression Engine 'to_upper' is deprecated use 'upper' instead.",
}


@pytest.fixture
def deprecations(monkeypatch):
    """The texts that the string module's logger receives as deprecations."""
    return record_deprecations(monkeypatch, s)


@pytest.mark.parametrize(
    "name, value, expected",
    [
        ("to_upper", "hello", "HELLO"),
        ("to_upper", "HeLLo", "HELLO"),
        ("to_upper", " hello ", " HELLO "),
        ("to_upper", "123hello", "123HELLO"),
        ("to_upper", None, "NONE"),
        ("to_upper", "straße", "STRASSE"),
        ("to_lower", "HELLO", "hello"),
        ("to_lower", " hello ", " hello "),
        ("to_lower", "123HELLO", "123hello"),
        ("to_lower", True, "true"),
        ("to_lower", np.array(["A", "B"]), "['a' 'b']"),
        ("to_upper", ["a", None], "['A', NONE]"),
        ("to_lower", DAY, str(DAY).lower()),
    ],
)
def test_deprecated_case_functions_work_on_the_whole_text(name, value, expected, deprecations):
    result = func(name)(value)
    assert type(result) is str and result == expected
    assert deprecations == [((DEPRECATION[name],), {})]


def test_deprecated_case_functions_log_before_converting(monkeypatch):
    class Broken:
        def deprecated(self, text):
            raise RuntimeError(text)

    class Unprintable:
        def __str__(self):
            raise AssertionError("converted before logging")

    monkeypatch.setattr(s, "log", Broken())
    with pytest.raises(RuntimeError, match="'to_lower' is deprecated"):
        s.func_to_lower(Unprintable())


def test_deprecation_goes_to_the_module_logger(caplog):
    with caplog.at_level("WARNING", logger=s.__name__):
        assert solve('to_upper("hello")') == "HELLO"
        s.func_upper("a")
    assert [r.name for r in caplog.records] == [s.__name__]
    assert DEPRECATION["to_upper"] in caplog.records[0].getMessage()


# --- character classes -------------------------------------------------------------

PREDICATES = [
    "is_alpha",
    "is_alnum",
    "is_decimal",
    "is_digit",
    "is_lower",
    "is_numeric",
    "is_space",
    "is_title",
    "is_upper",
]
# One row per argument, one column per predicate, in the order of PREDICATES.
PREDICATE_TABLE = [
    (12345, "FTTTFTFFF"),
    (False, "TTFFFFFTF"),
    (True, "TTFFFFFTF"),
    ("hello", "TTFFTFFFF"),
    ("HELLO", "TTFFFFFFT"),
    ("HeLLo", "TTFFFFFFF"),
    (" hello ", "FFFFTFFFF"),
    ("123hello", "FTFFTFFFF"),
    ("12345", "FTTTFTFFF"),
    ("", "FFFFFFFFF"),
    ("None", "TTFFFFFTF"),
    (float("nan"), "TTFFTFFFF"),
    (DAY, "FTTTFTFFF"),
    (MOMENT, "FFFFFFFFF"),
    ("\u00b2", "FTFTFTFFF"),
    ("\u00bd", "FTFFFTFFF"),
    ("\u0663", "FTTTFTFFF"),
    ("\u2167", "FTFFFTFTT"),
    ("\u01c5", "TTFFFFFTF"),
    ("\u00a0\u2028\x1c", "FFFFFFTFF"),
]
PREDICATE_RESULTS = [
    (name, (value,), B(answers[i] == "T"))
    for value, answers in PREDICATE_TABLE
    for i, name in enumerate(PREDICATES)
] + [
    ("is_title", ("Hello",), T),
    ("is_title", ("Hello World",), T),
    ("is_title", ("Hello World!",), T),
    ("is_title", ("12Hello",), T),
    ("is_title", ("hello world",), F),
    ("is_title", ("Hello world",), F),
    ("is_upper", ("HELLO WORLD",), T),
    ("is_upper", ("HELLO WORLD!",), T),
    ("is_upper", ("Hello",), F),
    ("is_lower", ("AAAaaa",), F),
    ("is_alpha", ("abc123",), F),
    ("is_numeric", ("123.45",), F),
    ("is_digit", ("123.45",), F),
    ("is_decimal", ("123.45",), F),
    ("is_digit", (1.5,), F),
    ("is_digit", (-5,), F),
    ("is_space", ("  2",), F),
] + [("is_space", (blank,), T) for blank in (" ", "  ", "\n", "\n\n", "\t", "\t\t", " \n\t")] + [
    (name, (None,), None) for name in PREDICATES
]

HELLOS = (None, "hello", "HELLO", "HeLLo", " hello ", "123hello")
BLANKS = (" ", "  ", "\n", "\n\n", "\t", "\t\t")
PREDICATE_ARRAYS = [
    ("is_alpha", (obj(*HELLOS),), obj(None, True, True, True, False, False)),
    ("is_alnum", (obj(*HELLOS),), obj(None, True, True, True, False, True)),
    ("is_lower", (obj(*HELLOS),), obj(None, True, False, False, True, True)),
    (
        "is_upper",
        (obj(*HELLOS, "12345", "HELLO", "HELLO WORLD", "HELLO WORLD!"),),
        obj(None, False, True, False, False, False, False, True, True, True),
    ),
    (
        "is_title",
        (obj(*HELLOS, "12345", "Hello", "Hello World", "Hello World!"),),
        obj(None, *[False] * 6, True, True, True),
    ),
    ("is_space", (obj(*HELLOS, "12345", *BLANKS),), obj(None, *[False] * 6, *[True] * 6)),
    ("is_alpha", (MIXED,), flags(False, False, True, True)),
    ("is_title", (MIXED,), flags(False, False, True, True)),
    ("is_alnum", (MIXED,), flags(False, True, True, True)),
    ("is_alnum", (["abc123", "abc", "123", "??=="],), flags(True, True, True, False)),
    ("is_decimal", (["123", "abc", "123.45"],), flags(True, False, False)),
    ("is_alpha", (np.array([1.5, float("nan")]),), flags(False, True)),
    ("is_digit", (text(["1", "a"], ["2", "3"]),), np.array([[True, False], [True, True]])),
    ("is_digit", (obj(DAY, MOMENT),), flags(True, False)),
] + [
    (name, (obj(*HELLOS, "12345"),), obj(None, *[False] * 5, True))
    for name in ("is_decimal", "is_digit", "is_numeric")
] + [
    (name, (MIXED,), flags(False, True, False, False))
    for name in ("is_decimal", "is_digit", "is_numeric")
] + [
    (name, (MIXED,), flags(False, False, False, False))
    for name in ("is_lower", "is_space", "is_upper")
] + [
    (name, (empty,), np.array([], dtype=bool))
    for name in PREDICATES
    for empty in (EMPTY_TEXT, np.array([]), [])
]


@pytest.mark.parametrize("name, args, expected", table(PREDICATE_RESULTS + PREDICATE_ARRAYS))
def test_character_classes(name, args, expected):
    check(name, args, expected)


STR_PREDICATES = {
    "is_alpha": str.isalpha,
    "is_alnum": str.isalnum,
    "is_decimal": str.isdecimal,
    "is_digit": str.isdigit,
    "is_lower": str.islower,
    "is_numeric": str.isnumeric,
    "is_space": str.isspace,
    "is_title": str.istitle,
    "is_upper": str.isupper,
}


@pytest.fixture(scope="module")
def every_character():
    """Every code point but NUL, one text each (a text array cannot end in NUL)."""
    return [chr(c) for c in range(1, 0x110000)]


@pytest.mark.parametrize("name", PREDICATES)
def test_every_character_is_classed_as_the_host_classes_it(name, every_character):
    host = STR_PREDICATES[name]
    expected = np.fromiter(map(host, every_character), dtype=bool, count=len(every_character))
    actual = func(name)(np.array(every_character))
    differing = np.flatnonzero(actual != expected)
    assert actual.dtype == bool and differing.size == 0, [hex(c + 1) for c in differing[:5]]


# --- padding and tab expansion ----------------------------------------------------

PADDING_RESULTS = [
    ("center", ("hello", 10, "*"), S("**hello***")),
    ("center", ("hello", 10), S("  hello   ")),
    ("center", ("hello", 10, "-"), S("--hello---")),
    ("center", ("hello", 10.1, "-"), S("--hello---")),
    ("center", ("hello", 11, "-"), S("---hello---")),
    ("center", ("True", 7, "*"), S("**True*")),
    ("center", (12345, 7, "*"), S("*12345*")),
    ("center", (False, 7, "*"), S("*False*")),
    ("center", (None, 7, "*"), None),
    ("center", ("hello", "8", "é"), S("éhelloéé")),
    ("ljust", (" ", 5), S("     ")),
    ("rjust", (" ", 5), S("     ")),
    ("ljust", ("hello", 10), S("hello     ")),
    ("rjust", ("hello", 10), S("     hello")),
    ("ljust", ("hello", 10.1, "*"), S("hello*****")),
    ("rjust", ("hello", 10, "*"), S("*****hello")),
    ("ljust", (12345, 7, "*"), S("12345**")),
    ("rjust", (12345, 7, "*"), S("**12345")),
    ("ljust", (False, 7, "*"), S("False**")),
    ("rjust", (True, 7, "*"), S("***True")),
    ("ljust", (None, 7, "*"), None),
    ("ljust", ("ab", 4, 0), S("ab00")),
    ("rjust", ("ab", 4, 7), S("77ab")),
    ("rjust", ("ab", True, "*"), S("ab")),
    ("zfill", ("1", 5), S("00001")),
    ("zfill", ("12", 5), S("00012")),
    ("zfill", ("12", 5.1), S("00012")),
    ("zfill", ("12345", 5), S("12345")),
    ("zfill", ("123456", 6), S("123456")),
    ("zfill", (12345, 7), S("0012345")),
    ("zfill", (False, 7), S("00False")),
    ("zfill", (True, 7), S("000True")),
    ("zfill", ("-42", 5), S("-0042")),
    ("zfill", ("+7", 4), S("+007")),
    ("zfill", ("--7", 4), S("-0-7")),
    ("zfill", ("-", 3), S("-00")),
    ("zfill", (None, 7), None),
    # A width below a text's length gives the text whole.
    ("center", ("hello", 3), S("hello")),
    ("ljust", ("hello", 3), S("hello")),
    ("rjust", ("hello", 3, "*"), S("hello")),
    ("zfill", ("123456", 5), S("123456")),
    ("zfill", ("-123456", -5), S("-123456")),
    ("center", ("", 0), S("")),
    ("expand_tabs", (None,), None),
    ("expand_tabs", (12345,), S("12345")),
    ("expand_tabs", (False,), S("False")),
    ("expand_tabs", ("hello\tworld",), S("hello   world")),
    ("expand_tabs", ("hello\t\tworld",), S("hello       world")),
    ("expand_tabs", ("01\t012\t0123\t01234",), S("01  012 0123    01234")),
    ("expand_tabs", ("01\t012\t0123\t01234", 4), S("01  012 0123    01234")),
    ("expand_tabs", ("01\t012\t0123\t01234", 8), S("01      012     0123    01234")),
    ("expand_tabs", ("ab\n\tc", 4), S("ab\n    c")),
    ("expand_tabs", ("ab\r\tc", 3), S("ab\r   c")),
    ("expand_tabs", ("a\tb", 0), S("ab")),
    ("expand_tabs", ("a\tb", -3), S("ab")),
    ("expand_tabs", ("é\tb", "2"), S("é b")),
]

TABBED = ("hello\tworld", "hello\t\tworld", "01\t012\t0123\t01234")
PADDING_ARRAYS = [
    ("center", (obj(None, " ", "hello"), 7), obj(None, "       ", " hello ")),
    ("center", (obj(None, " ", "hello"), 7, "*"), obj(None, "*** ***", "*hello*")),
    ("center", (MIXED, 7, "*"), text("*******", "*12345*", "*False*", "**True*")),
    ("ljust", (obj(None, " ", "hello"), 7), obj(None, "       ", "hello  ")),
    ("rjust", (obj(None, " ", "hello"), 7), obj(None, "       ", "  hello")),
    ("ljust", (obj(None, " ", "hello"), 7, "*"), obj(None, " ******", "hello**")),
    ("rjust", (obj(None, " ", "hello"), 7, "*"), obj(None, "****** ", "**hello")),
    ("ljust", (MIXED, 7, "*"), text("*******", "12345**", "False**", "True***")),
    ("rjust", (MIXED, 7, "*"), text("*******", "**12345", "**False", "***True")),
    (
        "zfill",
        (obj(None, "1", "12", "12345", "123456"), 5),
        obj(None, "00001", "00012", "12345", "123456"),
    ),
    ("zfill", (MIXED, 7), text("0000000", "0012345", "00False", "000True")),
    ("center", (text("hello", "hi"), 3), text("hello", " hi")),
    ("zfill", (text("1", "-123456"), 4), text("0001", "-123456")),
    ("ljust", (text("a", "b"), -2), text("a", "b")),
    ("center", (EMPTY_TEXT, 7), text(width=7)),
    ("ljust", (EMPTY_TEXT, 7), text(width=7)),
    ("rjust", (EMPTY_TEXT, 7), text(width=7)),
    ("zfill", (EMPTY_TEXT, 5), text(width=5)),
    ("zfill", (EMPTY_TEXT, -5), text(width=1)),
    ("expand_tabs", (EMPTY_TEXT, 7), text(width=8)),
    ("expand_tabs", (MIXED, 4), text("", "12345", "False", "True")),
    ("expand_tabs", (text("a\tb", "c"), 7), text("a      b", "c")),
    (
        "expand_tabs",
        (obj(None, " ", *TABBED),),
        obj(None, " ", "hello   world", "hello       world", "01  012 0123    01234"),
    ),
    (
        "expand_tabs",
        (obj(None, " ", *TABBED), 8),
        obj(None, " ", "hello   world", "hello           world", "01      012     0123    01234"),
    ),
]


@pytest.mark.parametrize("name, args, expected", table(PADDING_RESULTS + PADDING_ARRAYS))
def test_padding_and_tab_expansion(name, args, expected):
    check(name, args, expected)


FILL_TYPE = "The fill character must be a unicode character, not "
FILL_LENGTH = "The fill character must be exactly one character long"
NOT_AN_INT = "int() argument must be a string, a bytes-like object or a real number, not"
PADDING_FAILURES = [
    ("center", ("hello", 7, 0), TypeError, FILL_TYPE + "int"),
    ("center", ("hello", 7, None), TypeError, FILL_TYPE + "NoneType"),
    ("center", ("hello", 7, True), TypeError, FILL_TYPE + "bool"),
    ("center", ("hello", 7, ""), TypeError, FILL_LENGTH),
    ("ljust", ("hello", 7, "**"), TypeError, FILL_LENGTH),
    ("rjust", ("hello", 7, 10), TypeError, FILL_LENGTH),
    ("ljust", ("hello", 7, None), TypeError, FILL_LENGTH),
    ("center", (None, "abc"), ValueError, "invalid literal for int() with base 10: 'abc'"),
    ("ljust", ("x", "10.5"), ValueError, "invalid literal for int() with base 10: '10.5'"),
    ("zfill", (None, None), TypeError, f"{NOT_AN_INT} 'NoneType'"),
    ("rjust", ("x", DAY), TypeError, f"{NOT_AN_INT} 'Date'"),
    ("zfill", ("x", float("nan")), ValueError, "cannot convert float NaN to integer"),
    ("center", ("x", float("inf")), OverflowError, "cannot convert float infinity to integer"),
    ("expand_tabs", (None, "abc"), ValueError, "invalid literal for int() with base 10: 'abc'"),
    ("expand_tabs", ("x", None), TypeError, f"{NOT_AN_INT} 'NoneType'"),
    # Results beyond the size ceiling are refused before they are built.
    ("center", ("x", 10**9), ValueError, TOO_LARGE.format(10**9)),
    ("zfill", ("x", 10**30), ValueError, TOO_LARGE.format(10**30)),
    ("ljust", (EMPTY_TEXT, 10**8 + 1), ValueError, TOO_LARGE.format(100000001)),
    ("rjust", (np.array(["a"] * 2001), 50_000), ValueError, TOO_LARGE.format(2001 * 50_000)),
    ("expand_tabs", ("a\tb", 10**9), ValueError, TOO_LARGE.format(10**9 + 1)),
    ("expand_tabs", (np.array(["\t"] * 101), 10**6), ValueError, TOO_LARGE.format(101 * 10**6)),
]


def check_failure(name, args, error, message):
    with pytest.raises(error) as caught:
        func(name)(*args)
    assert str(caught.value) == message


@pytest.mark.parametrize("name, args, error, message", PADDING_FAILURES)
def test_padding_failures(name, args, error, message):
    check_failure(name, args, error, message)


def test_widths_below_the_ceiling_are_built():
    assert func("rjust")(np.array(["a"] * 2000), 50_000).dtype == np.dtype("<U50000")
    assert func("expand_tabs")("\t", 10**6) == " " * 10**6


# --- trimming, length and replacement -------------------------------------------

TRIM_TABLE = [
    (" ", "", "", ""),
    ("\n", "", "", ""),
    ("  hello  ", "hello", "hello  ", "  hello"),
    ("\nhello\n", "hello", "hello\n", "\nhello"),
    (" hello world ", "hello world", "hello world ", " hello world"),
    ("hello", "hello", "hello", "hello"),
    (12345, "12345", "12345", "12345"),
    (False, "False", "False", "False"),
    (True, "True", "True", "True"),
    ("\u2028\u00a0x\x1f\x85", "x", "x\x1f\x85", "\u2028\u00a0x"),
    ("\u200bx", "\u200bx", "\u200bx", "\u200bx"),
]
TRIMMING = ("strip", "lstrip", "rstrip")
TRIM_RESULTS = [
    (name, (value,), S(outs[i])) for value, *outs in TRIM_TABLE for i, name in enumerate(TRIMMING)
] + [(name, (None,), None) for name in TRIMMING]

TRIM_ARRAYS = [
    (name, (arr,), expected)
    for name in TRIMMING
    for arr, expected in (
        (EMPTY_TEXT, EMPTY_TEXT),
        (obj(None, None), obj(None, None)),
        (text(" ", " "), text("", "")),
        (text("\n", "\n"), text("", "")),
        (text("hello", "world"), text("hello", "world")),
    )
] + [
    ("strip", (text("  hello  ", "  world  "),), text("hello", "world", width=9)),
    ("lstrip", (text("  hello  ", "  world  "),), text("hello  ", "world  ", width=9)),
    ("rstrip", (text("  hello  ", "  world  "),), text("  hello", "  world", width=9)),
    ("strip", (text("\nhello\n", "\nworld\n"),), text("hello", "world", width=7)),
    ("lstrip", (text("\nhello\n", "\nworld\n"),), text("hello\n", "world\n", width=7)),
    ("rstrip", (text(" hello ", " world "),), text(" hello", " world", width=7)),
    ("strip", (text(" a ", "b", width=12),), text("a", "b", width=3)),
    (
        "lstrip",
        (obj(None, " hello ", " 12345 ", 12345, False, True),),
        obj(None, "hello ", "12345 ", "12345", "False", "True"),
    ),
    (
        "rstrip",
        (obj(None, " hello ", " 12345 ", 12345, False, True),),
        obj(None, " hello", " 12345", "12345", "False", "True"),
    ),
    (
        "strip",
        (obj(None, "hello ", "12345 ", 12345, False, True),),
        obj(None, "hello", "12345", "12345", "False", "True"),
    ),
]

LENGTH_RESULTS = [
    ("str_len", (value,), None if n is None else I(n))
    for value, n in (
        (None, None),
        (12345, 5),
        (False, 5),
        (True, 4),
        ("hello", 5),
        (" hello ", 7),
        ("123hello", 8),
        ("None", 4),
        (DAY, 8),
        (MOMENT, 17),
        (float("nan"), 3),
        ("", 0),
        ("a\x00b", 3),
        ("😀é", 2),
    )
] + [
    ("str_len", (EMPTY_TEXT,), ints()),
    ("str_len", (obj(*HELLOS),), obj(None, 5, 5, 5, 7, 8)),
    # a none, then an entry that is no text: the text form of each as it is
    ("str_len", (obj("ab", None, 12345, "c\x00"),), obj(2, None, 5, 1)),
    ("str_len", (MIXED,), ints(0, 5, 5, 4)),
    ("str_len", (text(["ab", ""], ["c", "def"]),), np.array([[2, 0], [1, 3]])),
]

REPLACE_RESULTS = [
    ("replace", ("Hello, World!", "World", "Universe"), S("Hello, Universe!")),
    ("replace", ("TesTe", "AI", "AI"), S("TesTe")),
    ("replace", (None, "old", "new"), None),
    ("replace", (None, "None", "new"), None),
    ("replace", (12, "12", "batata"), S("batata")),
    ("replace", (False, "False", "batata"), S("batata")),
    ("replace", (12, 12, "batata"), S("batata")),
    ("replace", ("", "", "batata"), S("batata")),
    ("replace", ("abc", "", "-"), S("-a-b-c-")),
    ("replace", ("A-B", "-", ""), S("AB")),
    ("replace", ("aaaa", "aa", "b"), S("bb")),
    ("replace", ("aaa", "aa", "b"), S("ba")),
    ("replace", ("abababc", "ababc", "X"), S("abX")),
    ("replace", ("aabaab", "aab", ""), S("")),
    ("replace", ("x1", 1, True), S("xTrue")),
    ("replace", ("déjà vu", "à", "a"), S("déja vu")),
    ("replace", (DAY, "07", "-"), S("2023-04")),
    ("replace", (np.array([1, 2]), "1", "x"), text("x", "2")),
    ("replace", ("[1 2]", np.array([1, 2]), "x"), S("x")),
    ("replace", (text("Hello, World!", "World", "World, Hello"), "World", "batata"),
     text("Hello, batata!", "batata", "batata, Hello", width=14)),
    ("replace", (text("A-B", "C-D", "E-F"), "-", ""), text("AB", "CD", "EF", width=2)),
    ("replace", (obj(None, "a-b", 1), "-", ""), obj(None, "ab", "1")),
    ("replace", (EMPTY_TEXT, "a", "b"), EMPTY_TEXT),
]


@pytest.mark.parametrize(
    "name, args, expected", table(TRIM_RESULTS + TRIM_ARRAYS + LENGTH_RESULTS + REPLACE_RESULTS)
)
def test_trimming_length_and_replacement(name, args, expected):
    check(name, args, expected)


@pytest.mark.parametrize(
    "args, message",
    [
        (("abc", None, "x"), "replace() argument 1 must be str, not None"),
        (("abc", "b", None), "replace() argument 2 must be str, not None"),
        ((None, None, "x"), "replace() argument 1 must be str, not None"),
    ],
)
def test_replace_refuses_none_as_old_or_new_text(args, message):
    check_failure("replace", args, TypeError, message)


@pytest.mark.parametrize(
    "args, size",
    [
        (("a" * 1000, "a", "b" * 200_000), 200_000_000),
        ((text("x", "a" * 1000), "a", "b" * 200_000), 200_000_000),
        # one character over: 10 occurrences growing by 9,999,999 in 11 characters
        ((text("x", "a" * 10 + "c"), "a", "b" * 10_000_000), 100_000_001),
    ],
)
def test_replacement_beyond_the_ceiling_is_refused(args, size):
    check_failure("replace", args, ValueError, TOO_LARGE.format(size))


def test_replacement_of_a_long_repetitive_text_is_quick():
    haystack = "a" * 2_000_000
    assert func("replace")(haystack, "a" * 100_000 + "b", "x") == haystack
    assert func("str_len")(func("replace")(haystack, "a" * 1000, "")) == 0


# --- Unicode normalisation -----------------------------------------------------------

RING = "\u212b\u00c5A\u030a"
NORMALIZE_RESULTS = [
    ("str_normalize", (value,), expected)
    for value, expected in (
        ("café", "cafe"),
        ("mañana", "manana"),
        ("Cafe\u0301", "Cafe"),
        ("Crème Brûlée", "Creme Brulee"),
        ("ÁÉÍÓÚ áéíóú", "AEIOU aeiou"),
        ("naïve coöperate", "naive cooperate"),
        ("12345", "12345"),
        ("text-with-punctuation!", "text-with-punctuation!"),
        ("", ""),
        (None, None),
        (RING, "AAA"),
        ("\ufb01\u00b2", "fi2"),
        ("\u00d8\u00df\u0152\u0142", "\u00d8\u00df\u0152\u0142"),
        ("\ud55c", "\u1112\u1161\u11ab"),
        ("\u00c5\u00e5", "Aa"),
        ("a\u0903\u20dd", "a\u0903\u20dd"),
        (123, "123"),
        (True, "True"),
        (float("nan"), "nan"),
        (DAY, str(DAY)),
    )
] + [
    ("str_normalize", (value, form), expected)
    for value, form, expected in (
        ("café", "NFC", "café"),
        ("café", "NFKC", "café"),
        ("café", "NFD", "cafe"),
        ("café", "NFKD", "cafe"),
        (RING, "NFKC", "AAA"),
        (RING, "NFC", "AAA"),
        (RING, "NFD", "AAA"),
        ("\u00c5\u00e5", "NFC", "A\u00e5"),
        ("q\u0307", "NFC", "q"),
        ("\ufb01\u00b2", "NFC", "\ufb01\u00b2"),
        ("\ufb01\u00b2", "NFKC", "fi2"),
        ("café", "INVALID", None),
        ("café", "nfkd", None),
        ("café", "", None),
        (None, "INVALID", None),
        (None, 5, None),
    )
] + [
    (
        "str_normalize",
        (obj("café", "mañana", "Água", None),),
        obj("cafe", "manana", "Agua", None),
    ),
    ("str_normalize", (obj("Crème", "ñoño"),), text("Creme", "nono")),
    ("str_normalize", (obj("café", 123, None),), obj("cafe", "123", None)),
    ("str_normalize", (np.array([1.5, float("nan")]),), text("1.5", "nan")),
    ("str_normalize", (obj("café", "x"), "INVALID"), obj(None, None)),
    ("str_normalize", (text(["é", "a"], ["b", "c"]),), text("['e' 'a']", "['b' 'c']")),
    ("str_normalize", (EMPTY_TEXT,), np.array([])),
]


@pytest.mark.parametrize("name, args, expected", table(NORMALIZE_RESULTS))
def test_unicode_normalisation(name, args, expected):
    result = func(name)(*args)
    if isinstance(expected, str):  # scalars leave as host texts
        assert type(result) is str and result == expected
    else:
        assert same(result, expected), result


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((["café"],), ValueError, "Input value must be a a NumPy array."),
        (("café", "NFC", 3), TypeError, "func_str_normalize takes 2 arguments but 3 was given."),
        (("café", 5), TypeError, "normalize() argument 1 must be str, not int"),
        (("café", None), TypeError, "normalize() argument 1 must be str, not None"),
    ],
)
def test_unicode_normalisation_failures(args, error, message):
    check_failure("str_normalize", args, error, message)


def test_normalisation_without_an_argument_is_the_hosts_error():
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'value'"):
        s.func_str_normalize()


FORMS = ["NFC", "NFD", "NFKC", "NFKD"]
ASCII = [chr(c) for c in range(0x80)]


def test_no_normal_form_reaches_across_an_ascii_character():
    # What normalising a long text in pieces that each start with an ASCII character
    # rests on, from the host's own tables over the whole code space: an ASCII
    # character is a starter that is its own normal form in every form, and it is
    # never the second of a canonical composition (it follows the first character of
    # no character's canonical decomposition, Hangul syllables included).
    for ch in ASCII:
        assert unicodedata.combining(ch) == 0
        assert all(unicodedata.normalize(form, ch) == ch for form in FORMS)
    followers = {
        c for code in range(0x110000) for c in unicodedata.normalize("NFD", chr(code))[1:]
    }
    assert followers and followers.isdisjoint(ASCII)


def normalised_without_marks(value, form):
    """What str_normalize makes of a text: the form, the ring dropped from the capital
    A, and no character of category Mn."""
    normal = unicodedata.normalize(form, value).replace("\u00c5", "A")
    return "".join(ch for ch in normal if unicodedata.category(ch) != "Mn")


# Characters that compose, decompose, reorder and lengthen, beside ASCII letters.
COMPOSING = "aeAE \u0301\u0316\u0300\u030a\u00c5\u212b\u00e9\u1100\u1161\u11a8\ud55c\ufb01\ufdfa\u0390\u4e00"
# Runs of up to two thousand copies: with the lead below, texts past where the first
# piece may end, with ASCII and stretches without it on either side of it.
RUNS = st.lists(
    st.tuples(st.text(alphabet=COMPOSING, min_size=1, max_size=5) | st.text(min_size=1, max_size=3),
              st.integers(1, 2_000)),
    max_size=8,
)


@settings(max_examples=100, deadline=None)
@given(
    st.sampled_from([65_535, 0]),
    st.sampled_from(["e\u0301", "A\u0316\u030a", "\u1100\u1161\u11a8", "\u0390\u0301", ""]),
    RUNS,
    st.sampled_from(FORMS),
)
def test_normalisation_of_long_texts_is_the_hosts(lead, boundary, runs, form):
    # An ASCII lead puts a sequence that composes where the first piece may end.
    value = "a" * lead + boundary + "".join(part * count for part, count in runs)
    assert func("str_normalize")(value, form) == normalised_without_marks(value, form)


# A result of over a quarter of a million characters is made a piece at a time, in
# each of the host's widths of a character (Latin-1, two bytes, four).
@pytest.mark.parametrize("tail", ["", "\u00f1", "\u03b1", "\u1100\u1161", "\U0001f600"])
@pytest.mark.parametrize("form", FORMS)
def test_a_long_result_is_the_hosts_in_every_width(tail, form):
    value = ("Cre\u0300me \u00c5ngstro\u0308m " + tail) * 20_000
    expected = normalised_without_marks(value, form)
    assert len(expected) > 250_000
    assert func("str_normalize")(value, form) == expected


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize(
    "value",
    [
        # an ASCII character right where a piece may end, a mark right after it
        "\u00e9" * 65_535 + "e\u0301" + "\u0316" * 3 + "A\u030a" * 2_000,
        "x" * 65_536 + "\u0301\u0316" * 10 + "\u1100\u1161" + "b" * 2_000,
        # no ASCII for longer than a piece, then ASCII, then none again
        "\u212b\u0316\u0301" * 22_000 + "a" + "\ud55c\ufdfa" * 2_000,
    ],
    ids=["mark after the boundary", "ascii run then jamo", "long stretches without ascii"],
)
def test_normalisation_across_piece_boundaries_is_the_hosts(value, form):
    assert func("str_normalize")(value, form) == normalised_without_marks(value, form)
    assert func("str_normalize")(value, "nfc") is None


# --- random text ---------------------------------------------------------------------

ALPHANUMERIC = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")


def test_random_text_defaults():
    from tamblix.config import settings

    first, second = s.func_str_random(), s.func_str_random()
    assert type(first) is str and len(first) == settings.SIMPLE_UNIQUE_ID_LENGTH
    assert set(first) <= ALPHANUMERIC and first != second


def test_the_default_length_is_the_setting_read_at_import(monkeypatch):
    from tamblix.config import settings

    monkeypatch.setattr(settings, "SIMPLE_UNIQUE_ID_LENGTH", 5)
    assert len(s.func_str_random()) == 16


@pytest.mark.parametrize("length", [1, 8, 16, 32, 64, 100])
def test_random_text_of_a_length(length):
    result = s.func_str_random(length)
    assert len(result) == length and set(result) <= ALPHANUMERIC


@pytest.mark.parametrize("length", [1, 8, 32])
def test_random_digits(length):
    result = s.func_str_random(length, "0123456789")
    assert len(result) == length and result.isdecimal()


def test_random_text_through_the_engine():
    result = solve("str_random(length, characters)", {"length": 100, "characters": "012-abc"})
    assert type(result) is str and len(result) == 100 and set(result) <= set("012-abc")
    assert len(solve("str_random(8)")) == 8


def test_random_text_hands_its_arguments_to_the_service(monkeypatch):
    calls = []
    monkeypatch.setattr(s, "generate_random_id", lambda **kw: calls.append(kw) or "drawn")
    assert s.func_str_random(2.5, ["x"]) == "drawn"
    assert s.func_str_random(characters="ab") == "drawn"
    assert calls == [
        {"length": 2.5, "characters": ["x"]},
        {"length": 16, "characters": "ab"},
    ]


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((10**8 + 1,), ValueError, TOO_LARGE.format(100000001)),
        ((10**40,), ValueError, TOO_LARGE.format(10**40)),
        (
            (1, 2, 3),
            TypeError,
            "func_str_random() takes from 0 to 2 positional arguments but 3 were given",
        ),
    ],
)
def test_random_text_failures(args, error, message):
    check_failure("str_random", args, error, message)


def test_random_text_refuses_a_huge_length_before_the_service(monkeypatch):
    monkeypatch.setattr(s, "generate_random_id", lambda **kw: pytest.fail("service called"))
    with pytest.raises(ValueError):
        s.func_str_random(10**9)


# --- shared rules ------------------------------------------------------------------------

TEXT_FUNCTIONS = {
    "capitalize": (),
    "lower": (),
    "upper": (),
    "title": (),
    "swapcase": (),
    **{name: () for name in PREDICATES},
    "center": (9, "*"),
    "ljust": (9, "*"),
    "rjust": (9,),
    "zfill": (9,),
    "expand_tabs": (3,),
    "strip": (),
    "lstrip": (),
    "rstrip": (),
    "str_len": (),
    "replace": ("a", "xyz"),
}


@pytest.mark.parametrize("name", list(TEXT_FUNCTIONS))
def test_arguments_are_never_changed(name):
    extra = TEXT_FUNCTIONS[name]
    values = [text(" ab\tc ", "ß"), obj(" a ", None, 3), text(["a", "b"], ["c", "d"])]
    copies = [v.copy() for v in values]
    for value, copy in zip(values, copies):
        result = func(name)(value, *extra)
        assert result is not value
        assert same(value, copy)


@pytest.mark.parametrize("name", list(TEXT_FUNCTIONS))
def test_a_wrong_count_is_the_hosts_error(name):
    with pytest.raises(TypeError, match=f"func_{name}\\(\\) missing [1-3] required positional"):
        func(name)()
    too_many = ("x",) * (len(inspect.signature(func(name)).parameters) + 1)
    with pytest.raises(TypeError, match="positional arguments? but"):
        func(name)(*too_many)


@pytest.mark.parametrize(
    "formula, variables, expected",
    [
        ("upper(x)", {"x": ["a", None, "straße"]}, ["A", None, "STRASSE"]),
        ("upper(x)", {"x": Color.RED}, "COLOR.RED"),
        ("str_len(x)", {"x": Color.RED}, 9),
        ("is_digit(x)", {"x": ["12", "a", None]}, [True, False, None]),
        ("str_len(x)", {"x": ("ab", "", None)}, [2, 0, None]),
        ("zfill(x, 4)", {"x": np.array(["7", "-7"])}, ["0007", "-007"]),
        ('center("hi", w, "*")', {"w": 6}, "**hi**"),
        ('replace(upper(x), "-", "")', {"x": ["a-b", "c-d"]}, ["AB", "CD"]),
        ('replace(x, "-", "")', {"x": "A-B"}, "AB"),
        ("strip(lower(x))", {"x": "  HeLLo "}, "hello"),
        ("expand_tabs(x, 2)", {"x": "a\tb"}, "a b"),
        ("title(x)", {"x": None}, None),
        ("str_normalize(x)", {"x": ["café", None]}, ["cafe", None]),
        ('str_normalize(x, "NFC")', {"x": "café"}, "café"),
    ],
)
def test_formulas_through_the_engine(formula, variables, expected):
    result = solve(formula, variables)
    assert result == expected and type(result) is type(expected)


# --- agreement with the host's text methods ----------------------------------------

TEXTS = st.lists(st.text(max_size=12), max_size=8)
CASE_METHODS = {
    "capitalize": str.capitalize,
    "lower": str.lower,
    "upper": str.upper,
    "title": str.title,
    "swapcase": str.swapcase,
}


def stored(texts):
    """The texts as a text array holds them (trailing NULs are not kept)."""
    return np.array(texts, dtype=str).tolist() if texts else []


def host_texts(results, least_width=1):
    width = max([least_width, *map(len, results)])
    return np.array(results, dtype=f"<U{width}")


@settings(max_examples=150, deadline=None)
@given(TEXTS)
def test_predicates_and_case_maps_agree_with_the_host(texts):
    arr = np.array(texts, dtype=str)
    held = stored(texts)
    for name, method in STR_PREDICATES.items():
        expected = np.array([method(t) for t in held], dtype=bool)
        assert same(func(name)(arr), expected), name
    for name, method in CASE_METHODS.items():
        assert same(func(name)(arr), host_texts([method(t) for t in held])), name
    for t in held:
        assert all(func(n)(t) == m(t) for n, m in CASE_METHODS.items())


@settings(max_examples=150, deadline=None)
@given(st.lists(st.text(st.characters(max_codepoint=127), max_size=12), min_size=1, max_size=8),
       st.integers(0, 3))
def test_case_maps_of_ascii_text_arrays_agree_with_the_host(texts, padding):
    # ASCII rows that a text fills are mapped whole, padding included.
    arr = np.array(texts, dtype=str)
    wider = arr.astype(f"<U{arr.itemsize // 4 + padding}")
    held = stored(texts)
    for name, method in CASE_METHODS.items():
        expected = host_texts([method(t) for t in held])
        assert same(func(name)(arr), expected), name
        assert same(func(name)(wider), expected), name
        assert same(func(name)(arr.reshape(1, -1)), expected.reshape(1, -1)), name
        assert same(func(name)(arr[::-1]), expected[::-1]), name


@settings(max_examples=150, deadline=None)
@given(
    TEXTS,
    st.integers(-3, 20),
    st.characters(),
    st.text(max_size=3),
    st.text(max_size=3),
)
def test_layout_and_replacement_agree_with_the_host(texts, width, fill, old, new):
    arr = np.array(texts, dtype=str)
    held = stored(texts)
    longest = max([1, *map(len, held)])
    expectations = {
        ("center", width, fill): [t.center(width, fill) for t in held],
        ("ljust", width, fill): [t.ljust(width, fill) for t in held],
        ("rjust", width, fill): [t.rjust(width, fill) for t in held],
        ("zfill", width): [t.zfill(width) for t in held],
        ("expand_tabs", width): [t.expandtabs(width) for t in held],
        ("replace", old, new): [t.replace(old, new) for t in held],
    }
    least_widths = {"expand_tabs": 1 if held else 8, "replace": 1}
    for (name, *extra), results in expectations.items():
        least = least_widths.get(name, max(width, 1))
        assert same(func(name)(arr, *extra), host_texts(results, least)), name
    for name, method in (("strip", str.strip), ("lstrip", str.lstrip), ("rstrip", str.rstrip)):
        assert same(func(name)(arr), host_texts([method(t) for t in held], longest)), name
    assert same(func("str_len")(arr), np.array([len(t) for t in held], dtype=np.int64))


# Few letters, so that occurrences are frequent; NUL inside a text is a character
# like any other (only trailing NULs are padding).
FEW_LETTERS = st.text(alphabet="ab\x00é", max_size=3)


@settings(max_examples=200, deadline=None)
@given(
    st.lists(st.text(alphabet="ab \x00é", max_size=10), max_size=8),
    FEW_LETTERS,
    FEW_LETTERS,
    st.integers(0, 3),
)
def test_frequent_replacements_agree_with_the_host(texts, old, new, padding):
    arr = np.array(texts, dtype=str)
    wider = arr.astype(f"<U{arr.itemsize // 4 + padding}")
    expected = host_texts([t.replace(old, new) for t in stored(texts)])
    assert same(func("replace")(wider, old, new), expected)
    assert same(func("replace")(wider.reshape(1, -1), old, new), expected.reshape(1, -1))


@settings(max_examples=150, deadline=None)
@given(st.lists(st.text(alphabet="a\x00é", max_size=70), max_size=6), st.integers(0, 9))
def test_lengths_of_texts_in_rows_of_any_width(texts, padding):
    arr = np.array(texts, dtype=str)
    wider = arr.astype(f"<U{arr.itemsize // 4 + padding}")
    held = stored(texts)
    assert same(func("str_len")(wider), np.array([len(t) for t in held], dtype=np.int64))
    assert same(func("strip")(wider), host_texts(held))


@pytest.mark.parametrize(
    "texts, old, new, expected",
    [
        # the longest result shorter than the longest text
        (["aaa", "ab"], "a", "", text("", "b")),
        (["bb", "aaaa"], "aa", "", text("bb", "")),
        # the longest result from a text that is not the longest
        (["bbbbb", "aa"], "a", "xyzw", text("bbbbb", "xyzwxyzw")),
        # texts without an occurrence keep their padding in a wider result
        (["bbbbbbbbb", "a"], "a", "x" * 12, text("bbbbbbbbb", "x" * 12)),
    ],
)
def test_replacement_widths(texts, old, new, expected):
    assert same(func("replace")(np.array(texts), old, new), expected)


@settings(max_examples=100, deadline=None)
@given(st.lists(st.text(max_size=6), min_size=1, max_size=6), st.sampled_from(list(TEXT_FUNCTIONS)))
def test_text_arrays_give_what_their_object_form_gives(texts, name):
    assume(all(not t.endswith("\x00") for t in texts))
    extra = TEXT_FUNCTIONS[name]
    as_text = np.array(texts, dtype=str)
    padded = as_text.astype(f"<U{as_text.itemsize // 4 + 3}")
    reference = func(name)(as_text.astype(object), *extra)
    assert same(func(name)(as_text, *extra), reference)
    assert same(func(name)(padded, *extra), reference)
    assert same(func(name)(as_text.reshape(1, -1), *extra), reference.reshape(1, -1))


# Widths that make a layout result much wider than its text, and lengthening maps.
LONE_TEXT_EXTRAS = {"center": [(9, "*"), (70, "é")], "zfill": [(0,), (80,)], "expand_tabs": [(0,), (40,)]}


@settings(max_examples=150, deadline=None)
@given(st.text(alphabet="ab \t\x00éßﬃΣ-", max_size=70), st.sampled_from(list(TEXT_FUNCTIONS)))
def test_a_lone_text_gives_what_its_one_element_array_gives(text_value, name):
    for extra in LONE_TEXT_EXTRAS.get(name, [TEXT_FUNCTIONS[name]]):
        expected = func(name)(np.array([text_value]), *extra)[0]
        for lone in (text_value, np.str_(text_value)):
            assert same(func(name)(lone, *extra), expected), (name, extra)


class Text(str):
    """A str subclass: the text wrapper converts it like any other object."""


@settings(max_examples=100, deadline=None)
@given(st.text(max_size=8), st.sampled_from(list(TEXT_FUNCTIONS)))
def test_a_lone_text_gives_what_any_text_object_gives(value, name):
    extra = TEXT_FUNCTIONS[name]
    assert same(func(name)(value, *extra), func(name)(Text(value), *extra))


def test_arguments_are_converted_before_the_texts_are_read():
    values = np.array(["a", "bb", "ccc"])

    class Shrinking:
        def __str__(self):
            values.resize(1, refcheck=False)
            return "*"

    assert same(s.func_ljust(values, 3, Shrinking()), text("a**"))
    values = np.array(["a", "bb", "ccc"])
    assert same(s.func_replace(values, Shrinking(), "-"), text("a"))


# A text array read in the other byte order, or numbers retyped to text, hold code points
# past U+10FFFF, which no host text can hold.
PAST_THE_LAST_CHARACTER = {
    "other byte order": np.array(["ab", "é", "c"]).view(">U2"),
    "native": np.array(["ab", "é", "c"]).view(">U2").astype("<U2"),
    "two axes": np.array(["ab", "é", "c", "d"]).view(">U2").astype("<U2").reshape(2, 2),
    "numbers": np.array([0.5, 3.0]).view("<U2"),
}


@pytest.mark.parametrize("name", ["capitalize", "lower", "upper", "title", "swapcase"])
@pytest.mark.parametrize("kind", list(PAST_THE_LAST_CHARACTER))
def test_a_code_point_past_the_last_character_is_refused_as_chr_refuses_it(name, kind):
    with pytest.raises(ValueError, match=re.escape("chr() arg not in range(0x110000)")):
        func(name)(PAST_THE_LAST_CHARACTER[kind])


# --- the module -------------------------------------------------------------------------

SIGNATURES = {
    "capitalize": "(value)",
    "lower": "(source_string)",
    "upper": "(source_string)",
    "title": "(source_string)",
    "swapcase": "(source_string)",
    "to_lower": "(value)",
    "to_upper": "(value)",
    **{name: "(source_string)" for name in PREDICATES},
    "center": "(source_string, width, fillchar=' ')",
    "ljust": "(source_string, width, fillchar=' ')",
    "rjust": "(source_string, width, fillchar=' ')",
    "zfill": "(source_string, width)",
    "expand_tabs": "(source_string, tab_size=4)",
    "strip": "(source_string)",
    "lstrip": "(source_string)",
    "rstrip": "(source_string)",
    "str_len": "(source_string)",
    "replace": "(source_string, old_value, new_value)",
    "str_normalize": "(value: Any, *args: Any, **kwargs: Any) -> Any",
    "str_random": (
        "(length=16, characters='ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789')"
    ),
}
# The string functions of search, slicing, patterns and composition, tested
# in test_string_functions.py.
OTHER_STRING_FUNCTIONS = {
    "cast_string",
    "drop_nas",
    "split",
    "join",
    "str_concat",
    "match",
    "regex",
    "is_substring",
    "has_substring",
    "find",
    "index",
    "rfind",
    "rindex",
    "startswith",
    "endswith",
    "str_slice",
    "substring",
}


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_functions_are_in_the_table_with_their_parameters(name):
    function = func(name)
    assert get_functions()[name] is function
    assert str(inspect.signature(function)) == SIGNATURES[name]
    if name != "str_normalize":  # the element-wise wrapper carries no text of its own
        assert function.__doc__.splitlines()[0].endswith(".")


def test_every_function_of_the_group_is_tested():
    defined = {k[len("func_") :] for k in families.define("string", "x")}
    assert set(SIGNATURES) == defined - OTHER_STRING_FUNCTIONS


def test_module_logger():
    assert isinstance(s.log, Logger) and s.log.name == s.__name__
    assert not {"Logger", "generate_random_id", "ALPHANUMERIC"} & set(get_functions())


def test_keyword_arguments_from_host_callers():
    assert s.func_center("a", width=3, fillchar="-") == "-a-"
    assert s.func_is_digit(source_string="12") == True  # noqa: E712 - a NumPy boolean
    assert s.func_str_normalize("é", form="NFC") == "é"


# --- texts that are not a text array: the general wrapper's results -----------------

from tamblix.sdk.engines.expression.functions import base  # noqa: E402
from tamblix.sdk.engines.expression.functions import list as list_family  # noqa: E402

ONE_TEXT_FUNCTIONS = [*CASE_METHODS, *STR_PREDICATES, "str_len"]
ENTRIES = st.one_of(
    st.text(max_size=8),
    st.text(max_size=8).map(np.str_),
    st.none(),
    st.sampled_from([float("nan"), 7, True]),
)


def wrapped(name, value):
    """What the wrapper gives: the value's text form handed to the function as a text array."""
    return base.string_vectorize(func(name), None, value)


@settings(max_examples=150, deadline=None)
@given(st.lists(ENTRIES, max_size=6), st.booleans())
def test_object_arrays_give_what_the_wrapper_gives(entries, texts_only):
    if texts_only:
        entries = [e for e in entries if e is None or isinstance(e, str)]
    value = obj(*entries)
    for name in ONE_TEXT_FUNCTIONS:
        assert same(func(name)(value), wrapped(name, value)), name
    assert value.tolist() == entries


# Texts of every width a host str stores (ASCII, Latin-1, two and four bytes), with
# trailing NULs, which the text form does not keep.
WIDE_TEXTS = st.text(
    alphabet=st.one_of(
        st.characters(max_codepoint=0x7F),
        st.sampled_from("\x00éßΣσﬃİ\t"),
        st.characters(blacklist_categories=("Cs",)),
    ),
    max_size=10,
)


@settings(max_examples=150, deadline=None)
@given(st.lists(st.one_of(WIDE_TEXTS, st.none()), min_size=1, max_size=8), st.data())
def test_texts_among_nones_agree_with_the_host_loop(entries, data):
    entries[data.draw(st.integers(0, len(entries) - 1))] = None
    value = obj(*entries)

    def each(method):
        """The method over the texts as a text array holds them, its texts held alike."""
        results = [None if e is None else method(e.rstrip("\x00")) for e in entries]
        return obj(*(r.rstrip("\x00") if isinstance(r, str) else r for r in results))

    for name, method in CASE_METHODS.items():
        assert same(func(name)(value), each(method)), name
    for name, method in STR_PREDICATES.items():
        assert same(func(name)(value), each(method)), name
    assert same(func("str_len")(value), each(len))
    assert same(func("ljust")(value, 12, "\x00"), each(lambda t: t))
    assert same(func("center")(value, 12, "é"), each(lambda t: t.center(12, "é")))
    assert same(func("strip")(value), each(str.strip))
    assert value.tolist() == entries


@settings(max_examples=100, deadline=None)
@given(st.lists(st.one_of(WIDE_TEXTS, st.none()), min_size=2, max_size=8), st.data())
def test_texts_among_nones_give_what_the_wrapper_gives(entries, data):
    entries[data.draw(st.integers(0, len(entries) - 1))] = None
    value = obj(*entries)
    for name, extra in TEXT_FUNCTIONS.items():
        assert same(func(name)(value, *extra), wrapped_with(name, value, *extra)), name
        strided = value[::2]
        assert same(func(name)(strided, *extra), wrapped_with(name, strided, *extra)), name


def wrapped_with(name, value, *extra):
    return base.string_vectorize(lambda texts: func(name)(texts, *extra), None, value)


def test_case_maps_among_nones_through_the_engine():
    from tamblix.sdk.engines.expression.interpreter import evaluate_expression

    value = obj("straße", None, "ok\x00", "", "ǅ", np.str_("ab"))
    expected = obj("STRASSE", None, "OK", "", "Ǆ", "AB")
    assert same(evaluate_expression("upper(o)", {"o": value}), expected)
    assert same(evaluate_expression("str_len(o)", {"o": value}), obj(6, None, 2, 0, 1, 2))


@pytest.mark.parametrize("name", ["lower", "upper", "swapcase", "capitalize", "title"])
def test_ascii_texts_of_every_length_among_nones_agree_with_the_host(name):
    # Each length from none to past two words, every ASCII character at every place.
    ascii_ = "".join(map(chr, range(128))) * 2
    texts = [ascii_[start:start + size] for size in range(20) for start in range(0, 128, 5)]
    value = obj(*texts, None)
    method = CASE_METHODS[name]
    assert same(func(name)(value), obj(*(method(t.rstrip("\x00")) for t in texts), None))


def test_lengths_among_nones_hold_one_reference_each():
    """Repeated small lengths share the host's ints, counted once per entry held (no
    count on an immortal int); a length beyond the small ones is an int of its own."""
    import sys

    value = obj(*["abc"] * 1000, None, "x" * 300, "abc", "x" * 300)
    expected = obj(*[3] * 1000, None, 300, 3, 300)
    before = sys.getrefcount(3)
    lengths = func("str_len")(value)
    held = sys.getrefcount(3) - before
    del lengths
    released = sys.getrefcount(3) - before
    assert (held, released) == ((1001, 0) if sys.version_info < (3, 12) else (0, 0))
    lengths = func("str_len")(value)
    assert same(lengths, expected) and lengths[1001] is not lengths[1003]


@pytest.mark.parametrize("with_none", [False, True])
def test_lengths_of_strs_of_every_width_and_length_in_object_arrays(with_none):
    # ASCII, Latin-1, two- and four-byte strs, NumPy strs, trailing and inner NULs,
    # lengths on both sides of the host's small ints.
    texts = ["", "\x00", "abc\x00\x00", "a\x00b", "é\x00", "Σσ\x00", "😀\x00x\x00",
             np.str_("ab\x00"), "x" * 255, "y" * 256 + "\x00", "é" * 300, "Σ" * 257]
    entries = [*texts, None] if with_none else texts
    lengths = [None if t is None else len(t.rstrip("\x00")) for t in entries]
    expected = obj(*lengths) if with_none else ints(*lengths)
    assert same(func("str_len")(obj(*entries)), expected)


@settings(max_examples=100, deadline=None)
@given(st.text(max_size=8))
def test_numpy_text_scalars_give_what_the_wrapper_gives(text_):
    for name in ONE_TEXT_FUNCTIONS:
        assert same(func(name)(np.str_(text_)), wrapped(name, np.str_(text_))), name


@settings(max_examples=50, deadline=None)
@given(st.lists(st.one_of(st.text(max_size=6), st.none()), max_size=5))
def test_variable_width_text_arrays_give_what_the_wrapper_gives(entries):
    value = np.array(entries, dtype=np.dtypes.StringDType(na_object=None))
    for name in ONE_TEXT_FUNCTIONS:
        assert same(func(name)(value), wrapped(name, value)), name


APPLY_TEXTS = st.lists(st.text(max_size=8), min_size=1, max_size=6)


@settings(max_examples=200, deadline=None)
@given(st.one_of(
    APPLY_TEXTS.map(lambda texts: np.array(texts, dtype=str)),
    # all exact str: one call over the array; any other entry: a call per entry
    st.tuples(APPLY_TEXTS, st.sampled_from([(), (None,), (np.str_("Ab"),), (7,)])).map(
        lambda drawn: np.array([*drawn[0], *drawn[1]], dtype=object)),
))
def test_apply_of_a_text_function_gives_its_results_per_entry(arr):
    for name in ONE_TEXT_FUNCTIONS:
        result = list_family.func_apply(arr, name)
        assert same(result, np.array([func(name)(entry) for entry in arr])), name


# Calls whose result can end in a NUL that stood inside the text: each call for
# one entry gives NumPy's str of it, without that NUL.
NUL_ENDING_CALLS = [
    *TEXT_FUNCTIONS.items(),
    ("expand_tabs", (0,)),
    ("replace", ("b", "")),
    ("replace", ("a", "\x00")),
    ("ljust", (3, "\x00")),
    ("center", (4, "\x00")),
]


@settings(max_examples=200, deadline=None)
@given(st.lists(st.text(alphabet="ab\x00\t ", max_size=6), min_size=1, max_size=5),
       st.sampled_from(NUL_ENDING_CALLS))
@example(["0\x00\t"], ("expand_tabs", (0,)))
def test_apply_with_arguments_gives_the_results_per_entry(texts, call):
    name, extra = call
    arr = np.array(texts)
    expected = np.array([func(name)(entry, *extra) for entry in arr])
    assert same(list_family.func_apply(arr, name, *extra), expected), call


@pytest.mark.parametrize("name", ["upper", "str_len", "is_alpha"])
def test_apply_over_empty_or_two_dimensional_texts_calls_per_entry(name):
    assert same(list_family.func_apply(text(), name), np.array([]))
    rows = np.array([["ab", "ß"], ["c", "d"]])
    expected = np.array([func(name)(row) for row in rows])
    assert same(list_family.func_apply(rows, name), expected)


def test_apply_calls_a_replaced_text_function(monkeypatch):
    calls = []
    monkeypatch.setitem(get_functions(), "upper", lambda value: calls.append(value) or "X")
    result = list_family.func_apply(text("a", "b"), "upper")
    assert same(result, text("X", "X")) and calls == ["a", "b"]
