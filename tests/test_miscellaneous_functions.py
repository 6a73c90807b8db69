"""Miscellaneous family: conditional selection, none-dropping, value and text
pickers, formatting, identity functions, identifiers, the deprecated filter and
display functions, and the module set-up."""

import collections
import inspect
import string as host_string
import typing
import warnings

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp
from stdnum import isin as std_isin
from stdnum.br import cnpj as std_cnpj

from logger_recorder import record_deprecations
from timed_ratio import assert_ratio_within
from tamblix._native import families
from tamblix.core.datetime import Date, DateTime
from tamblix.core.log import Logger
from tamblix.sdk.brutils.cnpj import CNPJ
from tamblix.sdk.engines.expression import Expression
from tamblix.sdk.engines.expression.functions import math as math_family
from tamblix.sdk.engines.expression.functions import miscellaneous as m
from tamblix.sdk.engines.expression.functions import string as string_family
from tamblix.sdk.engines.expression.functions.base import get_functions, vectorize
from tamblix.sdk.engines.helpers.algorithms import np_unique
from tamblix.sdk.engines.helpers.formater import format_property
from tamblix.utils import is_valid_isin

NAN, INF = float("nan"), float("inf")
T, F = True, False
NOT_AN_ARRAY = "Input value must be a a NumPy array."
VALID = "11222333000181"
VALID_FORMATTED = "11.222.333/0001-81"
ISIN_DIGITS, ISIN_LETTERS = "US0378331005", "BRPETRACNPR6"


def obj(*items):
    out = np.empty(len(items), dtype=object)
    out[:] = list(items)
    return out


def arr(*items, dtype=None):
    return np.array(items, dtype=dtype)


EMPTY = np.array([], dtype=np.float64)


def same(actual, expected):
    """Equal values of equal types; arrays of equal element type, shape and entries."""
    if isinstance(expected, np.ndarray):
        return (
            type(actual) is np.ndarray
            and actual.dtype == expected.dtype
            and actual.shape == expected.shape
            and all(same(a, e) for a, e in zip(actual.tolist(), expected.tolist()))
        )
    if type(actual) is not type(expected):
        return False
    if isinstance(expected, float) and expected != expected:
        return actual != actual
    return actual == expected


def func(name):
    return getattr(m, "func_" + name)


def solve(formula, variables=None):
    return Expression().solve(formula, variables or {})


def rows(table):
    return [pytest.param(*row, id=repr(row)[:90]) for row in table]


@pytest.fixture
def deprecations(monkeypatch):
    """The texts that the module's logger receives as deprecations."""
    return record_deprecations(monkeypatch, m)


# --- conditional and drop_none ---------------------------------------------------

SEVERAL = arr(1, 2, 3)

CONDITIONAL = [
    ((F, "a", F, "b", "c"), "c"),
    ((T, "a", F, "b", "c"), "a"),
    ((F, "a", T, "b", "c"), "b"),
    ((T, "a", T, "b", "c"), "a"),
    (("c",), "c"),
    ((T, "x"), "x"),
    ((SEVERAL, "x"), "x"),
    ((T, "v", SEVERAL, "last"), "v"),
    ((F, "v", SEVERAL, "last"), "last"),
    ((None, "a", "d"), "d"),
    ((0, "a", "d"), "d"),
    ((0.0, "a", "d"), "d"),
    (("", "a", "d"), "d"),
    ((np.int64(0), "a", "d"), "d"),
    ((NAN, "a", "d"), "a"),
    (("False", "a", "d"), "a"),
    ((arr(1), "a", "d"), "a"),
    ((arr(0), "a", "d"), "d"),
    ((T, "a", SEVERAL, "b", "d"), "a"),
]


@pytest.mark.parametrize("args, expected", rows(CONDITIONAL))
def test_conditional(args, expected):
    assert m.func_conditional(*args) == expected


def test_conditional_returns_the_chosen_object_itself():
    value, default = arr(1.5, 2.5), arr(0.0)
    assert m.func_conditional(True, value, default) is value
    assert m.func_conditional(False, value, default) is default


def test_conditional_failures():
    with pytest.raises(IndexError, match="pop from empty list"):
        m.func_conditional()
    with pytest.raises(ValueError, match="truth value of an array with more than one element"):
        m.func_conditional(SEVERAL, "a", "b")
    with pytest.raises(ValueError, match="truth value of an array with more than one element"):
        m.func_conditional(False, "a", SEVERAL, "b", "c")


DROP_NONE = [
    (EMPTY, EMPTY),
    (obj(None, None), np.array([], dtype=object)),
    (obj(1, "abc", None, "123", F, T), obj(1, "abc", "123", F, T)),
    (arr("abc", "123"), arr("abc", "123")),
    (arr(1, 2, 3), arr(1, 2, 3)),
    (obj(None, 5, None, 5.5, None), obj(5, 5.5)),
    (arr(1.0, NAN, 3.0), arr(1.0, NAN, 3.0)),
    (arr(T, F), arr(T, F)),
    (arr([1, 2], [3, 4]), arr(1, 2, 3, 4)),
    (obj(None, "a", "b", None).reshape(2, 2), obj("a", "b")),
    (np.array(7), arr(7)),
    # a plain list or tuple is made an array first
    ([1, None, 3], obj(1, 3)),
    ((None, "a"), obj("a")),
    ([1, 2], arr(1, 2)),
]


@pytest.mark.parametrize("value, expected", rows(DROP_NONE))
def test_drop_none(value, expected):
    result = m.func_drop_none(value)
    assert same(result, expected)
    assert result is not value


def test_drop_none_keeps_its_argument():
    value = obj(None, 1)
    m.func_drop_none(value)
    assert value.tolist() == [None, 1]


@pytest.mark.parametrize("value", [None, True, 5, 2.5])
def test_drop_none_of_a_scalar_is_the_hosts_type_error(value):
    with pytest.raises(TypeError, match="not subscriptable"):
        m.func_drop_none(value)


@pytest.mark.parametrize("value", ["abc", "", np.str_("ab")])
def test_drop_none_refuses_a_text(value):
    with pytest.raises(TypeError) as info:
        m.func_drop_none(value)
    assert str(info.value) == "drop_none needs an array, not a text."


# --- value pickers -----------------------------------------------------------------

PICKERS = [
    ("port_attribute", (EMPTY,), 0.0),
    ("port_attribute", (EMPTY, "-"), "-"),
    ("port_attribute", (EMPTY, None), None),
    ("port_attribute", (EMPTY, False), False),
    ("port_attribute", (arr(1),), np.int64(1)),
    ("port_attribute", (arr(1, 1, 1, 1, 1),), np.int64(1)),
    ("port_attribute", (arr(1.1),), np.float64(1.1)),
    ("port_attribute", (arr(1.1, 1.1, 1.1),), np.float64(1.1)),
    ("port_attribute", (arr("abc", "abc"),), np.str_("abc")),
    ("port_attribute", (obj(None, None, None),), None),
    ("port_attribute", (arr(T, T, T),), np.True_),
    ("port_attribute", (obj(1, 1.0, True),), 1),
    ("single_value", (EMPTY,), None),
    ("single_value", (arr(1, 1, 1, 1, 1),), np.int64(1)),
    ("single_value", (arr("a", "a", "a"),), np.str_("a")),
    ("single_value", (obj(None, None),), None),
    ("single_value", (arr(1, 2, 3, 4, 5),), None),
    ("single_value", (arr(1, 2, 3, 4, 5), 10), 10),
    ("single_value", (arr("a", "b", "c", "d", "e"),), None),
    ("single_value", (arr("a", "b", "c", "d", "e"), "default"), "default"),
    ("single_value", (obj(1, "a", True, None),), None),
    ("single_value", (obj(True, 1),), True),
    ("single_value", ([4, 4],), 4),
    ("single_number", (EMPTY,), 0.0),
    ("single_number", (arr(1, 1, 1, 1, 1),), np.int64(1)),
    ("single_number", (arr(1, 2, 3, 4, 5),), 0.0),
    ("single_number", (obj(None, None, None, None, None),), None),
    ("single_number", (arr(NAN, NAN, NAN),), None),
    ("single_number", (arr("x", "y"),), None),
    ("single_number", (obj(10.5, "10.5"),), np.float64(10.5)),
    ("single_number", (obj(3, None, 3),), 0.0),
    ("single_number", (arr(2.5, 2.5),), np.float64(2.5)),
    # a scalar is one value, given whole
    ("single_value", ("FUNDO XYZ",), "FUNDO XYZ"),
    ("single_value", (12,), 12),
    ("single_value", (None, "-"), None),
    ("single_number", (5,), np.int64(5)),
    ("single_number", ("5.5",), np.float64(5.5)),
    ("single_number", ("abc",), None),
]


@pytest.mark.parametrize("name, args, expected", rows(PICKERS))
def test_value_pickers(name, args, expected):
    assert same(func(name)(*args), expected)


def test_defaults_come_back_as_the_same_objects():
    default = ["my", "default"]
    assert m.func_port_attribute(EMPTY, default) is default
    assert m.func_single_value(arr(1, 2), default) is default
    assert m.func_port_attribute(EMPTY) is m.func_port_attribute(EMPTY)


@pytest.mark.parametrize(
    "value, listed",
    [(arr(1, 2, 3, 4, 5), "[1 2 3 4 5]"), (obj(1, "a", True, None), "[1 'a' None]")],
)
def test_port_attribute_refuses_several_values(value, listed):
    with pytest.raises(ValueError) as info:
        m.func_port_attribute(value)
    assert str(info.value) == f"Multiple values in a port attribute: {listed}."


def test_pickers_go_through_the_module_names(monkeypatch):
    seen = []

    def unique(arr):
        seen.append(arr)
        return np.array(["only"])

    monkeypatch.setattr(m, "np_unique", unique)
    assert m.func_port_attribute(arr(1, 2)) == "only"
    assert m.func_single_value(arr(7, 8)) == 7
    assert len(seen) == 2
    monkeypatch.setattr(m, "func_single_value", lambda arr, default=None: ("picked", default))
    assert m.func_single_number(arr(1)) == ("picked", 0.0)
    assert m.func_single_text(arr(1)) == ("picked", "-")
    monkeypatch.setattr(math_family, "func_cast_float", lambda value: "cast")
    assert m.func_single_number(arr(1)) == ("picked", 0.0)


def test_pickers_argument_counts():
    with pytest.raises(TypeError):
        m.func_single_number(arr(1), 2)
    with pytest.raises(TypeError):
        m.func_single_value()
    with pytest.raises(TypeError):
        m.func_port_attribute(arr(1), 0.0, 3)


# --- text pickers --------------------------------------------------------------------

TEXT_PICKERS = [
    ("single_text", (EMPTY,), "-"),
    ("single_text", (arr("a", "a", "a", "a", "a"),), np.str_("a")),
    ("single_text", (arr("a", "b", "c", "d", "e"),), "-"),
    ("single_text", (obj(None, None, None, None, None),), None),
    ("single_text", (obj(1, "a", True, None),), "-"),
    ("single_text", (obj("a", None),), "-"),
    ("single_text", (obj(1, "1"),), np.str_("1")),
    ("single_text", (arr(NAN, NAN),), np.str_("nan")),
    ("single_text", (obj(Date(2023, 12, 3), "20231203"),), np.str_("20231203")),
    ("single_text", ("FUNDO XYZ",), np.str_("FUNDO XYZ")),
    ("single_text", (12,), np.str_("12")),
    ("multiple_text", (arr("a", "a", "a", "a", "a"),), "a"),
    ("multiple_text", (arr("a", "b", "c", "d", "e"),), "a, b, c, d, e"),
    ("multiple_text", (obj(None, None, None, None, None),), "-"),
    ("multiple_text", (EMPTY,), "-"),
    ("multiple_text", (obj("a", "b", None, "d", "e"),), "a, b, d, e"),
    ("multiple_text", (arr("a", "b", "c", "d", "e"), " &"), "a & b & c & d & e"),
    ("multiple_text", (arr("a", "b", "c", "d", "e"), " |"), "a | b | c | d | e"),
    ("multiple_text", (arr("b", "a", "b", "c", "a"),), "b, a, c"),
    ("multiple_text", (arr("a", "b"), ", "), "a,  b"),
    ("multiple_text", (arr("a", "b"), ""), "a b"),
    ("multiple_text", (arr("a", "b"), 7), "a7 b"),
    ("multiple_text", (arr(" a", "a", "A"),), " a, a, A"),
    ("multiple_text", (arr("", ""),), ""),
    ("multiple_text", (arr("a", "", "b"),), "a, , b"),
    ("multiple_text", (arr(NAN, NAN),), "nan, nan"),
    ("multiple_text", (arr(1.0, 2.5),), "1.0, 2.5"),
    ("multiple_text", (obj(1, "1"),), "1, 1"),
    ("multiple_text", (obj(True, 2),), "1, 2"),
    ("multiple_text", (obj(1, 1.0, True),), "1"),
    ("multiple_text", (obj(1, 2.5, "x"),), "1, 2.5, x"),
    ("multiple_text", (obj(False, 0, None, ""),), "False, "),
    ("multiple_text", ("banana",), "b, a, n"),
    ("multiple_text", (["x", None, "x"],), "x"),
    (
        "multiple_text",
        (obj(Date(2023, 12, 3), DateTime(2023, 12, 3, 15, 30, 0)),),
        "20231203, 20231203 15:30:00",
    ),
]


@pytest.mark.parametrize("name, args, expected", rows(TEXT_PICKERS))
def test_text_pickers(name, args, expected):
    assert same(func(name)(*args), expected)


@pytest.mark.parametrize("value", [5, True, None, np.array(1), arr([1, 2], [3, 4])])
def test_multiple_text_needs_something_to_walk(value):
    with pytest.raises(TypeError):
        m.func_multiple_text(value)


def test_multiple_text_refuses_a_text_beyond_the_size_ceiling():
    with pytest.raises(ValueError) as info:
        m.func_multiple_text(arr("a", "b", "c"), "-" * 50_000_000)
    assert str(info.value) == (
        "Value too large: 100000005 elements or characters exceed the limit of 100000000"
    )


def test_text_pickers_cast_through_the_string_module(monkeypatch):
    monkeypatch.setattr(string_family, "func_cast_string", lambda value: np.array(["cast"]))
    assert m.func_single_text(arr(1, 2)) == "cast"
    assert m.func_multiple_text(arr(1, 2)) == "cast"
    assert m.func_multiple_text(arr("a", "b")) == "cast"
    assert m.func_multiple_text(obj("a", None)) == "cast"


def test_multiple_text_gathers_its_entries_with_numpys_array(monkeypatch):
    column, gathered, array = arr("b", "a", "b"), [], np.array
    monkeypatch.setattr(np, "array", lambda *args, **kwargs: gathered.append(args[0]) or array(
        *args, **kwargs))
    assert m.func_multiple_text(column) == "b, a"
    assert gathered[0] == ["b", "a"]


# Texts of every width the host keeps (one, two and four bytes a code point), empty ones,
# and ones ending in NUL, which an object array keeps apart and a text array reads without.
PICKED_TEXTS = st.text(st.sampled_from(["a", "b", "é", "\u0100", "\U0001f600", "\0", " "]),
                       max_size=3)
PICKED_ENTRIES = st.one_of(PICKED_TEXTS, PICKED_TEXTS, st.none(), st.sampled_from(
    [1, 1.0, True, 2.5, NAN, np.str_("a")]))


@st.composite
def picked_columns(draw):
    """Text arrays, strided, reversed, in the other byte order or of two dimensions, and
    object arrays of texts and none (some also of other kinds)."""
    entries = draw(st.lists(PICKED_ENTRIES if draw(st.booleans()) else PICKED_TEXTS | st.none(),
                            max_size=8))
    objects = obj(*entries)
    texts = np.array([e for e in entries if e is not None] or [""])
    return draw(st.sampled_from([
        objects, objects[::-1], np.repeat(objects, 2)[::2], texts, texts[::-1],
        np.repeat(texts, 2)[::2], texts.astype(texts.dtype.newbyteorder()),
        texts.reshape(1, -1)]))


def multiple_text_by_hand(value, delimiter):
    """The distinct entries as a dictionary's keys tell them apart, none left out, gathered
    into one NumPy array and joined as their texts."""
    distinct = [entry for entry in dict.fromkeys(value) if entry is not None]
    if not distinct:
        return "-"
    return f"{delimiter} ".join(str(entry) for entry in np.array(distinct).tolist())


@settings(max_examples=400, deadline=None)
@given(picked_columns(), st.sampled_from([",", "", " &", "\u0100", "\U0001f600", 7]))
def test_multiple_text_agrees_with_a_dictionary_of_the_entries(value, delimiter):
    def outcome(call):
        try:
            return call()
        except TypeError as error:  # a row of two dimensions cannot be a key
            return type(error)

    assert outcome(lambda: m.func_multiple_text(value, delimiter)) == outcome(
        lambda: multiple_text_by_hand(value, delimiter))


def test_multiple_text_of_more_texts_than_the_cache_holds():
    """Tens of thousands of distinct texts among repeats, where the table fetches the slots
    of the texts ahead."""
    rng = np.random.default_rng(5)
    entries = [f"t{k}" + ("\u0100" if k % 7 == 0 else "") for k in rng.integers(0, 30_000, 60_000)]
    for value in (np.array(entries), obj(*entries), obj(*entries)[::-1]):
        assert m.func_multiple_text(value, ";") == multiple_text_by_hand(value, ";")


def test_multiple_text_of_a_code_point_past_the_hosts_last_one_is_the_general_routes():
    """A text array may hold any four bytes: its texts are joined, or refused, as the same
    texts NumPy hands out are in an object array (which the native join leaves alone)."""
    column = arr("ab", "cd", "ab")
    column.view(np.uint32)[3] = 0x110000

    def outcome(value):
        try:
            return m.func_multiple_text(value, ";")
        except ValueError as error:
            return str(error)

    assert outcome(column) == outcome(obj(*column))


def test_multiple_text_holds_the_pace_of_a_dictionary():
    assert_ratio_within(
        "u = np.array([f't{i}' for i in np.random.default_rng(1).permutation(100_000)])",
        'multiple_text(u, ",")', '", ".join(dict.fromkeys(u.tolist()))', 1.2)


# --- formatting and identity ---------------------------------------------------------

FORMATS = [
    (1.2345, "N0", "1"),
    (1.2345, "N2", "1.23"),
    (0.234567, "%2", "23.46%"),
    (123.456, "$0", "$123"),
    (123.456, "$2", "$123.46"),
    (123456.789, "LN0", "123K"),
    (123456.789, "LN2", "123.46K"),
    (123456.789, "$LN0", "$123K"),
    (123456.789, "$LN2", "$123.46K"),
    (123456.789, "$S0", "$123 457"),
    (123456.789, "$S2", "$123 456.79"),
]


@pytest.mark.parametrize("value, code, expected", rows(FORMATS))
def test_to_format(value, code, expected):
    assert same(m.func_to_format(value, code), expected)


TO_FORMAT_ARRAYS = [
    ((None, "N0"), None),
    ((EMPTY, "N0"), EMPTY),
    ((obj(None, None, None), "N0"), obj(None, None, None)),
    ((obj(None, None), "bad code"), obj(None, None)),
    (
        (arr(1.2345, 0.234567, 123.456, 123456.789), "N2"),
        arr("1.23", "0.23", "123.46", "123,456.79"),
    ),
    ((arr(1, 2**62), "N0"), arr("1", "4,611,686,018,427,387,904")),
    ((obj(1.5, None, 2), "N1"), obj("1.5", None, "2.0")),
    ((arr(1.5, NAN, -INF, dtype=np.float32), "N1"), arr("1.5", "nan", "-inf")),
    ((arr(1.25, 2.5)[::-1], "N1"), arr("2.5", "1.2")),
    ((arr([1.0, 2.0], [3.0, 4.0])[:, 0], "N0"), arr("1", "3")),
    ((arr(T, F), "N0"), arr("1", "0")),
    ((obj("1.5", np.float32(2)), "N1"), arr("1.5", "2.0")),
]


@pytest.mark.parametrize("args, expected", rows(TO_FORMAT_ARRAYS))
def test_to_format_over_arrays(args, expected):
    assert same(m.func_to_format(*args), expected)


@settings(max_examples=80, deadline=None)
@given(
    st.one_of(
        hnp.arrays(
            st.sampled_from([np.float64, np.float32, object]),
            st.integers(1, 6),
            elements=st.floats(-(2.0**36), 2.0**36, width=32),
        ),
        hnp.arrays(st.sampled_from([np.int64, np.int8]), st.integers(1, 6)),
    ),
    st.sampled_from(["N0", "N2", "%1", "$LN2", "$S0", "LSN3"]),
)
def test_to_format_over_arrays_agrees_with_format_property(values, code):
    expected = np.array([format_property(v, code)["value"] for v in values])
    assert same(m.func_to_format(values, code), expected)


def host_fixed(value, places, separator):
    """The host's own fixed-point text, grouped, without a sign on a zero."""
    text = f"{value:,.{places}f}".replace(",", separator)
    return text[1:] if text.startswith("-") and not set(text) - set("-0.,  ") else text


@settings(max_examples=300, deadline=None)
@given(
    st.lists(
        st.one_of(
            st.floats(allow_nan=False, allow_infinity=False),
            st.floats(-1e6, 1e6),
            st.integers(-(10**6), 10**6).map(lambda n: n / 8),  # exact ties
            st.integers(-(10**7), 10**7).map(lambda n: n / 1000 + 0.0005),
        ),
        min_size=1,
        max_size=6,
    ),
    st.integers(0, 7),
    st.booleans(),
)
def test_fixed_texts_agree_with_the_hosts_formatting(values, places, spaced):
    code = ("SN" if spaced else "N") + str(places)
    expected = [host_fixed(v, places, " " if spaced else ",") for v in values]
    assert m.func_to_format(np.array(values), code).tolist() == expected
    assert [m.func_to_format(v, code) for v in values] == expected


def test_to_format_goes_through_the_modules_format_property(monkeypatch):
    calls = []

    def formatter(value, code):
        calls.append((value, code))
        return {"value": f"<{value}|{code}>", "other": 1}

    monkeypatch.setattr(m, "format_property", formatter)
    assert same(m.func_to_format(arr(1.5, 2.0), "N0"), arr("<1.5|N0>", "<2.0|N0>"))
    assert m.func_to_format("x", "Q") == "<x|Q>"
    assert m.func_to_format(None, "N0") is None
    assert len(calls) == 3


def test_to_format_failures():
    with pytest.raises(TypeError) as info:
        m.func_to_format(1.0)
    assert str(info.value) == "func_to_format takes 2 arguments but 1 was given."
    with pytest.raises(TypeError) as info:
        m.func_to_format(1.0, "N0", 3)
    assert str(info.value) == "func_to_format takes 2 arguments but 3 was given."
    with pytest.raises(ValueError) as info:
        m.func_to_format([1.0], "N0")
    assert str(info.value) == NOT_AN_ARRAY
    with pytest.raises(ValueError, match="Unknown format code"):
        m.func_to_format(arr(1.0, 2.0), "Q1")
    with pytest.raises(ValueError, match="could not convert"):
        m.func_to_format(obj(1.0, "abc"), "N0")


@pytest.mark.parametrize("name", ["global", "first_day"])
def test_identity_functions_return_their_value_itself(name):
    values = [None, True, 12345, "20230606", arr(1, 2, 3), Date(2023, 6, 6)]
    for value in values:
        assert func(name)(value) is value
    with pytest.raises(TypeError):
        func(name)()
    with pytest.raises(TypeError):
        func(name)(1, 2)


# --- identifiers ---------------------------------------------------------------------

ALPHABET = host_string.digits + host_string.ascii_uppercase


@settings(max_examples=200, deadline=None)
@given(st.text(ALPHABET, min_size=12, max_size=12), st.booleans())
def test_cnpj_check_digits_agree_with_stdnum(base, alphanumeric):
    if not alphanumeric:
        base = "".join(c if c.isdigit() else str(ord(c) % 10) for c in base)
    digits = std_cnpj.calc_check_digits(base)
    number = base + digits
    assert m.func_is_valid_cnpj(number, True) is True
    assert m.func_format_cnpj(number) == std_cnpj.format(number)
    wrong = base + digits[0] + str((int(digits[1]) + 1) % 10)
    assert m.func_is_valid_cnpj(wrong, True) is False
    assert m.func_is_valid_cnpj(wrong) is True


def test_drawn_cnpjs_agree_with_stdnum():
    drawn = [m.func_cnpj_random(True) for _ in range(200)]
    assert all(type(d) is str and len(d) == 14 and std_cnpj.is_valid(d) for d in drawn)
    assert all(set(m.func_cnpj_random()) <= set(ALPHABET) for _ in range(50))
    assert len(set(drawn)) == len(drawn)


ISIN_COUNTRIES = ["US", "BR", "DE", "GB", "FR", "JP", "CH", "LU"]


@settings(max_examples=200, deadline=None)
@given(
    st.sampled_from(ISIN_COUNTRIES),
    st.text(ALPHABET, min_size=9, max_size=9),
    st.integers(0, 9),
)
def test_isin_checks_agree_with_stdnum(country, middle, digit):
    number = country + middle + str(digit)
    assert m.func_is_valid_isin(number) is std_isin.is_valid(number)
    assert m.func_is_valid_isin(number, False) is True


CNPJ_ROWS = [
    ("is_valid_cnpj", (VALID,), T),
    ("is_valid_cnpj", ("AAAAAAAAAAAA00",), T),
    ("is_valid_cnpj", ("AABBCCDDEEFF95",), T),
    ("is_valid_cnpj", ("98765432000100",), T),
    ("is_valid_cnpj", ("1122233300018A",), F),
    ("is_valid_cnpj", (VALID_FORMATTED,), F),
    ("is_valid_cnpj", (None,), F),
    ("is_valid_cnpj", ("98765432000100", True), F),
    (
        "is_valid_cnpj",
        (obj(VALID, "45723174000110", "AAAAAAAAAAAA00", VALID_FORMATTED, None),),
        arr(T, T, T, F, F),
    ),
    ("sanitize_cnpj", (VALID_FORMATTED,), VALID),
    ("sanitize_cnpj", (11222333000181,), VALID),
    ("sanitize_cnpj", (None,), None),
    ("sanitize_cnpj", ("98.765.432/0001-00",), "98765432000100"),
    ("sanitize_cnpj", (obj(VALID_FORMATTED, 11222333000181),), arr(VALID, VALID)),
    ("sanitize_cnpj", (obj(VALID_FORMATTED, None),), obj(VALID, None)),
    ("normalize_cnpj", (VALID_FORMATTED,), VALID),
    ("normalize_cnpj", ("98.765.432/0001-00",), "98765432000100"),
    ("normalize_cnpj", ("invalid", False, "coerce"), None),
    ("normalize_cnpj", (obj(VALID_FORMATTED, "invalid"), False, "coerce"), obj(VALID, None)),
    ("format_cnpj", (VALID,), VALID_FORMATTED),
    ("format_cnpj", ("AAAABBBBCCCC99",), "AA.AAB.BBB/CCCC-99"),
    ("format_cnpj", ("9876543200AF00",), "98.765.432/00AF-00"),
    (
        "format_cnpj",
        (arr(VALID, "AAAABBBBCCCC99", "invalid"), "coerce"),
        obj(VALID_FORMATTED, "AA.AAB.BBB/CCCC-99", None),
    ),
    ("format_cnpj", (arr("", "-"), "coerce"), obj(None, None)),
    ("is_valid_isin", (ISIN_DIGITS,), T),
    ("is_valid_isin", (ISIN_LETTERS,), T),
    ("is_valid_isin", ("US0378331006",), F),
    ("is_valid_isin", ("US0378331006", False), T),
    ("is_valid_isin", ("",), F),
    ("is_valid_isin", ("INVALID",), F),
    ("is_valid_isin", ("1234567890AB",), F),
    ("is_valid_isin", (ISIN_DIGITS[:11],), F),
    ("is_valid_isin", (ISIN_DIGITS + "1",), F),
    ("is_valid_isin", (None,), F),
    ("is_valid_isin", (12345,), F),
    (
        "is_valid_isin",
        (obj(ISIN_DIGITS, ISIN_LETTERS, "INVALID", "US0378331006", None),),
        arr(T, T, F, F, F),
    ),
    ("is_valid_isin", (EMPTY,), EMPTY),
]


@pytest.mark.parametrize("name, args, expected", rows(CNPJ_ROWS))
def test_identifier_functions(name, args, expected):
    assert same(func(name)(*args), expected)


def test_identifier_flags_reach_the_sibling_by_keyword(monkeypatch):
    calls = []

    class Recording:
        def __init__(self, value):
            calls.append(("new", value))

        def is_valid(self, **kwargs):
            calls.append(("is_valid", kwargs))
            return True

        def sanitize(self, **kwargs):
            calls.append(("sanitize", kwargs))

        def normalize(self, **kwargs):
            calls.append(("normalize", kwargs))

        def format(self, **kwargs):
            calls.append(("format", kwargs))

        @staticmethod
        def generate_random(*args):
            calls.append(("generate_random", args))
            return 12345678901234

    monkeypatch.setattr(m, "CNPJ", Recording)
    monkeypatch.setattr(m, "is_valid_isin", lambda *a, **k: calls.append(("isin", a, k)))
    m.func_is_valid_cnpj("x")
    m.func_sanitize_cnpj("x")
    m.func_normalize_cnpj("x")
    m.func_format_cnpj("x")
    m.func_is_valid_isin("x")
    assert m.func_cnpj_random() == "12345678901234"
    assert calls == [
        ("new", "x"), ("is_valid", {"check_dv": False}),
        ("new", "x"), ("sanitize", {"zfill": True}),
        ("new", "x"), ("normalize", {"zfill": False, "errors": "raise"}),
        ("new", "x"), ("format", {"errors": "raise"}),
        ("isin", ("x",), {"check_digit": True}),
        ("generate_random", (False,)),
    ]  # fmt: skip


def test_identifier_columns_go_through_the_module_names(monkeypatch):
    class Upper:
        def __init__(self, value):
            self.value = value

        def sanitize(self, zfill):
            return f"{self.value}|{zfill}"

    monkeypatch.setattr(m, "CNPJ", Upper)
    monkeypatch.setattr(m, "is_valid_isin", lambda value, check_digit: value == "ok")
    assert same(m.func_sanitize_cnpj(obj("a", None), False), arr("a|False", "None|False"))
    assert same(m.func_is_valid_isin(arr("ok", "no")), arr(T, F))


@pytest.mark.parametrize("values", [arr(VALID, "x" * 20, ""), obj(None, 5, VALID_FORMATTED, 1.5)])
def test_identifier_columns_agree_with_each_value(values):
    for name, extra in [("is_valid_cnpj", (True,)), ("is_valid_isin", (False,)),
                        ("normalize_cnpj", (True, "coerce")), ("format_cnpj", ("coerce",))]:
        column = func(name)(values, *extra)
        assert column.tolist() == [func(name)(v, *extra) for v in values]


class ReshapesItsColumn(int):
    """A number whose text, asked for once, makes the column holding it two rows."""

    column = None

    def __str__(self):
        if ReshapesItsColumn.column is not None:
            column, ReshapesItsColumn.column = ReshapesItsColumn.column, None
            two_rows(column)
        return int.__str__(self)


def test_identifier_columns_answer_for_every_entry_given_when_an_entry_reshapes_them():
    column = obj(ReshapesItsColumn(11222333000181), VALID_FORMATTED, None, "98.765.432/0001-00")
    ReshapesItsColumn.column = column
    assert same(m.func_sanitize_cnpj(column), obj(VALID, VALID, None, "98765432000100"))
    assert column.shape == (2, 2)


def test_generate_cnpj_logs_then_forwards(deprecations, monkeypatch):
    number = m.func_generate_cnpj(True)
    assert type(number) is str and len(number) == 14 and std_cnpj.is_valid(number)
    text = "Expression Engine 'generate_cnpj' is deprecated, use 'cnpj_random'."
    assert deprecations == [((text,), {})]
    monkeypatch.setattr(m, "func_cnpj_random", lambda valid_dv: f"drawn {valid_dv}")
    assert m.func_generate_cnpj(7) == "drawn 7"


def test_identifier_argument_counts():
    with pytest.raises(TypeError) as info:
        m.func_is_valid_cnpj(VALID, True, 3)
    assert str(info.value) == "func_is_valid_cnpj takes 2 arguments but 3 was given."
    with pytest.raises(TypeError) as info:
        m.func_normalize_cnpj(VALID, False, "raise", 4)
    assert str(info.value) == "func_normalize_cnpj takes 3 arguments but 4 was given."
    with pytest.raises(TypeError):
        m.func_cnpj_random(True, 2)
    with pytest.raises(ValueError) as info:
        m.func_format_cnpj([VALID])
    assert str(info.value) == NOT_AN_ARRAY


IDENTIFIERS_ENGINE = [
    ("format_cnpj(cnpj)", {"cnpj": [VALID, "9876543200AF00"]},
     [VALID_FORMATTED, "98.765.432/00AF-00"]),
    ('format_cnpj(cnpj, "coerce")', {"cnpj": ["", "-"]}, [None, None]),
    ("is_valid_cnpj(cnpj)", {"cnpj": ["AABBCCDDEEFF95", "98765432000100", "1122233300018A"]},
     [T, T, F]),
    ("normalize_cnpj(cnpj)", {"cnpj": [VALID_FORMATTED, "98.765.432/0001-00"]},
     [VALID, "98765432000100"]),
    ("sanitize_cnpj(cnpj)", {"cnpj": [VALID_FORMATTED, "98.765.432/0001-00"]},
     [VALID, "98765432000100"]),
    ("is_valid_isin(isin)", {"isin": ISIN_DIGITS}, T),
    ("is_valid_isin(isin)", {"isin": "INVALID"}, F),
    ("is_valid_isin(isin)", {"isin": [ISIN_DIGITS, ISIN_LETTERS, "INVALID", "US0378331006"]},
     [T, T, F, F]),
    ('normalize_cnpj(cnpj, False, "coerce")', {"cnpj": "invalid"}, None),
]  # fmt: skip


@pytest.mark.parametrize("formula, variables, expected", rows(IDENTIFIERS_ENGINE))
def test_identifiers_through_the_engine(formula, variables, expected):
    result = solve(formula, variables)
    assert result == expected and type(result) is type(expected)


def test_random_cnpj_through_the_engine():
    number = solve("cnpj_random()")
    assert type(number) is str and len(number) == 14 and set(number) <= set(ALPHABET)
    assert solve("is_valid_cnpj(cnpj_random(True), True)") is True


# --- deprecated filter functions ------------------------------------------------------

FILTERS = [
    ("where", (EMPTY, ">", 1), EMPTY),
    ("where", (obj(1, None, 3), "!=", None), obj(1, 3)),
    ("where", ([1, None, 3], "!=", None), obj(1, 3)),
    ("where", (arr(1, 2, 3), ">", 1), arr(2, 3)),
    ("where", (arr(1, 2, 3), "<=", 2, None), arr(1, 2)),
    ("where", (arr(1, 2, 3), ">", 1, arr("a", "b", "c")), arr("b", "c")),
    ("where", (arr(1, 2, 3), ">", 1, ["a", "b", "c"]), arr("b", "c")),
    ("where", (arr(1, 2, 3), "=", 2), arr(2)),
    ("where", (arr(1, 2, 3), ">=", 2), arr(2, 3)),
    ("where", (arr(1, 2, 3), "<", 2), arr(1)),
    ("where", (arr("a", "b", "c"), "in", "a, c"), arr("a", "c")),
    ("sum_where", (EMPTY, ">", 3), 0.0),
    ("sum_where", ([1, 2, 3, 4, 5], ">", 3), 9.0),
    ("sum_where", (arr(1, 2, 3, 4, 5), ">", 3), 9.0),
    ("sum_where", (arr(1, 2, 3, 4, 5), ">", 3, [6, 7, 8, 9, 10]), 19.0),
    ("sum_where", (arr(1, 2, 3, 4, 5), ">", 3, arr(6, 7, 8, 9, 10)), 19.0),
    ("sum_where", (arr(1, 2, 3, 4, 5), ">", 10), 0.0),
    ("sum_where", (arr(1, 2, 3, 4, 5), "<=", 10), 15.0),
    ("sum_where", (EMPTY, "in", "a"), 0.0),
    ("count_where", (EMPTY, "<=", 3), 0),
    ("count_where", (arr(1, 2, 3, 4, 5), ">", 2), 3),
    ("count_where", (arr(1, 2, 3, 4, 5), "!=", 2), 4),
    ("count_where", (arr(1, 2, 3, 4, 5), "<=", 3), 3),
    ("count_where", ([1, 2, 3, 4, 5], ">", 2), 3),
    ("count_where", ((1, 2, 3), ">", 2), 1),
    ("count_where", (EMPTY, "in", "a"), 0),
    ("count_where", (5, ">", 2), 1),
    ("count_where", (5, "<", 2), 0),
]


@pytest.mark.parametrize("name, args, expected", rows(FILTERS))
def test_filters(name, args, expected, deprecations):
    assert same(func(name)(*args), expected)
    assert len(deprecations) == 1


def test_where_gives_an_empty_chosen_value_itself(deprecations):
    empty_w = np.array([], dtype=np.int64)
    assert m.func_where(arr(1, 2), ">", 0, empty_w) is empty_w
    empty_x = np.array([], dtype="U1")
    assert m.func_where(empty_x, "in", "a") is empty_x


FILTER_FAILURES = [
    ("where", (arr(1, 2), "==", 1), KeyError),
    ("sum_where", (arr(1, 2), "=>", 1), KeyError),
    ("count_where", (arr(1, 2), "", 1), KeyError),
    ("where", (arr(1, 2), arr(1), 1), TypeError),
    ("where", ((1, 2), ">", 1), TypeError),
    ("sum_where", (5, ">", 1), TypeError),
    ("where", (arr("a"), "in", 5), AttributeError),
    ("count_where", (arr("a"), "in", None), AttributeError),
    ("where", (5, "in", "a"), TypeError),
    ("count_where", (5, "in", "a"), TypeError),
    ("where", (arr([1, 2], [3, 4]), "in", "a"), TypeError),
    ("where", (arr(1, 2), ">", 0, arr(1, 2, 3)), IndexError),
    ("where", (arr(1, 2), ">", 0, 7), TypeError),
    ("sum_where", (arr("a", "b"), "!=", "c"), TypeError),
    ("where", (arr(1, 2), ">", "a"), TypeError),
]


@pytest.mark.parametrize("name, args, error", rows(FILTER_FAILURES))
def test_filter_failures_log_first(name, args, error, deprecations):
    with pytest.raises(error):
        func(name)(*args)
    assert len(deprecations) == 1


def test_filter_deprecation_texts(deprecations):
    m.func_where(arr(1), ">", 0)
    m.func_sum_where(arr(1), ">", 0)
    m.func_count_where(arr(1), ">", 0)
    assert [args for args, _ in deprecations] == [
        ("Expression Engine 'where' is deprecated, use 'filter'.",),
        ("Expression Engine 'sum_where' is deprecated, use 'filter' and 'sum'.",),
        ("Expression Engine 'count_where' is deprecated, use 'filter' and 'len'",),
    ]


def test_argument_counts_of_deprecated_functions_log_nothing(deprecations):
    for name in ("where", "sum_where", "count_where", "display", "conditional_display"):
        with pytest.raises(TypeError):
            func(name)()
        with pytest.raises(TypeError):
            func(name)(1, 2, 3, 4, 5)
    assert deprecations == []


IN_OPERATOR = [
    ((arr("a", "b", "c"), "a, b, d, e"), arr(T, T, F)),
    ((arr(1, 2), "1, 2"), arr(F, F)),
    ((obj(" a", "a", None), "a"), arr(F, T, F)),
    ((arr("", "x"), "x,,y"), arr(T, T)),
    ((arr("", "x"), ""), arr(T, F)),
    (("abc", "a ,c"), arr(T, F, T)),
    ((EMPTY, "a"), np.array([], dtype=bool)),
]


@pytest.mark.parametrize("args, expected", rows(IN_OPERATOR))
def test_in_operator(args, expected):
    assert same(m._in_operator(*args), expected)


def test_filters_read_the_operator_table_at_the_call(monkeypatch, deprecations):
    monkeypatch.setitem(m.ENGINES_OPERATORS, "~", lambda data, operand: data % operand == 0)
    assert same(m.func_where(arr(1, 2, 3, 4), "~", 2), arr(2, 4))
    assert m.func_count_where(arr(1, 2, 3, 4), "~", 2) == 2


def changing_test(host, change):
    """An operator test (`>`) that changes `host` once it has tested it."""

    def test(data, operand):
        mask = data > operand
        change(host)
        return mask

    return test


def two_rows(array):
    """The array made two rows in place, as a host may still do (NumPy 2.5 deprecates it)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        array.shape = (2, array.size // 2)


def as_floats(array):
    """The array's entries read as floats in place (deprecated alike)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        array.dtype = np.float64


@pytest.mark.parametrize("change", [two_rows, as_floats])
@pytest.mark.parametrize(
    "name, chosen, parameter",
    [("where", False, "x"), ("where", True, "x"), ("sum_where", False, "x"),
     ("sum_where", True, "x"), ("count_where", False, "arr")],
)
def test_filters_refuse_an_array_changed_while_it_was_tested(
        name, chosen, parameter, change, monkeypatch, deprecations):
    x = arr(1, 2, 3, 4)
    monkeypatch.setitem(m.ENGINES_OPERATORS, "~", changing_test(x, change))
    args = (x, "~", 2, x) if chosen else (x, "~", 2)
    with pytest.raises(ValueError, match=f"^The array {parameter} changed during the call.$"):
        func(name)(*args)


def test_values_chosen_from_an_array_changed_while_x_was_tested_are_refused(
        monkeypatch, deprecations):
    x, w = arr(1, 2, 3, 4), arr(5, 6, 7, 8)
    monkeypatch.setitem(m.ENGINES_OPERATORS, "~", changing_test(w, two_rows))
    with pytest.raises(ValueError, match="^The array w changed during the call.$"):
        m.func_where(x, "~", 2, w)


@pytest.mark.parametrize("change", [two_rows, as_floats])
def test_conditional_display_refuses_an_array_changed_while_it_was_tested(
        change, monkeypatch, deprecations):
    x = arr(1, 2, 3, 4)
    monkeypatch.setitem(m.ENGINES_OPERATORS, "~", changing_test(x, change))
    with pytest.raises(ValueError, match="^The array x changed during the call.$"):
        m.func_conditional_display(x, "~", 2, 0)
    assert x.view(np.int64).ravel().tolist() == [1, 2, 3, 4]


class ReshapesOnCompare:
    """An entry whose comparison makes the array holding it two rows, once."""

    array = None

    def __ne__(self, other):
        if ReshapesOnCompare.array is not None:
            two_rows(ReshapesOnCompare.array)
            ReshapesOnCompare.array = None
        return True


@pytest.mark.parametrize(
    "name, args, parameter",
    [("drop_none", (), "arr"), ("where", ("!=", None), "x"), ("count_where", ("!=", None), "arr")],
)
def test_object_entries_that_reshape_their_array_while_tested_are_refused(
        name, args, parameter, deprecations):
    x = obj("a", ReshapesOnCompare(), None, "b")
    ReshapesOnCompare.array = x
    with pytest.raises(ValueError, match=f"^The array {parameter} changed during the call.$"):
        func(name)(x, *args)
    assert x.shape == (2, 2)


COMPARISONS = {
    "=": np.equal,
    "!=": np.not_equal,
    ">": np.greater,
    "<": np.less,
    ">=": np.greater_equal,
    "<=": np.less_equal,
}


@settings(max_examples=60, deadline=None)
@given(
    hnp.arrays(np.float64, st.integers(0, 20), elements=st.floats(-10, 10)),
    st.sampled_from(list(COMPARISONS)),
    st.floats(-10, 10),
)
def test_filters_agree_with_numpy_masking(values, operator, operand):
    mask = COMPARISONS[operator](values, operand)
    assert same(m.func_where(values, operator, operand), values[mask])
    assert same(m.func_sum_where(values, operator, operand), float(np.sum(values[mask])))
    assert m.func_count_where(values, operator, operand) == int(mask.sum())


# --- deprecated display functions -------------------------------------------------------


def test_display_returns_its_value_and_logs(deprecations):
    values = [None, True, 12345, "20230606", arr(1, 2, 3)]
    for value in values:
        assert m.func_display(value) is value
    text = "Expression Engine 'display' is deprecated, just remove the function."
    assert deprecations == [((text,), {})] * len(values)


CONDITIONAL_DISPLAY = [
    ((10, ">", 5, "greater"), "greater"),
    ((10, "<", 5, "less"), 10),
    ((10, ">", 5, 0), 0),
    ((10, ">", 5, ""), ""),
    (("b", "=", "b", "same"), "same"),
    ((arr(1, 2, 3), ">", 2, 10), arr(1, 2, 10)),
    ((arr(1, 2, 3), "!=", 2, 5), arr(5, 2, 5)),
    ((arr(1, 2, 3), "<=", 2, 2), arr(2, 2, 3)),
    ((arr(1.0, 2.0, 3.0), ">", 2), arr(1.0, 2.0, NAN)),
    ((arr(1.0, 2.0, 3.0), ">", 2, 2.5), arr(1.0, 2.0, 2.5)),
    ((obj(1, "a", None), "=", None, "-"), obj(1, "a", "-")),
    ((obj(1, 2), "=", 1), obj(None, 2)),
    ((arr(1, 2, 3), ">", 2, 10.0), arr(1, 2, 10)),
    ((arr(1, 2, 3), ">", 2, True), arr(1, 2, 1)),
    ((arr(1, 2, 3), ">", 5, 2.5), arr(1, 2, 3)),
    ((arr(1, 2, 3), ">", 2, "7"), arr(1, 2, 7)),
    ((arr(T, F), "=", True, 0), arr(F, F)),
    ((arr("ab", "cd"), "=", "ab", "x"), arr("x", "cd")),
    ((arr("a", "b", "c"), "in", "a, c", "z"), arr("z", "b", "z")),
]


@pytest.mark.parametrize("args, expected", rows(CONDITIONAL_DISPLAY))
def test_conditional_display(args, expected, deprecations):
    x = args[0]
    result = m.func_conditional_display(*args)
    assert same(result, expected)
    if isinstance(x, np.ndarray):
        assert result is x
    text = "Expression Engine 'conditional_display' is deprecated, use 'conditional' or 'map'"
    assert deprecations == [((text,), {})]


def test_conditional_display_falls_back_to_the_one_empty_cell(deprecations):
    first = m.func_conditional_display(10, ">", 5)
    assert first is m.ENGINES_EMPTY_CELL and first == {"value": "-", "format": "S"}
    assert m.func_conditional_display(10, ">", 5, None) is first


@pytest.mark.parametrize(
    "x, w",
    [
        (arr(1, 2, 3), 2.5),
        (arr(T, F, T), 2),
        (arr(T, F, T), 0.5),
        (arr("ab", "cd"), "longer"),
        (arr(1, 2, 3), arr(0.5, 1.5)),
    ],
)
def test_conditional_display_refuses_a_replacement_it_would_cut(x, w, deprecations):
    before = x.copy()
    with pytest.raises(ValueError, match="cannot be stored whole in an array of element type"):
        m.func_conditional_display(x, ">=", x[1], w)
    assert x.tolist() == before.tolist()
    assert len(deprecations) == 1


@pytest.mark.parametrize(
    "x, w, error",
    [
        (arr(1, 2, 3, dtype=np.int8), 300, OverflowError),
        (arr(1, 2, 3, dtype=np.uint8), -1, OverflowError),
        (arr(1, 2, 3), NAN, ValueError),
        (arr(1, 2, 3), 1e30, OverflowError),
    ],
)
def test_conditional_display_keeps_numpys_refusals(x, w, error, deprecations):
    before = x.copy()
    with pytest.raises(error):
        m.func_conditional_display(x, ">=", x[1], w)
    assert x.tolist() == before.tolist()


CONDITIONAL_DISPLAY_FAILURES = [
    ((arr(1, 2), "~", 1), KeyError),
    ((10, "~", 1), KeyError),
    ((arr(1, 2, 3), ">", 2, None), TypeError),
    ((10, "in", "a"), TypeError),
    (([1, 2], ">", 0), ValueError),
    (("a", ">", 1), TypeError),
]


@pytest.mark.parametrize("args, error", rows(CONDITIONAL_DISPLAY_FAILURES))
def test_conditional_display_failures_log_first(args, error, deprecations):
    x = args[0]
    before = x.copy() if isinstance(x, np.ndarray) else None
    with pytest.raises(error):
        m.func_conditional_display(*args)
    if before is not None:
        assert x.tolist() == before.tolist()
    assert len(deprecations) == 1


def test_display_functions_through_the_engine(deprecations):
    assert solve('conditional_display(x, ">", 1, 0) + x', {"x": [1, 2, 3]}) == [2, 0, 0]
    assert solve("display(x)", {"x": [1, 2]}) == [1, 2]
    assert solve('conditional_display(x, ">", 5, "big")', {"x": 10}) == "big"
    with pytest.raises(ValueError):
        solve('conditional_display(x, ">", 5)', {"x": 10})
    assert solve('conditional(False, conditional_display(x, ">", 5), 1)', {"x": 10}) == 1


# --- through the engine -------------------------------------------------------------------

ENGINE = [
    ('conditional(x > 1, "big", "small")', {"x": 2}, "big"),
    ("conditional(False, 1, 2)", {}, 2),
    ("drop_none(x)", {"x": [1, None, "a"]}, [1, "a"]),
    ("port_attribute(x)", {"x": [3, 3]}, 3),
    ("single_value(x)", {"x": [3, 4]}, None),
    ("single_number(x)", {"x": ["2.5", 2.5]}, 2.5),
    ("single_text(x)", {"x": [1, "1"]}, "1"),
    ("multiple_text(x)", {"x": ["b", "a", None, "b"]}, "b, a"),
    ('multiple_text(x, " |")', {"x": ["a", "b"]}, "a | b"),
    ('to_format(x, "N2")', {"x": [1.2345, None, 1234.5]}, ["1.23", None, "1,234.50"]),
    ('to_format(x, "%1")', {"x": 0.25}, "25.0%"),
    ("global(x)", {"x": [1, 2]}, [1, 2]),
    ("first_day(x)", {"x": "20230606"}, "20230606"),
    ('where(x, ">", 1)', {"x": [1, 2, 3]}, [2, 3]),
    ('sum_where(x, ">", 1)', {"x": [1, 2, 3]}, 5.0),
    ("single_text(x)", {"x": "FUNDO XYZ"}, "FUNDO XYZ"),
    ("single_text(12)", {}, "12"),
    ("single_number(5)", {}, 5),
    # computed in 64 bits: 100,000 float16 ones would overflow float16
    ('sum_where(x, ">", 0)', {"x": np.ones(100_000, np.float16)}, 100000.0),
    ('sum_where(x, ">", 0, w)', {"x": [1, 2], "w": np.array([40000, 40000], np.float16)}, 80000.0),
    ('count_where(x, ">", 0)', {"x": np.ones(100_000, np.float16)}, 100000),
    ('count_where(x, "in", "a, b")', {"x": ["a", "c", "b"]}, 2),
]


@pytest.mark.parametrize("formula, variables, expected", rows(ENGINE))
def test_through_the_engine(formula, variables, expected, deprecations):
    result = solve(formula, variables)
    assert result == expected and type(result) is type(expected)


def test_arguments_are_never_changed_but_by_conditional_display(deprecations):
    x = obj(1, None, "a", 1)
    before = x.copy()
    for name, args in [
        ("drop_none", (x,)), ("port_attribute", (arr(1, 1),)), ("single_value", (x,)),
        ("single_number", (x,)), ("single_text", (x,)), ("multiple_text", (x,)),
        ("to_format", (obj(1.5, None), "N0")), ("where", (x, "!=", None)),
        ("count_where", (x, "!=", None)), ("is_valid_cnpj", (x,)),
    ]:  # fmt: skip
        func(name)(*args)
    assert x.tolist() == before.tolist()


# --- the module -----------------------------------------------------------------------------

ELEMENTWISE = "(value: Any, *args: Any, **kwargs: Any) -> Any"
SIGNATURES = {
    "to_format": ELEMENTWISE,
    "drop_none": "(arr)",
    "conditional": "(*args)",
    "port_attribute": "(arr, default=0.0)",
    "single_value": "(arr, default=None)",
    "single_number": "(arr)",
    "single_text": "(arr)",
    "multiple_text": "(arr, delimiter=',')",
    "global": "(value)",
    "first_day": "(value)",
    "is_valid_cnpj": ELEMENTWISE,
    "sanitize_cnpj": ELEMENTWISE,
    "normalize_cnpj": ELEMENTWISE,
    "format_cnpj": ELEMENTWISE,
    "cnpj_random": "(valid_dv=False)",
    "is_valid_isin": ELEMENTWISE,
    "generate_cnpj": "(valid_dv=False)",
    "display": "(value)",
    "conditional_display": "(x, y, z, w=None)",
    "where": "(x, y, z, w=None)",
    "sum_where": "(x, y, z, w=None)",
    "count_where": "(arr, operator, condition_value)",
}


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_functions_are_in_the_table_with_their_signatures(name):
    function = func(name)
    assert get_functions()[name] is function
    assert str(inspect.signature(function)) == SIGNATURES[name]
    assert function.__doc__ is None


def test_every_function_of_the_family_is_tested():
    assert set(SIGNATURES) == {k[5:] for k in families.define("miscellaneous", "x")}


def test_module_bindings():
    assert m.OrderedDict is collections.OrderedDict and m.Any is typing.Any and m.np is np
    assert m.Logger is Logger and m.CNPJ is CNPJ and m.vectorize is vectorize
    assert m.math is math_family and m.string is string_family
    assert m.np_unique is np_unique and m.format_property is format_property
    assert m.is_valid_isin is is_valid_isin
    assert isinstance(m.log, Logger) and m.log.name == m.__name__
    assert list(m.ENGINES_OPERATORS) == ["=", "!=", ">", "<", ">=", "<=", "in"]
    assert list(m.ENGINES_OPERATORS.values())[:6] == [
        np.ndarray.__eq__, np.ndarray.__ne__, np.ndarray.__gt__,
        np.ndarray.__lt__, np.ndarray.__ge__, np.ndarray.__le__,
    ]  # fmt: skip
    assert m.ENGINES_OPERATORS["in"] is m._in_operator
    assert list(m.ENGINES_EMPTY_CELL.items()) == [("value", "-"), ("format", "S")]
    reachable = set(get_functions())
    assert not {"np_unique", "format_property", "CNPJ", "_in_operator", "OrderedDict"} & reachable
    assert get_functions()["is_valid_isin"] is m.func_is_valid_isin


def test_deprecation_goes_to_the_module_logger(caplog):
    with caplog.at_level("WARNING", logger=m.__name__):
        m.func_display(1)
        m.func_global(1)
    assert [r.name for r in caplog.records] == [m.__name__]
    assert "'display' is deprecated" in caplog.records[0].getMessage()


def test_a_failing_logger_stops_the_call(monkeypatch):
    class Broken:
        def deprecated(self, text):
            raise RuntimeError(text)

    monkeypatch.setattr(m, "log", Broken())
    x = arr(1, 2)
    with pytest.raises(RuntimeError, match="'conditional_display' is deprecated"):
        m.func_conditional_display(x, ">", 0, 9)
    assert x.tolist() == [1, 2]


OPERATOR_TESTS = {"=": np.ndarray.__eq__, "!=": np.ndarray.__ne__, ">": np.ndarray.__gt__,
                  "<": np.ndarray.__lt__, ">=": np.ndarray.__ge__, "<=": np.ndarray.__le__}
HOST_SCALARS = st.one_of(st.floats(), st.integers(-(2**63), 2**63 - 1), st.booleans(), st.none(),
                         st.text(alphabet="1ab", max_size=2))


@settings(max_examples=200)
@given(entries=st.one_of(st.lists(st.floats(), min_size=1, max_size=10),
                         st.lists(HOST_SCALARS, min_size=1, max_size=10)),
       operator=st.sampled_from(sorted(OPERATOR_TESTS)), value=HOST_SCALARS)
def test_count_where_over_an_object_array_counts_what_numpys_comparison_holds(entries, operator,
                                                                              value):
    """count_where of an object array of the host's own scalars, which the engine
    compares itself: the count of NumPy's comparison of the same entries, or its error."""
    from tamblix.sdk.engines.expression.interpreter import evaluate_expression

    x = np.empty(len(entries), dtype=object)
    x[:] = entries

    def counted(count):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                outcome = count()
            except Exception as error:  # noqa: BLE001 - the error is the outcome
                outcome = (type(error), str(error))
        return outcome, [str(w.message) for w in caught if w.category is RuntimeWarning]

    want = counted(lambda: int(np.count_nonzero(OPERATOR_TESTS[operator](x.copy(), value))))
    got = counted(lambda: evaluate_expression("count_where(x, o, v)", {"x": x, "o": operator, "v": value}))
    assert got == want
