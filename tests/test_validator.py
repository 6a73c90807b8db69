"""Validation and conversion of the values that enter and leave the engine."""

import abc
import datetime
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp
from lark import Token, Tree

from tamblix.core.datetime import Date, DateTime
from tamblix.sdk.engines.expression import Expression
from tamblix.sdk.engines.expression import validator
from tamblix.sdk.engines.expression.validator import (
    _validate_value,
    convert_to_external_value,
    convert_to_internal_value,
    sanitize,
    validate_external_values,
    validate_internal_values,
)

SCALAR = "Invalid type for scalar argument "
VECTORIAL = "Invalid type for vectorial argument "
DATE = Date(2025, 7, 4)
DATE_TIME = DateTime(2025, 7, 4, 12, 30)
TIME = datetime.time(12, 30)
TREE = Tree("cpp_var", [Token("NAME", "x")])


def obj_array(*items):
    array = np.empty(len(items), dtype=object)
    array[:] = list(items)
    return array


class SubArray(np.ndarray):
    """Forces the element-by-element path: the fast paths take exact arrays only."""


class ClaimsInt:
    """An object whose class attribute says int: isinstance believes it."""

    __class__ = property(lambda self: int)


# ---------------------------------------------------------------- tables


def test_type_tables():
    assert validator.EXTERNAL_SCALAR_TYPES == (type(None), bool, int, float, str, np.generic)
    assert validator.INTERNAL_SCALAR_TYPES == (
        type(None), bool, int, float, str, np.generic, Date, DateTime, Tree
    )
    assert validator.EXTERNAL_VECTORIAL_TYPES == (list, tuple, np.ndarray)
    assert validator.INTERNAL_VECTORIAL_TYPES == (np.ndarray,)
    assert validator.Date is Date and validator.DateTime is DateTime
    assert validator.Decimal is Decimal and validator.time is datetime.time
    assert validator.DEFAULT_TIME_FORMAT == "%H:%M:%S"


# ---------------------------------------------------------------- validation

ADMITTED_ARGUMENTS = [
    {},
    {"key1": 1, "key2": [2, 3, 4], "key3": np.array([5, 6, 7]), "key4": (8, 9, 10)},
    {"a": None, "b": True, "c": 10**40, "d": float("nan"), "e": "text", "f": float("-inf")},
    {"a": np.int8(1), "b": np.complex128(1j), "c": np.bytes_(b"x"), "d": np.datetime64("2020")},
    {"a": [], "b": (), "c": np.array([]), "d": np.zeros((0, 3))},
    {"a": [None, float("nan"), "t", True, np.float32(1), np.str_("s")]},
    {"a": obj_array(None, 1, "x", np.int64(2))},
    {"a": np.array(["x", "yy"]), "b": np.array([b"x"]), "c": np.array([1 + 2j])},
    {"a": np.zeros(3, dtype=[("x", "i4"), ("y", "f8")])},
    {"a": ClaimsInt(), "b": [ClaimsInt()]},
]


@pytest.mark.parametrize("arguments", ADMITTED_ARGUMENTS)
def test_admitted_arguments(arguments):
    assert validate_external_values(arguments) is None


REFUSED_ARGUMENTS = [
    ({"key1": Decimal(1)}, SCALAR + "key1, 1, <class 'decimal.Decimal'>"),
    ({"a": [1, [2, 3]]}, VECTORIAL + "a, [1, [2, 3]], <class 'list'>"),
    ({"a": (1, (2,))}, VECTORIAL + "a, (1, (2,)), <class 'tuple'>"),
    ({"a": [np.array([1])]}, VECTORIAL + "a, [array([1])], <class 'list'>"),
    ({"key4": np.array([[1, 2]])}, VECTORIAL + "key4, [[1 2]], <class 'numpy.ndarray'>"),
    ({"a": np.zeros((1, 0))}, VECTORIAL + "a, [], <class 'numpy.ndarray'>"),
    ({"a": DATE}, SCALAR + "a, 2025-07-04, <class '" + Date.__module__ + ".Date'>"),
    ({"a": [DATE]}, VECTORIAL + "a, [" + repr(DATE) + "], <class 'list'>"),
    ({"a": obj_array(1, DATE)}, VECTORIAL + "a, [1 " + repr(DATE) + "], <class 'numpy.ndarray'>"),
    ({"a": TREE}, SCALAR + "a, " + str(TREE) + ", <class 'lark.tree.Tree'>"),
    ({"a": 1j}, SCALAR + "a, 1j, <class 'complex'>"),
    ({"a": b"x"}, SCALAR + "a, b'x', <class 'bytes'>"),
    ({"a": {1: 2}}, SCALAR + "a, {1: 2}, <class 'dict'>"),
    ({"a": {1}}, SCALAR + "a, {1}, <class 'set'>"),
    ({"a": TIME}, SCALAR + "a, 12:30:00, <class 'datetime.time'>"),
    ({"ok": 1, "first": {}, "second": Decimal(2)}, SCALAR + "first, {}, <class 'dict'>"),
    ({("k", 1): {}}, SCALAR + "('k', 1), {}, <class 'dict'>"),
]


@pytest.mark.parametrize("arguments, message", REFUSED_ARGUMENTS)
def test_refused_arguments(arguments, message):
    with pytest.raises(ValueError) as error:
        validate_external_values(arguments)
    assert str(error.value) == message


def test_arguments_through_items_of_any_mapping():
    class Pairs:
        def items(self):
            return [("a", 1), ("b", {})]

    with pytest.raises(ValueError, match="^Invalid type for scalar argument b, {}, "):
        validate_external_values(Pairs())
    with pytest.raises(AttributeError):
        validate_external_values([("a", 1)])


ADMITTED_RESULTS = [
    (),
    (1, 2, 3),
    (np.array([1, 2]), np.array([3, 4])),
    (None, True, 1.5, float("nan"), "t", np.float16(1), np.str_("s")),
    (DATE, DATE_TIME, TREE),
    (obj_array(DATE, DATE_TIME, TREE, None, 1),),
    (np.array(["a", "b"]), np.array([], dtype=object), np.zeros((0, 2))),
]


@pytest.mark.parametrize("results", ADMITTED_RESULTS)
def test_admitted_results(results):
    assert validate_internal_values(*results) is None


REFUSED_RESULTS = [
    ([1, 2, 3], SCALAR + "None, [1, 2, 3], <class 'list'>"),
    ((1, 2), SCALAR + "None, (1, 2), <class 'tuple'>"),
    ({"a": 1}, SCALAR + "None, {'a': 1}, <class 'dict'>"),
    (TIME, SCALAR + "None, 12:30:00, <class 'datetime.time'>"),
    (Decimal("1.5"), SCALAR + "None, 1.5, <class 'decimal.Decimal'>"),
    (np.array([[1]]), VECTORIAL + "None, [[1]], <class 'numpy.ndarray'>"),
    (np.array([[]]), VECTORIAL + "None, [], <class 'numpy.ndarray'>"),
    (obj_array(1, [2]), VECTORIAL + "None, [1 list([2])], <class 'numpy.ndarray'>"),
    (obj_array(TIME), VECTORIAL + "None, [" + repr(TIME) + "], <class 'numpy.ndarray'>"),
]


@pytest.mark.parametrize("result, message", REFUSED_RESULTS)
def test_refused_results(result, message):
    with pytest.raises(ValueError) as error:
        validate_internal_values(1, result, {})
    assert str(error.value) == message


@pytest.mark.parametrize("zero_dimensional", [np.array(1), np.array(None, dtype=object)])
def test_zero_dimensional_arrays_fail_with_the_array_library_error(zero_dimensional):
    with pytest.raises(TypeError, match="iteration over a 0-d array"):
        validate_external_values({"a": zero_dimensional})
    with pytest.raises(TypeError, match="iteration over a 0-d array"):
        validate_internal_values(zero_dimensional)


def test_validate_value_with_given_tables_and_key():
    _validate_value({1}, (set,), (list,), "k")
    _validate_value([{1}], (set,), (list,), "k")
    with pytest.raises(ValueError, match=r"^Invalid type for vectorial argument 7, \[1\], "):
        _validate_value([1], (set,), (list,), 7)
    with pytest.raises(ValueError, match=r"^Invalid type for scalar argument None, 1, <class 'int'>$"):
        _validate_value(1, (set,), (list,), None)
    with pytest.raises(TypeError):
        _validate_value(1, (set,), [list], None)


def test_refusal_stops_at_the_first_item():
    seen = []

    def items():
        for item in [1, {}, 2]:
            seen.append(item)
            yield item

    class Lazy(list):
        def __iter__(self):
            return items()

    with pytest.raises(ValueError, match="^Invalid type for vectorial argument a, "):
        validate_external_values({"a": Lazy()})
    assert seen == [1, {}]


# ------------------------------------------- the note naming the refused entry

NOTE = "entry {} of {} is {} ({}), a type the engine does not take"
NA_TYPE = type(pd.NA).__module__ + ".NAType"
LONG = 3001  # NumPy prints an object array this long as its first and last three items

REFUSED_ENTRIES = [
    (pd.NA, "<NA>", NA_TYPE),
    (datetime.date(2024, 11, 25), "datetime.date(2024, 11, 25)", "datetime.date"),
    (pd.Timestamp("2024-11-25 08:30"), "Timestamp('2024-11-25 08:30:00')", "pandas.Timestamp"),
    ([1, [2]], "[1, [2]]", "list"),
    (Decimal("1.5"), "Decimal('1.5')", "decimal.Decimal"),
]
CONTAINERS = {
    "list": list,
    "tuple": tuple,
    "object array": lambda items: obj_array(*items),
    "array subclass": lambda items: obj_array(*items).view(SubArray),
}


def texts_with(entry, position, length=LONG):
    items = [f"name {i}" for i in range(length)]
    items[position] = entry
    return items


def refusal(formula, values):
    with pytest.raises(ValueError) as error:
        Expression().solve(formula, values)
    return str(error.value), getattr(error.value, "__notes__", None)


@pytest.mark.parametrize("container", CONTAINERS)
@pytest.mark.parametrize("position", [0, LONG // 2, LONG - 1])
@pytest.mark.parametrize("entry, shown, type_name", REFUSED_ENTRIES)
def test_refused_entry_is_named_in_a_note(entry, shown, type_name, position, container):
    value = CONTAINERS[container](texts_with(entry, position))
    message, notes = refusal("str_len(name)", {"name": value})
    assert message == f"{VECTORIAL}name, {value}, {type(value)}"
    assert notes == [NOTE.format(position, "'name'", shown, type_name)]


def test_missing_text_of_a_million_rows_is_named_in_a_note():
    names = pd.Series(["carla  ", "Dé"] * 500_000, dtype="string")
    names[654_321] = pd.NA
    message, notes = refusal("strip(name)", {"name": names.to_numpy()})
    assert message.startswith(VECTORIAL + "name, ['carla  ' 'Dé' ") and "<NA>" not in message
    assert notes == [NOTE.format(654_321, "'name'", "<NA>", NA_TYPE)]


class NoRepr:
    def __repr__(self):
        raise RuntimeError("no repr")


class ReprNotText:
    def __repr__(self):
        return 7


class LongRepr:
    def __repr__(self):
        return "<" + "long " * 100 + ">"


@pytest.mark.parametrize(
    "entry, shown",
    [
        (NoRepr(), f"<{__name__}.NoRepr object>"),
        (ReprNotText(), f"<{__name__}.ReprNotText object>"),
        (LongRepr(), "<" + ("long " * 20)[:99] + "..."),
    ],
)
def test_note_stays_short_whatever_the_entry_repr(entry, shown):
    # The message prints the middle of a long array as "...": only the note
    # asks for the entry's repr.
    value = obj_array(*texts_with(entry, LONG // 2))
    message, notes = refusal("name", {"name": value})
    assert message == f"{VECTORIAL}name, {value}, {type(value)}"
    assert notes == [NOTE.format(LONG // 2, "'name'", shown, f"{__name__}.{type(entry).__name__}")]


@pytest.mark.parametrize(
    "formula, values, shown",
    [
        ("[[1]]", {}, "array([1])"),
        ('split(a, ",")', {"a": np.array(["a,b", "c"])}, "array(['a', 'b'], dtype='<U1')"),
    ],
)
def test_refused_entry_of_a_result_is_named_in_a_note(formula, values, shown):
    message, notes = refusal(formula, values)
    assert message.startswith(VECTORIAL + "None, ")
    assert notes == [NOTE.format(0, "the result", shown, "numpy.ndarray")]


def test_refused_row_of_a_two_dimensional_argument_is_named_in_a_note():
    message, notes = refusal("a", {"a": np.array([[1, 2], [3, 4]])})
    assert message == VECTORIAL + "a, [[1 2]\n [3 4]], <class 'numpy.ndarray'>"
    assert notes == [NOTE.format(0, "'a'", "array([1, 2])", "numpy.ndarray")]


# ---------------------------------------------------------------- conversion

SANITIZED = [
    (None, None),
    (True, True),
    (False, False),
    (10, 10),
    (10.5, 10.5),
    (10**30, 10**30),
    ("test", "test"),
    ("nan", "nan"),
    (DATE, "20250704"),
    (DATE_TIME, "20250704 12:30:00"),
    (TIME, "12:30:00"),
    (np.bool_(True), True),
    (np.bool_(False), False),
    (np.int32(10), 10),
    (np.uint64(2**64 - 1), 2**64 - 1),
    (np.float32(10.5), 10.5),
    (np.str_("test"), "test"),
    (np.float64("nan"), None),
    (np.float32("inf"), None),
    (np.longdouble(1.5), None),
    (np.complex128(1j), None),
    (np.bytes_(b"x"), None),
    ((1, 2, 3), None),
    ([1], None),
    ({"a": 1, "b": 2}, None),
    ({1, 2, 3}, None),
    (float("nan"), None),
    (float("inf"), None),
    (float("-inf"), None),
    (Decimal(2.5), 2.5),
    (Decimal("NaN"), None),
    (Decimal("-Infinity"), None),
    (1j, None),
    (b"x", None),
    (TREE, None),
    (np.array([1.0]), None),
]


@pytest.mark.parametrize("value, expected", SANITIZED)
def test_sanitize(value, expected):
    result = sanitize(value)
    assert result == expected
    assert type(result) is type(expected)


def test_sanitize_keeps_plain_values_and_their_subclasses():
    class Money(float):
        pass

    money = Money(2.5)
    claims_int = ClaimsInt()
    assert sanitize(money) is money
    assert sanitize(claims_int) is claims_int
    with pytest.raises(ValueError):  # a signalling NaN has no float value
        sanitize(Decimal("sNaN"))


@pytest.mark.parametrize(
    "value, expected",
    [([1, 2, 3], np.array([1, 2, 3])), ((4, 5, 6), np.array([4, 5, 6])),
     ([1, None, "a"], np.array([1, None, "a"])), ([], np.array([])),
     (np.array([7, 8, 9], dtype=np.int16), np.array([7, 8, 9], dtype=np.int16)),
     (np.array([1.0, 2.0]).view(SubArray), np.array([1.0, 2.0]))],
)
def test_convert_to_internal_value_builds_a_new_array(value, expected):
    result = convert_to_internal_value(value)
    assert type(result) is np.ndarray and result is not value
    assert result.dtype == expected.dtype and result.shape == expected.shape
    np.testing.assert_array_equal(result, expected)



# Arrays of more than a slice (four mebibytes), which the boundary copies a slice at a
# time: views whose memory runs in every order, element types of every kind, a subclass.
LARGE = np.random.default_rng(3).random(4_000_000)
LARGE_ARRAYS = {
    "floats": LARGE,
    "big-endian": LARGE.astype(">f4"),
    "an axis of one, its stride any": np.lib.stride_tricks.as_strided(
        LARGE, (LARGE.size, 1), (8, 24), writeable=False),
    "unaligned": np.frombuffer(LARGE.tobytes()[3:-5], dtype=float),
    "long doubles": LARGE[:1_000_000].astype(np.longdouble),
    "every third, reversed": LARGE[::-3],
    "rows": LARGE.reshape(2000, -1),
    "columns": np.asfortranarray(LARGE.reshape(2000, -1)),
    "transposed view": LARGE.reshape(2000, -1)[::2, 5:-7].T,
    "few long rows reversed": LARGE.reshape(4, -1)[:, ::-1],
    "three axes permuted": LARGE.reshape(2, 50, -1).transpose(2, 0, 1),
    "texts": np.array(["ab", "cdef", "x"] * 200_000).reshape(3, -1).T,
    "big-endian texts": np.array(["ab", "cdef", "x"] * 200_000, dtype=">U4"),
    "objects": np.array([1, "a", None, 2.5] * 400_000, dtype=object)[::-3],
    "records": np.zeros(600_000, dtype=[("a", "O"), ("b", "i4")]),
    "dates": np.arange(600_000).astype("datetime64[s]"),
    "subclass": LARGE.reshape(2000, -1).T.view(SubArray),
}


@pytest.mark.parametrize("name", LARGE_ARRAYS)
def test_a_large_array_is_copied_as_numpy_copies_it(name):
    value = LARGE_ARRAYS[name]
    ours, numpys = convert_to_internal_value(value), np.array(value)
    assert type(ours) is np.ndarray and ours.dtype is numpys.dtype
    assert ours.shape == numpys.shape and ours.strides == numpys.strides
    assert ours.flags == numpys.flags and not np.shares_memory(ours, value)
    # Objects too: the same references, in the same places.
    assert ours.tobytes("A") == numpys.tobytes("A")

@pytest.mark.parametrize("value", [None, True, 10, 3.14, "hello", Decimal(2.5), np.int8(3), {}])
def test_convert_to_internal_value_passes_other_values(value):
    assert convert_to_internal_value(value) is value


EXTERNAL = [
    (np.array([1, 2, 3]), [1, 2, 3]),
    (np.array([True, False]), [True, False]),
    (np.array([1.0, np.nan, np.inf]), [1.0, None, None]),
    (np.array([], dtype=float), []),
    (np.array(["a", "bc", ""]), ["a", "bc", ""]),
    (np.zeros((2, 3)), [None, None]),
    (np.zeros((0, 3)), []),
    (obj_array(1, 2.5, "test", True, Decimal(3.14), DATE, DATE_TIME, TIME),
     [1, 2.5, "test", True, 3.14, "20250704", "20250704 12:30:00", "12:30:00"]),
    (obj_array(np.array([1]), [1], None, float("nan")), [None, None, None, None]),
    ([1, 2, 3], None),
    (Decimal(2.5), 2.5),
    (None, None),
    ("hello", "hello"),
]


@pytest.mark.parametrize("value, expected", EXTERNAL)
def test_convert_to_external_value(value, expected):
    result = convert_to_external_value(value)
    assert result == expected
    if isinstance(expected, list):
        assert [type(item) for item in result] == [type(item) for item in expected]


def test_convert_to_external_value_of_zero_dimensional_array_fails():
    with pytest.raises(TypeError, match="iteration over a 0-d array"):
        convert_to_external_value(np.array(1.0))


# ------------------------------------------- fast paths against the general path

DTYPES = st.sampled_from(
    ["?", "i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8", "f2", "f4", "f8", "g", "c16",
     "U3", "S3", "M8[D]", "m8[s]"]
)


@st.composite
def arrays(draw):
    array = draw(hnp.arrays(DTYPES, hnp.array_shapes(min_dims=1, max_dims=3, min_side=0, max_side=4)))
    layout = draw(st.sampled_from(["plain", "strided", "swapped", "object"]))
    if layout == "strided":
        array = array[::-1]
    elif layout == "swapped":
        array = array.astype(array.dtype.newbyteorder())
    elif layout == "object":
        array = array.astype(object)
    return array


def outcome(function, *args):
    try:
        result = function(*args)
    except (ValueError, TypeError) as error:
        return type(error), str(error)
    return result, repr(result), None if result is None else [type(item) for item in result]


@settings(max_examples=300, deadline=None)
@given(arrays())
def test_fast_paths_equal_the_item_by_item_path(array):
    """Exact arrays take dtype-driven paths; a subclass view is walked item by item."""
    general = array.view(SubArray)
    for check in (lambda a: validate_external_values({"a": a}), validate_internal_values):
        fast_error, slow_error = outcome(check, array), outcome(check, general)
        assert fast_error[0] is slow_error[0]
        if fast_error[0] is not None:  # messages differ only in the printed class
            assert fast_error[1].replace("numpy.ndarray", "X") == slow_error[1].replace(
                f"{__name__}.SubArray", "X")
    assert outcome(convert_to_external_value, array) == outcome(convert_to_external_value, general)


# ---------------------------------------------------------------- module names


class Stamp(datetime.date):
    def strftime(self, fmt=None):
        return "stamped"


def test_module_names_are_read_at_every_call(monkeypatch):
    monkeypatch.setattr(validator, "Date", Stamp)
    assert sanitize(Stamp(2020, 1, 1)) == "stamped"
    assert sanitize(DATE) is None  # the library's Date is no date type here any more
    assert convert_to_external_value(obj_array(Stamp(2020, 1, 1), DATE)) == ["stamped", None]
    monkeypatch.setattr(validator, "DEFAULT_TIME_FORMAT", "%H")
    assert sanitize(TIME) == "12"

    monkeypatch.setattr(validator, "sanitize", lambda value: "s")
    assert convert_to_external_value(np.array([1, 2])) == ["s", "s"]
    assert convert_to_external_value(5) == "s"

    pair = (1, 2)
    monkeypatch.setattr(validator, "EXTERNAL_VECTORIAL_TYPES", (list,))
    assert convert_to_internal_value(pair) is pair
    monkeypatch.setattr(validator, "EXTERNAL_SCALAR_TYPES", (int,))
    with pytest.raises(ValueError, match="^Invalid type for scalar argument a, x, <class 'str'>$"):
        validate_external_values({"a": "x"})

    calls = []
    monkeypatch.setattr(validator, "_validate_value", lambda *args: calls.append(args))
    validate_internal_values(1, [2])
    tables = (validator.INTERNAL_SCALAR_TYPES, validator.INTERNAL_VECTORIAL_TYPES, None)
    assert calls == [(1, *tables), ([2], *tables)]

    monkeypatch.undo()
    assert sanitize(DATE) == "20250704"
    assert convert_to_external_value(np.array([1.0, np.nan])) == [1.0, None]
    with pytest.raises(ValueError, match=r"^Invalid type for scalar argument None, \[1\], "):
        validate_internal_values([1])


def test_module_names_reach_plain_values_they_take_in(monkeypatch):
    # A plain value is decided by the fixed steps only where they decide it: a
    # non-finite float goes on to the time test, and any plain value meets the
    # module's container kinds.
    class Clock(abc.ABC):
        pass

    Clock.register(float)
    monkeypatch.setattr(validator, "time", Clock)
    assert sanitize(1.5) == 1.5
    with pytest.raises(AttributeError, match="strftime"):
        sanitize(float("inf"))
    monkeypatch.setattr(validator, "EXTERNAL_VECTORIAL_TYPES", (list, tuple, np.ndarray, float))
    converted = convert_to_internal_value(1.5)
    assert isinstance(converted, np.ndarray) and converted.shape == () and converted == 1.5
    assert convert_to_internal_value(2) == 2
