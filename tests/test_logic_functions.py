"""Logic family: exists, is_empty, is_in and contains."""

import datetime
import inspect

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from tamblix._native import families
from tamblix.core.datetime import Date
from tamblix.sdk.engines.expression import Expression
from tamblix.sdk.engines.expression import interpreter
from tamblix.sdk.engines.expression.functions import list as L
from tamblix.sdk.engines.expression.functions import logic as lg
from tamblix.sdk.engines.expression.functions.base import get_functions, vectorize

NAN, INF = float("nan"), float("inf")
T, F = True, False
NOT_AN_ARRAY = "Input value must be a a NumPy array."


def obj(*items):
    out = np.empty(len(items), dtype=object)
    out[:] = list(items)
    return out


def arr(*items, dtype=None):
    return np.array(items, dtype=dtype)


def variable_width(*items, missing):
    """A variable-width text array whose missing value is `missing`."""
    return np.array(items, dtype=np.dtypes.StringDType(na_object=missing))


def bools(*items):
    return np.array(items, dtype=bool)


EMPTY = np.array([], dtype=np.float64)


def same(actual, expected):
    """Host booleans stay host booleans; arrays of equal element type, shape and entries."""
    if isinstance(expected, np.ndarray):
        return (
            type(actual) is np.ndarray
            and actual.dtype == expected.dtype
            and actual.shape == expected.shape
            and actual.tolist() == expected.tolist()
        )
    return type(actual) is type(expected) and actual == expected


def solve(formula, variables=None):
    return Expression().solve(formula, variables or {})


def rows(table):
    return [pytest.param(*row, id=repr(row)[:90]) for row in table]


# --- exists and is_empty ---------------------------------------------------------

PRESENCE = [
    ("exists", None, F),
    ("exists", "Any", T),
    ("exists", True, T),
    ("exists", NAN, T),
    ("exists", {}, T),
    ("exists", (), T),
    ("exists", Date(2023, 12, 3), T),
    (
        "exists",
        obj(None, "Any", T, F, 0, 1, -1, 3.14, [], {}, ()),
        bools(F, T, T, T, T, T, T, T, T, T, T),
    ),
    ("exists", np.array([None, "Any", T, F, 0, 1, -1, 3.14, {}]), bools(F, T, T, T, T, T, T, T, T)),
    ("exists", arr(1.5, NAN), bools(T, T)),
    ("exists", arr([1, 2], [3, 4]), bools(T, T)),
    ("exists", np.empty((2, 2), dtype=object), bools(T, T)),
    ("exists", np.empty(3, dtype=object), bools(F, F, F)),
    ("exists", EMPTY, EMPTY),
    ("exists", np.array([], dtype=object), EMPTY),
    ("is_empty", NAN, T),
    ("is_empty", "", T),
    ("is_empty", {}, T),
    ("is_empty", None, T),
    ("is_empty", 1.0, F),
    ("is_empty", INF, T),
    ("is_empty", -INF, T),
    ("is_empty", 0, F),
    ("is_empty", 0.0, F),
    ("is_empty", -0.0, F),
    ("is_empty", F, F),
    ("is_empty", (), F),
    ("is_empty", "nan", F),
    ("is_empty", " ", F),
    ("is_empty", Date(2023, 12, 3), F),
    ("is_empty", datetime.date(2023, 12, 3), F),
    ("is_empty", {"key": "value"}, F),
    ("is_empty", np.str_(""), T),
    ("is_empty", np.bytes_(b""), F),
    ("is_empty", np.int64(0), F),
    ("is_empty", np.bool_(False), F),
    ("is_empty", np.float64(1.5), F),
    # a NaN is one missing value whatever width stores it
    ("is_empty", np.float64("nan"), T),
    ("is_empty", np.float32("nan"), T),
    ("is_empty", np.float16("inf"), T),
    ("is_empty", np.longdouble("-inf"), T),
    ("is_empty", np.float32(2.5), F),
    ("is_empty", np.float16(0.0), F),
    ("is_empty", EMPTY, EMPTY),
    ("is_empty", obj("", [], {}, None, 1.0, NAN, INF, NAN, INF), bools(T, T, T, T, F, T, T, T, T)),
    ("is_empty", obj(0, "", [1], {}, {"key": "value"}, None), bools(F, T, F, T, F, T)),
    ("is_empty", np.array([0, "", {}, {"key": "value"}, None]), bools(F, T, T, F, T)),
    ("is_empty", arr(1.5, NAN), bools(F, T)),
    ("is_empty", arr(1.5, NAN, INF, -INF, dtype=np.float32), bools(F, T, T, T)),
    ("is_empty", arr(1.5, NAN, dtype=np.float16), bools(F, T)),
    ("is_empty", arr(1.5, NAN, dtype=np.longdouble), bools(F, T)),
    ("is_empty", arr(NAN, 1.0)[::-1], bools(F, T)),
    ("is_empty", arr(1.5, NAN).astype(">f8"), bools(F, T)),
    ("is_empty", arr("", "a"), bools(T, F)),
    ("is_empty", arr("", "a", "\x00b"), bools(T, F, F)),
    ("is_empty", arr(b"", b"a"), bools(F, F)),
    ("is_empty", arr(0, 1, -1), bools(F, F, F)),
    ("is_empty", arr(T, F), bools(F, F)),
    ("is_empty", obj(np.float32("nan"), np.float16(1), np.str_(""), ()), bools(T, F, T, F)),
    ("is_empty", np.empty(2, dtype=object), bools(T, T)),
    # a variable-width text array reads its missing entries as its missing value
    ("exists", variable_width("a", None, "c", missing=None), bools(T, F, T)),
    ("exists", variable_width("a", NAN, "c", missing=NAN), bools(T, T, T)),
    ("is_empty", variable_width("a", None, "", missing=None), bools(F, T, T)),
]


@pytest.mark.parametrize("name, value, expected", rows(PRESENCE))
def test_presence_and_emptiness(name, value, expected):
    assert same(getattr(lg, "func_" + name)(value), expected)


@pytest.mark.parametrize("na_object", [None, NAN, "-", ""])
@pytest.mark.parametrize("name", ["exists", "is_empty"])
def test_variable_width_texts_agree_with_their_entries(name, na_object):
    texts = variable_width("a", na_object, "", "c", missing=na_object)
    test = getattr(lg, "func_" + name)
    expected = bools(*[test(entry) for entry in texts])
    assert same(test(texts), expected)
    assert same(test(obj(*texts)), expected)
    assert same(L.func_apply(texts, name), expected)


def test_missing_variable_width_texts_anywhere_in_a_long_array():
    entries = [None if i % 7 == 3 else "t" * (i % 20) for i in range(10_000)]
    texts = variable_width(*entries, missing=None)
    assert same(lg.func_exists(texts), bools(*[entry is not None for entry in entries]))
    assert same(lg.func_exists(texts[::-3]), bools(*[e is not None for e in entries[::-3]]))


def test_empty_and_existing_are_not_complements():
    values = obj(None, NAN, "", {}, [], 0, "a")
    assert lg.func_exists(values).tolist() == [F, T, T, T, T, T, T]
    assert lg.func_is_empty(values).tolist() == [T, T, T, T, T, F, F]


class LooksEmpty:
    """Equal to the empty text only."""

    def __eq__(self, other):
        return other == ""

    __hash__ = object.__hash__


class FloatKind(float):
    pass


@pytest.mark.parametrize(
    "value, expected",
    [
        (LooksEmpty(), T),
        (obj(LooksEmpty(), 1.0, "x"), bools(T, F, F)),
        (FloatKind("nan"), T),
        (FloatKind(2.0), F),
        (obj(FloatKind("inf"), object()), bools(T, F)),
    ],
)
def test_other_values_are_compared_with_the_empty_values(value, expected):
    assert same(lg.func_is_empty(value), expected)


def test_is_empty_of_an_array_held_as_a_value_is_numpys_truth():
    with pytest.raises(ValueError, match="truth value of an array"):
        lg.func_is_empty(arr([1, 2], [3, 4]))
    with pytest.raises(ValueError, match="truth value of an array"):
        lg.func_is_empty(obj(arr(1, 2), 1))


@pytest.mark.parametrize("name", ["exists", "is_empty"])
def test_presence_failures(name):
    f = getattr(lg, "func_" + name)
    with pytest.raises(TypeError) as info:
        f(1, 2)
    assert str(info.value) == f"func_{name} takes 1 arguments but 2 was given."
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'value'"):
        f()
    for plain_list in ([], [None, "Any", T], [0, "", [1], {}, {"key": "value"}, None]):
        with pytest.raises(ValueError) as info:
            f(plain_list)
        assert str(info.value) == NOT_AN_ARRAY
    with pytest.raises(TypeError, match="0-d"):
        f(np.array(1.0))
    assert f(value=None) is (name == "is_empty")


def empty_by_the_rule(value):
    """The emptiness rule written out in Python (NumPy's floats of every width alike)."""
    if value is None or (type(value) in (str, np.str_) and value == ""):
        return True
    if type(value) in (dict, list):
        return len(value) == 0
    if isinstance(value, (float, np.floating)):
        return not np.isfinite(value)
    return False


PLAIN = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(-(2**70), 2**70),
    st.floats(),
    st.text(max_size=3),
    st.just({}),
    st.just([]),
    st.just(()),
    st.floats(width=32).map(np.float32),
    st.sampled_from([np.str_(""), np.str_("a"), np.int64(0)]),
)


@settings(max_examples=150, deadline=None)
@given(st.lists(PLAIN, max_size=8))
def test_object_arrays_agree_with_the_rule(values):
    column = obj(*values)
    expected_empty = [empty_by_the_rule(v) for v in values]
    expected_exists = [v is not None for v in values]
    empty, exists = lg.func_is_empty(column), lg.func_exists(column)
    if not values:
        assert same(empty, EMPTY) and same(exists, EMPTY)
        return
    assert same(empty, np.array(expected_empty)) and same(exists, np.array(expected_exists))
    # a list alone is refused; elsewhere the scalar call gives what the element gives
    scalars = [(v, e) for v, e in zip(values, expected_empty) if type(v) is not list]
    assert [lg.func_is_empty(v) for v, _ in scalars] == [e for _, e in scalars]


@settings(max_examples=80, deadline=None)
@given(
    hnp.arrays(
        st.sampled_from([np.float16, np.float32, np.float64, np.int8, np.uint64, np.bool_, "U3"]),
        st.integers(1, 12),
    )
)
def test_typed_arrays_agree_with_the_rule(values):
    expected = np.array([empty_by_the_rule(v) for v in values])
    assert same(lg.func_is_empty(values), expected)
    assert same(lg.func_exists(values), np.ones(len(values), dtype=bool))


@settings(max_examples=80, deadline=None)
@given(
    hnp.arrays(np.uint64, st.integers(2, 300), elements=st.integers(0, 2**64 - 1)),
    st.sampled_from([0x7FF0000000000000, 0x000FFFFFFFFFFFFF, 0x8000000000000000, 0]),
)
def test_float64_vectors_of_any_bits_agree_with_numpy(bits, spread):
    # Every bit pattern: NaN payloads, infinities, subnormals and -0.0 among the finite.
    values = (bits | np.uint64(spread) * (bits % np.uint64(3) == 0)).view(np.float64)
    assert same(lg.func_is_empty(values), ~np.isfinite(values))
    assert same(lg.func_is_empty(values[1:]), ~np.isfinite(values[1:]))


# --- is_in and contains ----------------------------------------------------------

MEMBERSHIP = [
    # (mapped side, container, result): is_in(m, c) and contains(c, m)
    ("b", obj(None, "b"), T),
    (obj(None, "b"), arr("b"), bools(F, T)),
    (obj(None, "b"), obj("b", None), bools(T, T)),
    (None, obj(None, "b"), T),
    (None, arr("b"), F),
    (1, [], F),
    ("x.0", [], F),
    (1, EMPTY, F),
    ("x.0", EMPTY, F),
    ("1.5", ["1", "1.5", "2"], T),
    ("1.5", arr("1", "1.5", "2"), T),
    (arr("1", "1.5", "2"), "1.5", bools(T, T, F)),
    (arr("a", "b", "c"), "bc", bools(F, T, T)),
    (arr("FI", "FIA", "FIM"), "MEU FUNDO FIM IE", bools(T, F, T)),
    (arr("8932y9fubviusbf3", "b"), "b", bools(F, T)),
    (arr("FIA", "FIM", "FIRF"), "FIM", bools(F, T, F)),
    ("y", "Any", T),
    ("b", "8932y9fubviusbf3", T),
    ("FIM", "MEU FUNDO FIM IE", T),
    ("", "abc", T),
    ("Any", "o", F),
    ("o", "Any", F),
    ("b", arr("8932y9fubviusbf3", "b"), T),
    ("FIM", arr("FIA", "FIM", "FIRF"), T),
    ("bc", arr("a", "b", "c"), F),
    ("MEU FUNDO FIM IE", arr("FI", "FIA", "FIM"), F),
    (arr("a", "b", "c"), arr("b", "c"), bools(F, T, T)),
    (arr("FI", "FIA", "FIM"), arr("FIA", "FIM", "FIRF"), bools(F, T, T)),
    (arr("b", "c"), arr("a", "b", "c"), bools(T, T)),
    (arr("FIA", "FIM", "FIRF"), arr("FI", "FIA", "FIM"), bools(T, T, F)),
    # numbers: 1, 1.0 and True are one value; a text never equals a number; NaN equals nothing
    (1, arr(1.0, 2.0), T),
    (True, arr(1, 2), T),
    (arr(1, 2, 3), arr(3.0, 1.0), bools(T, F, T)),
    (arr(1.0, NAN, -0.0), arr(NAN, 0.0, 1), bools(T, F, T)),
    (arr(T, F), arr(1, 5), bools(T, F)),
    (arr(1, 2), arr("1", "2"), bools(F, F)),
    (arr("1", "2"), arr(1, 2), bools(F, F)),
    (arr(2**53 + 1, 3), arr(float(2**53), 3.0), bools(F, T)),
    (arr(2**62, 5), arr(2**62, 4), bools(T, F)),
    (arr(-5, 0, 5, 6, -6, 2**62, -(2**62)), arr(-5, 5, -5), bools(T, F, T, F, F, F, F)),
    (arr(-(2**63), 2**63 - 1, 0), arr(2**63 - 1, -(2**63)), bools(T, T, F)),
    (arr(70_000, 3, 70_001), arr(3, 70_000), bools(T, T, F)),
    (arr(2**63 + 1, 1, dtype=np.uint64), arr(2**63 + 1, 2, dtype=np.uint64), bools(T, F)),
    (arr(0.1, 0.5, dtype=np.float32), arr(0.1, 0.5), bools(F, T)),
    (arr(1, 2, dtype=np.int8), arr(2, 3, dtype=np.uint16), bools(F, T)),
    (obj(1, "a", None, 2.5), arr(2.5, 1.0), bools(T, F, F, T)),
    (obj(1, "a", None, 2.5), obj("a", None), bools(F, T, T, F)),
    (arr(1, 2), obj(1.0, "x"), bools(T, F)),
    (obj(NAN, "a"), obj(float("nan"), "a"), bools(F, T)),
    (arr([1, 2], [3, 4]), arr(1, 4), np.array([[T, F], [F, T]])),
    # dates and durations are NumPy's scalars, as iterating the array gives them
    (arr("2020-01-01", "1970-01-01", dtype="M8[D]"), arr("1970-01-01", dtype="M8[D]"), bools(F, T)),
    (arr("NaT", "1970-01-01", dtype="M8[D]"), obj(None), bools(F, F)),
    (arr("2020-01-01", dtype="M8[ns]"), obj(1577836800000000000), bools(F)),
    (arr(5, "NaT", dtype="m8[ns]"), obj(5, None), bools(F, F)),
    (arr(3, 5, dtype="m8[s]"), arr(5, dtype="m8[s]"), bools(F, T)),
    (arr("NaT", "2020-01-02", dtype="M8[D]"), arr("2020-01-02", "NaT", dtype="M8[D]"), bools(F, T)),
    (arr("2020-01-01", "NaT", dtype="M8[D]"), arr("2020-01-01T00", "NaT", dtype="M8[s]"), bools(T, F)),
    (EMPTY, None, EMPTY),
    (np.array([], dtype="U1"), arr("a"), EMPTY),
]


@pytest.mark.parametrize("mapped, container, expected", rows(MEMBERSHIP))
def test_membership(mapped, container, expected):
    assert same(lg.func_is_in(mapped, container), expected)
    assert same(lg.func_contains(container, mapped), expected)


def test_the_shared_nan_object_is_found_by_identity():
    nan = float("nan")
    assert same(lg.func_is_in(obj(nan, 1.0), obj(nan)), bools(T, F))
    assert lg.func_is_in(nan, obj(nan)) is True


MEMBERSHIP_FAILURES = [
    (None, None),
    ("a", None),
    (NAN, None),
    (None, "a"),
    (1, "a"),
    (T, "a"),
    (obj(None, "b"), "b"),
    (arr(1, 2), "12"),
    ("a", 5),
    ("a", NAN),
    ("a", T),
    (1, arr([1, 2], [3, 4])),
    (arr(1, 2), obj([1], 2)),
    ("a", obj({}, 1)),
]


@pytest.mark.parametrize("mapped, container", rows(MEMBERSHIP_FAILURES))
def test_membership_failures_are_the_hosts(mapped, container):
    with pytest.raises(TypeError):
        lg.func_is_in(mapped, container)
    with pytest.raises(TypeError):
        lg.func_contains(container, mapped)


def test_membership_failure_texts_are_the_hosts():
    with pytest.raises(TypeError) as ours:
        lg.func_is_in(obj("a", None), "b")
    with pytest.raises(TypeError) as host:
        None in "b"  # noqa: B015
    assert str(ours.value) == str(host.value)
    with pytest.raises(TypeError) as ours:
        lg.func_contains(None, "a")
    with pytest.raises(TypeError) as host:
        "a" in None  # noqa: B015
    assert str(ours.value) == str(host.value)


def test_membership_argument_checks():
    with pytest.raises(TypeError) as info:
        lg.func_is_in(1, 2, 3)
    assert str(info.value) == "func_is_in takes 2 arguments but 3 was given."
    with pytest.raises(TypeError, match=r"takes 2 positional arguments but 3 were given"):
        lg.func_contains(1, 2, 3)
    for call in (
        lambda: lg.func_is_in([1], arr(1)),
        lambda: lg.func_contains(1, []),
        lambda: lg.func_contains("x.0", []),
        lambda: lg.func_contains("1.5", ["1", "1.5", "2"]),
    ):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == NOT_AN_ARRAY
    assert same(lg.func_contains(1, EMPTY), EMPTY)
    assert same(lg.func_is_in(value=arr(1), target=arr(1)), bools(T))


def test_membership_goes_through_the_logic_modules_own_within_in(monkeypatch):
    calls = []

    def within_in(left, right):
        calls.append((left, right))
        return "seen"

    monkeypatch.setattr(interpreter, "within_in", lambda left, right: "interpreter's")
    assert Expression().solve('is_in("a", "abc")', {}) is True
    monkeypatch.setattr(lg, "within_in", within_in)
    assert Expression().solve('is_in("a", "xyz")', {}) == "seen"
    calls.clear()
    assert lg.func_is_in("a", "abc") == "seen"
    assert same(lg.func_is_in(arr(1, 2), arr(2)), np.array(["seen", "seen"]))
    assert lg.func_contains("abc", "b") == "seen"
    assert [(type(a), b if isinstance(b, str) else b.tolist()) for a, b in calls] == [
        (str, "abc"),
        (np.int64, [2]),
        (np.int64, [2]),
        (str, "abc"),
    ]


def test_contains_goes_through_the_modules_is_in(monkeypatch):
    monkeypatch.setattr(lg, "func_is_in", lambda source, target: (source, target))
    assert lg.func_contains("abc", "b") == ("b", "abc")


def test_an_element_that_changes_the_container_is_seen_by_the_next_test():
    target = obj("a", "b")

    class Rebinds:
        def __eq__(self, other):
            target[0] = "z"
            return False

        def __hash__(self):
            return hash("a")

    source = obj("a", Rebinds(), "a", "z")
    assert same(lg.func_is_in(source, target), bools(T, F, F, T))


def test_an_element_that_shrinks_the_source_ends_the_walk():
    source = obj("a", None, "b", "c")

    class Shrinks:
        def __eq__(self, other):
            source.resize(2, refcheck=False)
            return False

        def __hash__(self):
            return hash("a")

    source[1] = Shrinks()
    assert lg.func_is_in(source, obj("a", "x")).tolist() == [T, F]


def reference_is_in(source, target):
    """The host's own membership, with a set made of the array container."""
    container = set(target) if isinstance(target, np.ndarray) else target
    return np.array([element in container for element in source])


ELEMENTS = st.one_of(
    st.integers(-5, 5),
    st.floats(-5, 5),
    st.just(NAN),
    st.sampled_from(["a", "b", "", None, True, False]),
)
TYPED = st.sampled_from([np.int64, np.int32, np.uint8, np.float64, np.float32, np.bool_, "U2"])


@settings(max_examples=150, deadline=None)
@given(
    st.one_of(st.lists(ELEMENTS, min_size=1, max_size=8).map(lambda v: obj(*v)),
              hnp.arrays(TYPED, st.integers(1, 8))),
    st.one_of(st.lists(ELEMENTS, max_size=8).map(lambda v: obj(*v)),
              hnp.arrays(TYPED, st.integers(0, 8))),
)
def test_is_in_agrees_with_the_hosts_in(source, target):
    assert same(lg.func_is_in(source, target), reference_is_in(source, target))
    assert same(lg.func_contains(target, source), reference_is_in(source, target))


KINDS = st.sampled_from(
    ["M8[D]", "M8[ns]", "m8[s]", "m8[ns]", "f2", "f4", "c8", "c16", "S2", "U2", "?", "i2", "u8"]
)


@st.composite
def elements_of_one_kind(draw):
    """A source array of one element kind, and a container: an array of the same kind
    sharing some of its entries, or an object array of its entries as NumPy scalars or
    as the host values that item() makes of them."""
    dtype = np.dtype(draw(KINDS))
    source = draw(hnp.arrays(dtype, st.integers(1, 6)))
    picked = source[draw(st.lists(st.integers(0, len(source) - 1), max_size=4))]
    other = draw(hnp.arrays(dtype, st.integers(0, 3)))
    target = draw(st.sampled_from([
        np.concatenate([picked, other]),
        obj(*picked),
        obj(*picked.tolist()),
    ]))
    return source, target


@settings(max_examples=200, deadline=None)
@given(elements_of_one_kind())
def test_is_in_reads_elements_as_iterating_the_array_gives_them(arrays):
    source, target = arrays
    expected = reference_is_in(source, target)
    assert same(lg.func_is_in(source, target), expected)
    assert same(lg.func_contains(target, source), expected)
    assert same(interpreter.within_in(source, target), expected)
    assert same(L.func_apply(source, "is_in", target), expected)
    assert [lg.func_is_in(element, target) for element in source] == expected.tolist()


@pytest.mark.parametrize("na_object", [None, NAN, "-"])
def test_is_in_over_variable_width_texts(na_object):
    texts = variable_width("a", na_object, "b", missing=na_object)
    for target in (texts[1:], obj(None, "b"), obj(na_object, "a"), "ab"):
        if isinstance(target, str) and not isinstance(na_object, str):
            continue  # a missing entry that is no text cannot be searched for in a text
        expected = reference_is_in(texts, target)
        assert same(lg.func_is_in(texts, target), expected)
        assert same(lg.func_contains(target, texts), expected)
        assert same(interpreter.within_in(texts, target), expected)


@settings(max_examples=60, deadline=None)
@given(hnp.arrays("U2", st.integers(1, 8), elements=st.text("ab", max_size=2)),
       st.text("abc", max_size=5))
def test_is_in_a_text_is_a_substring_search(source, text):
    assert same(lg.func_is_in(source, text), np.array([s in text for s in source]))


def unaligned_texts(texts):
    """The texts in a '<U' array whose entries lie one byte off their alignment."""
    width = max(len(t) for t in texts) or 1
    raw = np.zeros(len(texts) * 4 * width + 1, dtype=np.uint8)
    out = raw[1:].view(f"<U{width}")
    out[:] = texts
    assert not out.flags.aligned
    return out


@pytest.mark.parametrize("make", [
    lambda texts: np.array(texts, dtype="<U3"),
    lambda texts: np.array(texts, dtype=">U3"),
    lambda texts: np.array(texts, dtype="<U6")[::-2][::-1],
    unaligned_texts,
])
@pytest.mark.parametrize("text", ["a\x00b", "ab", "\U0001F600a", "", "\x00"])
def test_is_in_a_text_reads_each_text_as_its_item(make, text):
    # Interior NULs stay, trailing ones go, characters of any width.
    source = make(["a\x00b", "a\x00", "\x00", "\U0001F600", "b", ""])
    expected = np.array([str(s) in text for s in source.tolist()])
    assert same(lg.func_is_in(source, text), expected)


# --- through the engine ------------------------------------------------------------

ENGINE = [
    ("is_in(x, y)", {"x": ["a", "b", None], "y": ["b", None]}, [F, T, T]),
    ("x in y", {"x": ["a", "b", None], "y": ["b", None]}, [F, T, T]),
    ("contains(y, x)", {"x": ["a", "b", None], "y": ["b", None]}, [F, T, T]),
    ('is_in(x, "MEU FUNDO FIM IE")', {"x": ["FI", "FIA", "FIM"]}, [T, F, T]),
    ('is_in("y", "Any")', {}, T),
    ('contains("Any", "y")', {}, T),
    ("is_in(x, [1, 2])", {"x": [1.0, 3]}, [T, F]),
    ("exists(x)", {"x": [None, 0, ""]}, [F, T, T]),
    ("is_empty(x)", {"x": [None, 0, "", 1.5]}, [T, F, T, F]),
    ("is_empty(x)", {"x": [1.5, float("nan")]}, [F, T]),
    ("exists(x)", {"x": None}, F),
    ("is_empty(x)", {"x": []}, []),
    ("is_in(x, y)", {"x": [], "y": None}, []),
]


@pytest.mark.parametrize("formula, variables, expected", rows(ENGINE))
def test_through_the_engine(formula, variables, expected):
    result = solve(formula, variables)
    assert result == expected and type(result) is type(expected)
    if isinstance(result, list):
        assert [type(r) for r in result] == [type(e) for e in expected]


def test_engine_failures_pass_through():
    with pytest.raises(TypeError) as info:
        solve("is_in(x, y, z)", {"x": 1, "y": [1], "z": 2})
    assert str(info.value) == "func_is_in takes 2 arguments but 3 was given."
    with pytest.raises(TypeError):
        solve("is_in(x, None)", {"x": 1})


def test_arguments_are_never_changed():
    source, target = obj("a", None, 1.5), arr("a", "b")
    copies = source.copy(), target.copy()
    lg.func_is_in(source, target)
    lg.func_contains(target, source)
    lg.func_is_empty(source)
    lg.func_exists(source)
    assert source.tolist() == copies[0].tolist() and target.tolist() == copies[1].tolist()


# --- the module ----------------------------------------------------------------------

SIGNATURES = {
    "exists": "(value: Any, *args: Any, **kwargs: Any) -> Any",
    "is_empty": "(value: Any, *args: Any, **kwargs: Any) -> Any",
    "is_in": "(value: Any, *args: Any, **kwargs: Any) -> Any",
    "contains": "(source, target)",
}


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_functions_are_in_the_table_with_their_signatures(name):
    function = getattr(lg, "func_" + name)
    assert get_functions()[name] is function
    assert str(inspect.signature(function)) == SIGNATURES[name]
    assert function.__doc__ is None


def test_every_function_of_the_family_is_tested():
    assert set(SIGNATURES) == {k[5:] for k in families.define("logic", "x")}


def test_module_bindings():
    assert lg.np is np and lg.vectorize is vectorize
    assert lg.within_in is interpreter.within_in
    assert not {"np", "vectorize", "within_in"} & set(get_functions())
    members = [k for k in vars(lg) if k.startswith("func_")]
    assert sorted(members) == ["func_contains", "func_exists", "func_is_empty", "func_is_in"]
