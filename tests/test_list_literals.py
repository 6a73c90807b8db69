"""List literals: the array a literal builds, again at every evaluation of a
parsed formula, and membership tests against a literal."""

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from tamblix.sdk.engines.expression.interpreter import evaluate_expression

CONSTANT_LISTS = [
    ("[1, 2, 3]", [1, 2, 3]),
    ("[1]", [1]),
    ("[]", []),
    ("[1.5, 2]", [1.5, 2]),
    ("[True, 1]", [True, 1]),
    ("[True, False]", [True, False]),
    ('["ab", 1.5]', ["ab", 1.5]),
    ("[None]", [None]),
    ('[1, "a", None]', [1, "a", None]),
    ("[99999999999999999999999999]", [99999999999999999999999999]),
    ("[1e999, 0.0, 1e-4]", [float("inf"), 0.0, 1e-4]),
    ('["é", "A\\"B"]', ["é", 'A\\"B']),
]


def assert_same_array(got, expected):
    assert isinstance(got, np.ndarray)
    assert (got.dtype, got.shape) == (expected.dtype, expected.shape)
    assert got.flags.c_contiguous and got.flags.writeable and got.flags.owndata
    assert got.tolist() == expected.tolist()


@pytest.mark.parametrize("formula, values", CONSTANT_LISTS)
def test_a_list_of_literals_builds_the_array_of_its_values_at_every_evaluation(formula, values):
    expected = np.array(values)
    for _ in range(3):  # the first evaluation builds, the later ones reuse
        assert_same_array(evaluate_expression(formula, {}), expected)


# Values of one kind (the array is made natively, in pieces) or of several (NumPy's
# constructor makes it).
ITEM_KINDS = [st.booleans(), st.integers(min_value=-(2**70), max_value=2**70),
              st.floats(allow_nan=True, allow_infinity=True), st.text(max_size=70)]
ITEM_LISTS = st.one_of(*[st.lists(kind, min_size=1, max_size=6) for kind in ITEM_KINDS],
                       st.lists(st.one_of(*ITEM_KINDS), min_size=1, max_size=6))


@settings(max_examples=300, deadline=None)
@given(ITEM_LISTS)
def test_a_list_of_variables_builds_what_the_array_constructor_builds(values):
    names = [f"v{i}" for i in range(len(values))]
    got = evaluate_expression("[" + ", ".join(names) + "]", dict(zip(names, values)))
    expected = np.array(values)
    assert (got.dtype, got.shape) == (expected.dtype, expected.shape)
    if expected.dtype == object:
        assert [type(v) for v in got] == [type(v) for v in expected] and got.tolist() == values
    else:
        assert got.tobytes() == expected.tobytes()


@pytest.mark.parametrize("formula", ["[1, 2, 3]", '["a", "bc"]', "[None, 1]", "[]"])
def test_two_evaluations_never_share_an_array(formula):
    first = evaluate_expression(formula, {})
    second = evaluate_expression(formula, {})
    assert first is not second and not np.shares_memory(first, second)
    expected = second.copy()
    if first.size:
        first[0] = first[-1] if first.dtype != object else "changed"
    assert_same_array(evaluate_expression(formula, {}), expected)
    assert_same_array(second, expected)


def test_a_formula_writing_into_its_literal_leaves_the_next_evaluation_whole():
    formula = "map([1, 2, 3], [True, False, True], 0)"
    for _ in range(3):
        assert evaluate_expression(formula, {}).tolist() == [0, 2, 0]
    assert evaluate_expression("[1, 2, 3]", {}).tolist() == [1, 2, 3]


@pytest.mark.parametrize(
    "formula, values, expected",
    [
        ("[x, 2]", {"x": 1.5}, np.array([1.5, 2.0])),
        ("[x, 2]", {"x": "a"}, np.array(["a", 2])),
        ("[`x y`, 2]", {"x y": 3}, np.array([3, 2])),
        ("[-1, 2]", {}, np.array([-1, 2])),
        ("[1, [2, 3]]", {}, None),
    ],
)
def test_a_list_with_other_elements_is_built_from_their_current_values(formula, values, expected):
    if expected is None:
        with pytest.raises(ValueError, match="inhomogeneous"):
            evaluate_expression(formula, values)
        return
    assert_same_array(evaluate_expression(formula, values), expected)


MEMBERSHIP_LISTS = ["[1, 2, 3]", '["a", "b"]', "[1.5, None, True]", '[1, "1"]', "[]"]
MEMBERS = [1, 2.0, 4, "a", "1", None, True, np.int64(3), np.array([1, 4, 2]),
           np.array(["a", "c"]), np.array([], dtype=np.float64)]


def element_values(literal):
    return evaluate_expression(literal, {})


@pytest.mark.parametrize("literal", MEMBERSHIP_LISTS)
@pytest.mark.parametrize("operator", ["in", "not in"])
def test_membership_in_a_literal_answers_as_in_the_array_of_its_values(literal, operator):
    # The same test against the array given as a variable is the reference.
    for member in MEMBERS:
        variables = {"e": member, "L": element_values(literal)}
        for _ in range(2):
            got = evaluate_expression(f"e {operator} {literal}", variables)
            expected = evaluate_expression(f"e {operator} L", variables)
            if isinstance(expected, np.ndarray):
                assert got.dtype == expected.dtype and got.tolist() == expected.tolist()
            else:
                assert type(got) is type(expected) and got == expected


def test_membership_of_an_unhashable_value_fails_as_against_an_array():
    with pytest.raises(TypeError, match="^unhashable type: 'list'$"):
        evaluate_expression("e in [1, 2]", {"e": [1]})
    with pytest.raises(KeyError, match="Variable not found: 'f'"):
        evaluate_expression("f not in [1, 2]", {})


def test_membership_of_a_list_against_a_literal_is_evaluated_each_time():
    assert evaluate_expression("[1, 5] in [1, 2]", {}).tolist() == [True, False]
    assert evaluate_expression("[1, 5] not in [1, 2]", {}).tolist() == [False, True]


@pytest.mark.parametrize(
    "formula",
    ["(x > 1) and (x in {})", "x * 2 if 3 not in {} else -x", "where_np(x in {}, x, 0) + (x in {})"],
)
def test_membership_in_a_literal_within_larger_formulas(formula):
    variables = {"x": np.array([0, 1, 2, 3]), "L": np.array([1, 3])}
    expected = evaluate_expression(formula.format("L", "L"), variables)
    for _ in range(2):
        got = evaluate_expression(formula.format("[1, 3]", "[1, 3]"), variables)
        assert got.dtype == expected.dtype and got.tolist() == expected.tolist()
