"""Sibling services: sorting, distinct values, financial maths, formatting,
random identifiers, company-registry numbers and securities identifiers."""

import math
import random
import string
import tracemalloc

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from scipy.stats import norm
from stdnum import isin as stdnum_isin
from stdnum.br import cnpj as stdnum_cnpj

from flooding_inputs import assert_holds_pace
from tamblix.config import settings as tamblix_settings
from tamblix.sdk.brutils.cnpj import CNPJ
from tamblix.sdk.engines.cryptography import ALPHANUMERIC, generate_random_id
from tamblix.sdk.engines.helpers.algorithms import np_sort, np_unique
from tamblix.sdk.engines.helpers.formater import format_property
from tamblix.sdk.engines.helpers.mathematical import (
    annualize,
    float_equals,
    normal_quantile,
    scale,
    var_to_vol,
    vol_to_cvar,
    vol_to_var,
)
from tamblix.utils import is_valid_isin


def objects(*values):
    array = np.empty(len(values), dtype=object)
    array[:] = list(values)
    return array


def same_entries(result, expected):
    """Entry by entry: equal values of the same kind, NaN matching NaN."""
    assert len(result) == len(expected)
    for got, want in zip(result.tolist(), list(expected)):
        if isinstance(want, float) and math.isnan(want):
            assert isinstance(got, float) and math.isnan(got)
        else:
            assert type(got) is type(want) and got == want, (result, expected)


MIXED = objects(1, "b", True, None, 5.5, "b", 1)


# ---------------------------------------------------------------- np_sort


@pytest.mark.parametrize(
    "values, order, na_position, expected",
    [
        ([1, 2, 3, 4, 5], "asc", "last", [1, 2, 3, 4, 5]),
        ([5, 4, 3, 2, 1], "asc", "last", [1, 2, 3, 4, 5]),
        ([5, 4, 3, 2, 1], "desc", "last", [5, 4, 3, 2, 1]),
        (["e", "d", "c", "b", "a"], "asc", "last", ["a", "b", "c", "d", "e"]),
        ([True, False, True, False, True], "asc", "last", [False, False, True, True, True]),
        (objects(None, None, None, None, None), "asc", "last", [None] * 5),
        (objects(3, None, 1), "asc", "last", [1, 3, None]),
        (objects(3, None, 1), "desc", "first", [None, 3, 1]),
        (objects(None, 2, 3, 4, 5), "desc", "last", [5, 4, 3, 2, None]),
        ([3.0, np.nan, 1.0, np.nan, 2.0], "asc", "last", [1.0, 2.0, 3.0, np.nan, np.nan]),
        ([3.0, np.nan, 1.0], "desc", "first", [np.nan, 3.0, 1.0]),
        (objects(2.5, float("nan"), None, 1), "asc", "first", [float("nan"), None, 1, 2.5]),
        (objects("b", None, "a"), "desc", "last", ["b", "a", None]),
        ([], "asc", "last", []),
        (7, "asc", "last", [7]),
    ],
)
def test_np_sort_orders_and_places_missing_entries(values, order, na_position, expected):
    array = values if isinstance(values, np.ndarray) else np.array(values)
    result = np_sort(array, order=order, na_position=na_position)
    assert result.ndim == 1
    same_entries(result, expected)


@pytest.mark.parametrize(
    "array",
    [
        np.array([3, 1, 2], dtype=np.int32),
        np.array([2.5, np.nan, 1.0], dtype=np.float32),
        np.array(["bb", "a", "ccc"]),
        np.array(["2023-01-02", "NaT", "2022-05-01"], dtype="datetime64[D]"),
        objects(2, None, 1),
    ],
)
def test_np_sort_gives_a_new_array_of_the_input_element_type(array):
    before = array.copy()
    result = np_sort(array, order="desc", na_position="first")
    assert result is not array
    assert result.dtype == array.dtype
    np.testing.assert_array_equal(array, before)


def test_np_sort_puts_nat_with_the_missing_entries():
    dates = np.array(["2023-01-02", "NaT", "2022-05-01"], dtype="datetime64[D]")
    result = np_sort(dates, order="asc", na_position="first")
    assert np.isnat(result[0])
    assert result[1:].tolist() == sorted(dates[[0, 2]].tolist())


def test_np_sort_unorderable_entries_fail_with_the_comparison_error():
    with pytest.raises(TypeError, match="'<' not supported between instances of 'int' and 'str'"):
        np_sort(MIXED, order="asc", na_position="last")


def test_np_sort_keeps_equal_entries_in_input_order_both_ways():
    # 1, 1.0 and True are equal: their kinds show the order they come back in.
    array = objects(2, 1, True, 1.0, 0, 2.0)
    same_entries(np_sort(array, order="asc", na_position="last"), [0, 1, True, 1.0, 2, 2.0])
    same_entries(np_sort(array, order="desc", na_position="last"), [2, 2.0, 1, True, 1.0, 0])


@pytest.mark.parametrize("order, na_position", [("up", "last"), ("asc", "middle"), (None, "last")])
def test_np_sort_refuses_unknown_order_or_position(order, na_position):
    with pytest.raises(ValueError):
        np_sort(np.array([1, 2]), order=order, na_position=na_position)


numbers_or_none = st.one_of(
    st.none(), st.integers(-5, 5), st.booleans(), st.floats(-5, 5, allow_nan=False)
)


@settings(max_examples=200, deadline=None)
@given(st.lists(numbers_or_none, max_size=40), st.booleans(), st.booleans())
def test_np_sort_matches_the_hosts_stable_sort(values, descending, missing_first):
    present = [value for value in values if value is not None]
    ordered = sorted(present, reverse=descending)  # stable both ways
    missing = [None] * (len(values) - len(present))
    expected = missing + ordered if missing_first else ordered + missing
    result = np_sort(
        objects(*values),
        order="desc" if descending else "asc",
        na_position="first" if missing_first else "last",
    )
    same_entries(result, expected)


@settings(max_examples=100, deadline=None)
@given(st.lists(st.floats(allow_nan=True, allow_infinity=True, width=64), max_size=40))
def test_np_sort_of_float_arrays_matches_the_object_path(values):
    typed = np_sort(np.array(values, dtype=float), order="desc", na_position="first")
    boxed = np_sort(objects(*values), order="desc", na_position="first")
    np.testing.assert_array_equal(typed, boxed.astype(float))


def host_sort_with_missing_apart(values, descending, missing_first):
    """The host's stable sort of the entries other than none and NaN, which are set
    apart in input order."""
    missing = [v for v in values if v is None or (isinstance(v, float) and math.isnan(v))]
    present = [v for v in values if not any(v is m for m in missing)]
    ordered = sorted(present, reverse=descending)
    return missing + ordered if missing_first else ordered + missing


# Texts of every width with NUL and the highest code points, so that the first code
# points of many texts tie; ints and floats where a float's rounding of an int is not
# the int (beyond 2**53, 2**63 and the largest float), zeros of both signs, infinities.
exact_texts = st.text(max_size=10) | st.text(
    st.sampled_from("ab\0\x7f\x80\xff\u0100\uffff\U0001f600\U0010ffff"), max_size=12)
exact_numbers = (
    st.integers() | st.floats() | st.integers(2**53 - 3, 2**53 + 3) | st.integers(-3, 3)
    | st.sampled_from([2**53 + 1, -(2**53) - 1, 2**63 - 1, 2**63, -(2**63) - 1, 2**64,
                       2**1024, 2**1024 + 1, -(2**1024), 10**400, float(2**53), float(2**63),
                       -float(2**63), float(2**64), -0.0, math.inf, -math.inf, 1.7976931348623157e308])
)


class Text(str):
    pass


# Other kinds beside them, in ranges where the host orders them all consistently (NumPy
# scalars convert a Python int to their own type): these go by the host's comparison.
text_likes = exact_texts | exact_texts.map(np.str_) | exact_texts.map(Text)
number_likes = (
    st.integers(-(2**40), 2**40) | st.floats(-1e6, 1e6) | st.booleans()
    | st.fractions(-10, 10, max_denominator=1000) | st.floats(-5, 5).map(np.float64)
    | st.integers(-5, 5).map(np.int64)
)
ENTRIES = {
    "texts": exact_texts,
    "numbers": exact_numbers,
    "texts among other kinds": text_likes,
    "numbers among other kinds": number_likes,
}


@settings(max_examples=300, deadline=None)
@given(st.sampled_from(list(ENTRIES)), st.data(), st.booleans(), st.booleans())
def test_np_sort_of_objects_is_the_hosts_stable_sort_with_missing_entries_apart(
        kind, data, descending, missing_first):
    values = data.draw(st.lists(ENTRIES[kind] | st.none() | st.just(math.nan), max_size=60))
    result = np_sort(objects(*values), order="desc" if descending else "asc",
                     na_position="first" if missing_first else "last")
    expected = host_sort_with_missing_apart(values, descending, missing_first)
    # The very entries, in the very order: equal ones (1, 1.0, True) keep theirs.
    assert [id(v) for v in result.tolist()] == [id(v) for v in expected], (result, expected)


def fresh(value):
    """An equal value as another object where the host makes one (floats, longer texts),
    so that the order of equal entries shows."""
    if isinstance(value, float):
        return value * 1.0
    return (value + "?")[:-1] if isinstance(value, str) else value


# Thousands of entries drawn from a few values (texts behind a shared prefix as long as
# several keys, numbers around the edges), so that equal entries and long runs of
# equal keys abound; none and NaN among them.
@settings(max_examples=40, deadline=None)
@given(st.sampled_from(["texts", "numbers"]), st.data(), st.integers(0, 2**32),
       st.booleans(), st.booleans())
def test_np_sort_of_thousands_of_objects_is_the_hosts_stable_sort(
        kind, data, seed, descending, missing_first):
    if kind == "texts":
        shared = data.draw(st.text(st.sampled_from("a\0\xff\u0100"), max_size=40))
        pool = [shared + text for text in data.draw(st.lists(exact_texts, min_size=1, max_size=30))]
    else:
        pool = data.draw(st.lists(exact_numbers, min_size=1, max_size=30))
    pool += [None, math.nan]
    rnd = random.Random(seed)
    values = [fresh(rnd.choice(pool)) for _ in range(rnd.randint(2048, 6000))]
    result = np_sort(objects(*values), order="desc" if descending else "asc",
                     na_position="first" if missing_first else "last")
    expected = host_sort_with_missing_apart(values, descending, missing_first)
    assert [id(v) for v in result.tolist()] == [id(v) for v in expected]


class Backwards(str):
    def __lt__(self, other):
        return str.__gt__(self, other)


class Downwards(int):
    def __lt__(self, other):
        return int.__gt__(self, other)


@pytest.mark.parametrize("values, expected", [
    ([Backwards("a"), Backwards("c"), Backwards("b")], ["c", "b", "a"]),
    ([Downwards(1), Downwards(3), Downwards(2)], [3, 2, 1]),
])
def test_np_sort_orders_subclasses_of_str_and_int_by_their_own_less_than(values, expected):
    assert np_sort(objects(*values)).tolist() == expected


# ---------------------------------------------------------------- np_unique


@pytest.mark.parametrize(
    "array, expected",
    [
        (np.array([1, 2, 2, 4, 5]), [1, 2, 4, 5]),
        (np.array(["a", "b", "b", "d", "e"]), ["a", "b", "d", "e"]),
        (np.array([True, False, True, False, True]), [True, False]),
        (objects(None, None, None, None, None), [None]),
        (MIXED, [1, "b", None, 5.5]),
        (np.array([3, 1, 3, 2]), [3, 1, 2]),
        (objects(1.0, 1, True, "1", 2), [1.0, "1", 2]),
        (np.array([0.0, -0.0, np.nan, 1.0, np.nan]), [0.0, np.nan, 1.0]),
        (objects(float("nan"), None, np.float64("nan"), None), [float("nan"), None]),
        (np.array([[1, 2], [2, 3]]), [1, 2, 3]),
        (objects(np.float64(10.5), 10.5, np.int64(3), 3.0), [np.float64(10.5), np.int64(3)]),
        (np.array([], dtype=object), []),
    ],
)
def test_np_unique_keeps_first_appearances(array, expected):
    result = np_unique(array)
    assert result.dtype == array.dtype
    same_entries(result, expected)


@pytest.mark.parametrize(
    "value, size, first",
    [(None, 1, None), (5, 1, 5), ("abc", 1, "abc"), (np.float64(1.5), 1, 1.5), ([1, True, 2], 2, 1)],
)
def test_np_unique_of_values_that_are_not_arrays_has_a_size_and_a_first_entry(value, size, first):
    # The value pickers hand their argument over unchecked and read size and [0].
    result = np_unique(value)
    assert result.size == size and result[0] == first


def test_np_unique_result_prints_like_an_array():
    assert str(np_unique(np.array([1, 2, 3, 4, 5, 5]))) == "[1 2 3 4 5]"


def test_np_unique_accepts_entries_that_cannot_be_hashed():
    entries = objects([1], [1], {}, [2], {}, np.array([1]), np.array([1, 2]), [1, 2], (1, 2))
    result = np_unique(entries)
    assert [type(entry) for entry in result] == [list, dict, list, np.ndarray, tuple]
    assert [list(entry) for entry in result] == [[1], [], [2], [1, 2], [1, 2]]


def test_np_unique_of_many_sub_arrays_is_not_quadratic():
    # rows of a split: one-element arrays, all different
    rows = objects(*[np.array([str(i)]) for i in range(50000)])
    assert np_unique(rows).size == 50000


# int64 entries whose splitmix64 finaliser is a multiple of 2**40, through unique(); texts
# and bytes that share a hash in a rotate-multiply hash whatever its key.
@pytest.mark.parametrize("case", ["unique of integers", "unique of chained texts",
                                  "np_unique of chained bytes"])
def test_np_unique_of_entries_chosen_to_collide_holds_its_pace(case):
    assert_holds_pace(case)


def test_np_unique_of_many_names_in_order_of_first_appearance():
    rng = random.Random(7)
    names = ["".join(rng.choices(string.ascii_lowercase, k=8)) for _ in range(652)]
    rng.shuffle(names)
    column = names + rng.sample(names, 21)
    rng.shuffle(column)
    result = np_unique(np.array(column))
    assert result.tolist() == list(dict.fromkeys(column))
    assert len(result) == 652 and result.tolist() != sorted(names)


# Distinct values that are half of the array or more are its private copy's entries moved
# to the front, the copy cut to them: beside the argument the call holds one array of its
# size, whose pages a second one would fault in again.  The values here are all distinct,
# or few (a new array of them): NumPy's versions differ in how they trace a copy's cut.
@pytest.mark.parametrize("dtype", ["<U20", "S12", "int64", "float64"])
@pytest.mark.parametrize("distinct", [100_000, 1_000])
def test_np_unique_holds_one_array_of_its_arguments_size(dtype, distinct):
    array = (np.arange(100_000) % distinct).astype(dtype)
    np_unique(array[:10])  # first-use costs are not the call's
    tracemalloc.start()
    try:
        result = np_unique(array)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert result.dtype == array.dtype
    assert result.tolist() == list(dict.fromkeys(array.tolist()))
    assert peak <= 1.1 * array.nbytes


hashable_entries = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(-3, 3),
    st.sampled_from([0.0, 1.0, 2.5]),
    st.text("ab", max_size=2),
)


@settings(max_examples=200, deadline=None)
@given(st.lists(hashable_entries, max_size=40))
def test_np_unique_matches_the_hosts_dictionary_keys(values):
    same_entries(np_unique(objects(*values)), list(dict.fromkeys(values)))


@settings(max_examples=100, deadline=None)
@given(st.lists(st.integers(-(2**63), 2**63 - 1), max_size=40))
def test_np_unique_of_integer_arrays(values):
    assert np_unique(np.array(values, dtype=np.int64)).tolist() == list(dict.fromkeys(values))


# Integers of eight bytes whose range is narrow are told apart over a table of flags across
# that range: ranges near either end of either type, across zero and across the middle of
# the unsigned one, in either byte order and as views.
@settings(max_examples=100, deadline=None)
@given(st.sampled_from(["int64", "uint64", ">i8", ">u8"]),
       st.sampled_from(["plain", "reversed", "every other"]),
       st.one_of(st.sampled_from([0, 2**63 - 20, 2**64 - 20, 2**63]), st.integers(0, 2**64 - 1)),
       st.lists(st.integers(0, 40), max_size=60))
def test_np_unique_of_integers_in_a_narrow_range(dtype, view, base, offsets):
    signed = np.dtype(dtype).kind == "i"
    values = [(base + offset) % 2**64 for offset in offsets]
    values = [v - 2**64 if signed and v >= 2**63 else v for v in values]
    array = np.array(values, dtype=dtype)
    array = {"plain": array, "reversed": array[::-1], "every other": np.repeat(array, 2)[::2]}[view]
    result = np_unique(array)
    assert result.dtype == array.dtype
    assert result.tolist() == list(dict.fromkeys(array.tolist()))


# ---------------------------------------------------------------- maths

CONFIDENCES = [0.5 + k / 1000 for k in range(1, 500)] + [0.9999, 0.999999, 1 - 1e-12, 0.3, 0.01]


def test_normal_quantile_matches_the_reference_to_1e_15():
    probabilities = np.concatenate(
        [np.linspace(1e-4, 1 - 1e-4, 20001), np.geomspace(1e-300, 0.49, 2000), CONFIDENCES]
    )
    probabilities = probabilities[probabilities != 0.5]
    np.testing.assert_allclose(normal_quantile(probabilities), norm.ppf(probabilities), rtol=1e-15)


@pytest.mark.parametrize(
    "p, expected",
    [
        (0.5, 0.0),
        (0.0, -math.inf),
        (1.0, math.inf),
        (-0.1, math.nan),
        (1.5, math.nan),
        (math.nan, math.nan),
    ],
)
def test_normal_quantile_at_the_ends(p, expected):
    np.testing.assert_equal(normal_quantile(p), expected)


@pytest.mark.parametrize(
    "function, reference",
    [
        (vol_to_var, lambda v, c: -norm.ppf(c) * v),
        (vol_to_cvar, lambda v, c: -v * norm.pdf(norm.ppf(c)) / (1 - c)),
        (var_to_vol, lambda v, c: -v / norm.ppf(c)),
    ],
)
def test_risk_conversions_match_the_reference_over_confidences(function, reference):
    values = np.array([0.0, 0.1, -0.1, 0.25, 3.0, np.nan])
    for confidence in CONFIDENCES:
        expected = reference(values, confidence)
        for given_confidence in (confidence, repr(confidence)):
            result = function(values, given_confidence)
            assert result.dtype == np.float64
            np.testing.assert_allclose(result, expected, rtol=1e-13, atol=1e-300)
        scalar = function(0.2, str(confidence))
        assert isinstance(scalar, np.float64)
        assert scalar == pytest.approx(reference(0.2, confidence), rel=1e-13)


@pytest.mark.parametrize(
    "function, value, confidence, expected",
    [
        (vol_to_var, 0.1, "0.95", -0.16448536),
        (vol_to_var, -0.1, "0.95", 0.16448536),
        (vol_to_var, 0.2, 0.99, -0.46526957),
        (vol_to_var, "-0.2", "0.99", 0.46526957),
        (vol_to_cvar, 0.1, "0.95", -0.20627128),
        (vol_to_cvar, -0.2, 0.99, 0.53304284),
        (var_to_vol, 0.1, "0.95", -0.06079568),
        (var_to_vol, 0.2, "0.99", -0.08597166),
        (var_to_vol, 0.0, "0.95", 0.0),
    ],
)
def test_risk_conversion_figures(function, value, confidence, expected):
    assert function(value, confidence) == pytest.approx(expected, abs=5e-8)


def test_risk_conversions_default_to_95_percent():
    assert vol_to_var(0.1) == vol_to_var(0.1, "0.95")
    assert vol_to_cvar(np.array([0.1]))[0] == vol_to_cvar(0.1, 0.95)


@pytest.mark.parametrize(
    "function, extra",
    [
        (annualize, (1.0, 252.0)),
        (vol_to_var, ("0.99",)),
        (vol_to_cvar, ("0.99",)),
        (var_to_vol, ("0.99",)),
        (scale, (-2.0, 2.0)),
    ],
)
@pytest.mark.parametrize(
    "value",
    [
        np.array([0, 5, -5]),
        np.array([True, False]),
        np.array([3, 7], dtype=np.uint64),
        np.array([0.5, -0.25], dtype=np.float32),
        5,
        True,
        np.int64(-5),
    ],
)
def test_maths_read_every_numeric_kind_as_float64(function, extra, value):
    result = function(value, *extra)
    expected = function(np.asarray(value, dtype=np.float64), *extra)
    assert type(result) is type(expected) and np.asarray(result).dtype == np.float64
    np.testing.assert_array_equal(result, expected)


@pytest.mark.parametrize(
    "value, horizon, year_base, expected",
    [
        (10.0, 5.0, 252.0, 70.99295739),
        (-10.0, 5.0, 252.0, -70.99295739),
        (5.0, 1.0, 252, 79.37253933),
        ("5.0", "1.0", 252.0, 79.37253933),
        (np.int64(5), 1.0, 252.0, 79.37253933),
        (5, 1.0, 252.0, 79.37253933),
        (0.1, 5.0, 252.0, 0.709929573971954),
        (math.inf, 5.0, 252.0, math.inf),
    ],
)
def test_annualize_figures(value, horizon, year_base, expected):
    result = annualize(value, horizon, year_base)
    assert isinstance(result, np.float64)
    assert result == pytest.approx(expected, abs=5e-8)


def test_annualize_whole_arrays_keep_nan_and_shape():
    result = annualize(np.array([0.0, 10.0, -10.0, np.nan]))
    np.testing.assert_allclose(result, [0.0, 70.99295739, -70.99295739, np.nan], atol=5e-8)
    assert annualize(np.array([], dtype=float)).shape == (0,)
    with_none = annualize(objects(0.1, None), 5.0, 252.0)
    assert with_none[0] == annualize(0.1) and np.isnan(with_none[1])


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: annualize(1.0, "invalid", 252.0), ValueError),
        (lambda: annualize(1.0, 1.0, "invalid"), ValueError),
        (lambda: annualize(1.0, None, 252.0), TypeError),
        (lambda: vol_to_var(1.0, "high"), ValueError),
        (lambda: scale(np.array([1.0]), "invalid", 2), ValueError),
        (lambda: scale(np.array([1.0]), -2, None), TypeError),
    ],
)
def test_maths_refuse_parameters_without_a_float_value(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize(
    "values, limits, expected",
    [
        ([0.0], (), [1.0]),
        ([5.0], (), [1.0]),
        ([-5.0], (), [-1.0]),
        ([1.0, 0.0, -1.0, 0.0], (), [1.0, 0.0, -1.0, 0.0]),
        ([1.0, 2.0, 3.0, 4.0, 5.0], (), [0.0, 0.25, 0.5, 0.75, 1.0]),
        ([-1.0, -2.0, -3.0, -4.0, -5.0], (), [0.0, -0.25, -0.5, -0.75, -1.0]),
        ([-2.0, -1.0, 3.0, 4.0, 5.0], (), [-1.0, 0.0, 0.0, 0.5, 1.0]),
        ([2.0] * 5, (), [1.0] * 5),
        ([-2.0] * 5, (), [-1.0] * 5),
        ([-2.0, -1.0, 3.0, 4.0, 5.0], (-2.0, 2.0), [-2.0, 0.0, 0.0, 1.0, 2.0]),
        ([-2.0, -1.0, 3.0, 4.0, 5.0], ("-2", "2"), [-2.0, 0.0, 0.0, 1.0, 2.0]),
        ([1.0, np.nan, 3.0], (), [0.0, np.nan, 1.0]),
        ([], (), []),
    ],
)
def test_scale_maps_each_sign_group_by_its_own_range(values, limits, expected):
    result = scale(np.array(values, dtype=float), *limits)
    assert result.dtype == np.float64
    np.testing.assert_allclose(result, expected, atol=1e-12)


def test_scale_of_a_scalar_is_a_group_of_one():
    assert isinstance(scale(np.float64(3.0), -1.0, 1.0), np.float64)
    assert scale(np.float64(-3.0), -4.0, 1.0) == -4.0


@pytest.mark.parametrize(
    "a, b, expected",
    [
        (0, 0.0, True),
        (np.int64(0), 0.0, True),
        (0.1 + 0.2 - 0.3, 0.0, False),
        (6e-10, 0.0, False),
        (-0.0, 0.0, True),
        (5, 0.0, False),
        (4.0, 0.0, False),
        (1e-6, 0.0, False),
        (1.0, 1.0 + 1e-12, True),
        (math.inf, math.inf, True),
        (math.nan, math.nan, False),
    ],
)
def test_float_equals_is_near_equality(a, b, expected):
    assert float_equals(a, b) is expected


def test_float_equals_broadcasts_arrays():
    result = float_equals(np.array([0.0, 1e-15, 1.0]), 0.0)
    assert result.dtype == bool and result.tolist() == [True, False, False]


# ---------------------------------------------------------------- formatting


@pytest.mark.parametrize(
    "value, code, text",
    [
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
        (123456.789, "N2", "123,456.79"),
        (0.234567, "N2", "0.23"),
        # the rest of the family
        (-1234.5, "$N1", "-$1,234.5"),
        (1234567.891, "SN2", "1 234 567.89"),
        (1234567.891, "2", "1,234,567.89"),
        (-0.001, "N2", "0.00"),
        (2.5e9, "$LN1", "$2.5B"),
        (7.5e6, "LN0", "8M"),
        (999999.6, "LN0", "1M"),
        (999.6, "LN0", "1K"),
        (12.0, "LN2", "12.00"),
        (3e12, "LN0", "3,000B"),
        (12.5, "S%0", "1 250%"),
        (12345678901234567891, "N0", "12,345,678,901,234,567,891"),
        (np.int64(-9007199254740993), "N1", "-9,007,199,254,740,993.0"),
        (np.uint64(2**64 - 1), "S0", "18 446 744 073 709 551 615"),
        (-12, "$S2", "-$12.00"),
        (True, "N1", "1.0"),
        (np.float32(0.5), "%0", "50%"),
        (np.float64(123456.789), "N2", "123,456.79"),
        (np.float64(0.234567), np.str_("%2"), "23.46%"),
        (np.bool_(True), "N0", "1"),
        (np.str_("1234.56"), "$S0", "$1 235"),
        ("1234.5", "N1", "1,234.5"),
        (math.nan, "N2", "nan"),
        (-math.inf, "$N2", "-inf"),
    ],
)
def test_format_property_texts(value, code, text):
    result = format_property(value, code)
    assert dict(result) == {"value": text}


@settings(max_examples=300, deadline=None)
@given(
    st.floats(-1e15, 1e15, allow_nan=False),
    st.sampled_from(["", "$"]),
    st.sampled_from(["", "S"]),
    st.integers(0, 6),
)
def test_format_property_plain_codes_match_the_hosts_fixed_point(value, dollar, spaced, digits):
    plain = format(abs(value), f",.{digits}f")
    sign = "-" if value < 0 and plain.strip("0.,") else ""
    expected = sign + dollar + (plain.replace(",", " ") if spaced else plain)
    assert format_property(value, f"{dollar}{spaced}N{digits}")["value"] == expected


@pytest.mark.parametrize(
    "code",
    ["", "N", "X2", "n2", "N2.5", "N123", "$%2", "L%2", "NS2", "%N2", " N2", "N21"]
    + ["N\u0662", "\ud800"],  # a non-ASCII digit, a lone surrogate
)
def test_format_property_refuses_unknown_codes(code):
    with pytest.raises(ValueError, match="Unknown format code"):
        format_property(1.0, code)


@pytest.mark.parametrize(
    "value, error", [(None, TypeError), ("abc", ValueError), (object(), TypeError)]
)
def test_format_property_refuses_values_without_a_number(value, error):
    with pytest.raises(error):
        format_property(value, "N2")


# ---------------------------------------------------------------- random identifiers


@pytest.mark.parametrize(
    "length, characters",
    [
        (1, ALPHANUMERIC),
        (16, ALPHANUMERIC),
        (100, ALPHANUMERIC),
        (32, "0123456789"),
        (100, "012-abc"),
        (12, "é€😀"),
        (0, "ab"),
        (np.int64(8), ALPHANUMERIC),
        (8, np.str_("0123456789")),
    ],
)
def test_generate_random_id_draws_from_the_alphabet(length, characters):
    text = generate_random_id(length=length, characters=characters)
    assert isinstance(text, str) and len(text) == length
    assert set(text) <= set(characters)


def test_alphanumeric_is_the_letters_and_digits():
    assert sorted(ALPHANUMERIC) == sorted(string.ascii_letters + string.digits)


def test_generate_random_id_defaults_to_the_configured_length(monkeypatch):
    monkeypatch.setattr(tamblix_settings, "SIMPLE_UNIQUE_ID_LENGTH", 21)
    text = generate_random_id()
    assert len(text) == 21 and set(text) <= set(ALPHANUMERIC)


def test_generate_random_id_draws_anew_and_evenly():
    assert len({generate_random_id(length=16) for _ in range(200)}) == 200
    counts = {c: 0 for c in "abcdef"}
    for c in generate_random_id(length=60000, characters="abcdef"):
        counts[c] += 1
    # 10,000 expected each; six standard deviations is about 550
    assert all(abs(count - 10000) < 600 for count in counts.values()), counts


@pytest.mark.parametrize(
    "length, characters, error",
    [
        (-1, "ab", ValueError),
        (5, "", ValueError),
        (2.5, "ab", TypeError),
        ("8", "ab", TypeError),
        (5, ["a", "b"], TypeError),
        (100_000_001, "ab", ValueError),
    ],
)
def test_generate_random_id_refuses_bad_arguments(length, characters, error):
    with pytest.raises(error):
        generate_random_id(length=length, characters=characters)


# ---------------------------------------------------------------- CNPJ

VALID_NUMERIC = "11222333000181"
VALID_ALPHANUMERIC = "12ABC34501DE35"


@pytest.mark.parametrize(
    "value, check_dv, expected",
    [
        (VALID_NUMERIC, False, True),
        (VALID_NUMERIC, True, True),
        (VALID_ALPHANUMERIC, True, True),
        ("AAAAAAAAAAAA00", False, True),
        ("AABBCCDDEEFF95", False, True),
        ("98765432000100", False, True),
        ("98765432000100", True, False),
        ("AAAAAAAAAAAA00", True, False),
        ("1122233300018A", False, False),
        ("11.222.333/0001-81", False, False),
        ("12abc34501de35", False, False),
        ("1122233300018", False, False),
        (None, False, False),
        (11222333000181, False, False),
        ("1122233300018\u0661", False, False),  # a non-ASCII digit
        ("\ud800" * 14, False, False),
        (np.str_(VALID_NUMERIC), True, True),
        (np.str_("AABBCCDDEEFF95"), False, True),
        (np.str_("11.222.333/0001-81"), False, False),
    ],
)
def test_cnpj_is_valid_judges_the_plain_form(value, check_dv, expected):
    assert CNPJ(value).is_valid(check_dv=check_dv) is expected


@pytest.mark.parametrize(
    "value, zfill, expected",
    [
        ("11.222.333/0001-81", True, VALID_NUMERIC),
        (11222333000181, True, VALID_NUMERIC),
        (np.int64(11222333000181), True, VALID_NUMERIC),
        ("98.765.432/0001-00", True, "98765432000100"),
        ("12.abc.345/01de-35", False, VALID_ALPHANUMERIC),
        (1222333000181, True, "01222333000181"),
        (1222333000181, False, "1222333000181"),
        ("1é-2\ud800", False, "1é2\ud800"),  # other characters stay, to fail the form
        (None, True, None),
    ],
)
def test_cnpj_sanitize_strips_separators(value, zfill, expected):
    assert CNPJ(value).sanitize(zfill=zfill) == expected


@pytest.mark.parametrize("value, error", [(1.5, TypeError), (True, TypeError), (-5, ValueError)])
def test_cnpj_sanitize_refuses_values_that_are_no_number(value, error):
    with pytest.raises(error):
        CNPJ(value).sanitize(zfill=True)


@pytest.mark.parametrize(
    "value, expected",
    [
        ("11.222.333/0001-81", VALID_NUMERIC),
        ("98.765.432/0001-00", "98765432000100"),
        ("invalid", None),
        ("11.222.333/0001-8A", None),
        ("11.222.333/0001-8\u0661", None),
        (12.5, None),
        (None, None),
        (np.str_("11.222.333/0001-81"), VALID_NUMERIC),
        (np.int64(11222333000181), VALID_NUMERIC),
    ],
)
def test_cnpj_normalize(value, expected):
    assert CNPJ(value).normalize(zfill=False, errors="coerce") == expected


@pytest.mark.parametrize("value, error", [("invalid", ValueError), (12.5, TypeError)])
def test_cnpj_normalize_raises_or_ignores_bad_values(value, error):
    with pytest.raises(error):
        CNPJ(value).normalize(zfill=False, errors="raise")
    assert CNPJ(value).normalize(zfill=False, errors="ignore") == value
    with pytest.raises(ValueError):
        CNPJ(VALID_NUMERIC).normalize(errors="sometimes")


@pytest.mark.parametrize(
    "value, expected",
    [
        (VALID_NUMERIC, "11.222.333/0001-81"),
        ("AAAABBBBCCCC99", "AA.AAB.BBB/CCCC-99"),
        ("9876543200AF00", "98.765.432/00AF-00"),
        ("11.222.333/0001-81", "11.222.333/0001-81"),
        (1222333000181, "01.222.333/0001-81"),
        ("invalid", None),
        ("", None),
        ("-", None),
        ("1222333000181", None),
        (None, None),
        (np.str_("9876543200AF00"), "98.765.432/00AF-00"),
        (np.int64(11222333000181), "11.222.333/0001-81"),
    ],
)
def test_cnpj_format(value, expected):
    assert CNPJ(value).format(errors="coerce") == expected


@pytest.mark.parametrize("value", ["invalid", "", "-"])
def test_cnpj_format_raises_for_bad_values_by_default(value):
    with pytest.raises(ValueError, match="Invalid CNPJ"):
        CNPJ(value).format()


@pytest.mark.parametrize(
    "on, off", [(True, False), (1, 0), (np.bool_(True), np.bool_(False)), ("yes", "")]
)
def test_identifier_flags_are_read_by_their_truth(on, off):
    assert CNPJ("98765432000100").is_valid(check_dv=on) is False
    assert CNPJ("98765432000100").is_valid(check_dv=off) is True
    assert CNPJ(1222333000181).sanitize(zfill=on) == "01222333000181"
    assert CNPJ(1222333000181).sanitize(zfill=off) == "1222333000181"
    assert CNPJ(1222333000181).normalize(zfill=on, errors="raise") == "01222333000181"
    assert CNPJ(str(CNPJ.generate_random(on))).is_valid(check_dv=True)
    assert is_valid_isin("US0378331006", check_digit=on) is False
    assert is_valid_isin("US0378331006", check_digit=off) is True


@pytest.mark.parametrize("valid_dv", [True, False])
def test_cnpj_generate_random_gives_fourteen_letters_and_digits(valid_dv):
    for _ in range(50):
        drawn = CNPJ.generate_random(valid_dv)
        text = str(drawn)
        assert len(text) == 14 and CNPJ(text).is_valid(check_dv=False)
        if valid_dv:
            assert CNPJ(text).is_valid(check_dv=True) and stdnum_cnpj.is_valid(text)


def random_cnpj_bases(count, alphabet):
    rng = random.Random(2024)
    return ["".join(rng.choices(alphabet, k=12)) for _ in range(count)]


@pytest.mark.parametrize("alphabet", [string.digits, string.digits + string.ascii_uppercase])
def test_cnpj_check_digits_agree_with_the_reference(alphabet):
    for base in random_cnpj_bases(3000, alphabet):
        digits = stdnum_cnpj.calc_check_digits(base)
        assert CNPJ.check_digits(base) == digits
        wrong = f"{(int(digits) + 1 + int(base[-1], 36) % 98) % 100:02d}"
        assert CNPJ(base + digits).is_valid(check_dv=True)
        assert not CNPJ(base + wrong).is_valid(check_dv=True)
        assert CNPJ(base + wrong).is_valid(check_dv=False)


def test_cnpj_round_trips():
    for base in random_cnpj_bases(500, string.digits + string.ascii_uppercase):
        plain = base + CNPJ.check_digits(base)
        formatted = CNPJ(plain).format()
        assert formatted == stdnum_cnpj.format(plain)
        assert CNPJ(formatted).sanitize() == plain
        assert CNPJ(formatted).normalize() == plain
        assert CNPJ(formatted.lower()).normalize() == plain
    for number in random.Random(5).sample(range(10**12, 10**14), 200):
        assert CNPJ(CNPJ(number).format()).sanitize() == f"{number:014d}"


# ---------------------------------------------------------------- ISIN

VALID_ISINS = ["US0378331005", "BRPETRACNPR6", "DE000BAY0017", "US5949181045"]


@pytest.mark.parametrize(
    "value, check_digit, expected",
    [
        *[(isin, True, True) for isin in VALID_ISINS],
        ("US0378331006", True, False),
        ("US0378331006", False, True),
        ("BRPETRACNPR7", True, False),
        ("", True, False),
        ("INVALID", True, False),
        ("1234567890AB", True, False),
        ("US037833100", True, False),
        ("US03783310050", True, False),
        ("us0378331005", True, False),
        ("US037833100\u0665", False, False),
        ("US03783310\ud8005", False, False),
        ("US037833100X", False, False),
        (None, True, False),
        (12345, True, False),
        (np.int64(12345), True, False),
        (np.str_("US0378331005"), True, True),
    ],
)
def test_is_valid_isin(value, check_digit, expected):
    assert is_valid_isin(value, check_digit=check_digit) is expected


ISIN_BODY = string.digits + string.ascii_uppercase


def test_is_valid_isin_agrees_with_the_reference():
    rng = random.Random(11)
    countries = ["US", "BR", "GB", "DE", "FR", "JP", "CA", "XS", "LU", "CH"]
    for _ in range(3000):
        body = rng.choice(countries) + "".join(rng.choices(ISIN_BODY, k=9))
        check = stdnum_isin.calc_check_digit(body)
        assert is_valid_isin(body + check)
        guess = body + rng.choice(string.digits)
        assert is_valid_isin(guess) is stdnum_isin.is_valid(guess)
        assert is_valid_isin(guess, check_digit=False)


# Entries the services read as numbers: CPython's own scalars, which the engine casts
# itself, texts that read as no number, and entries of other types.
CAST_ENTRIES = st.one_of(
    st.floats(), st.none(), st.booleans(), st.integers(-(2**1100), 2**1100),
    st.floats().map(repr), st.sampled_from([" 1.5 ", "1_000", "١٢", "0x10", "abc", "", 1j, 2.5j]),
)


@settings(max_examples=300)
@given(entries=st.lists(CAST_ENTRIES, min_size=1, max_size=10))
def test_an_object_array_is_cast_to_floats_as_numpy_casts_it(entries):
    """scale() of an object array: the entries read as NumPy's cast to float64 reads
    them (None as NaN, ints and texts as float() reads them), or NumPy's error."""
    x = np.empty(len(entries), dtype=object)
    x[:] = entries
    try:
        cast = x.copy().astype(np.float64)
    except Exception as error:  # noqa: BLE001 - the error is the outcome
        with pytest.raises(type(error)) as raised:
            scale(x, 0.0, 2.0)
        assert str(raised.value) == str(error)
        return
    assert scale(x, 0.0, 2.0).tobytes() == scale(cast, 0.0, 2.0).tobytes()
