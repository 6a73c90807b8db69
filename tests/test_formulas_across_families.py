"""Formulas whose functions come from several families, through the engine."""

import pytest

from tamblix.sdk.engines.expression import Expression


def solve(formula, variables=None):
    return Expression().solve(formula, variables or {})


@pytest.mark.parametrize(
    "formula, variables, expected",
    [
        ('at(split(s, "-"), 1)', {"s": "hello-world"}, "world"),
        ('at(split(s, " "), 1)', {"s": ["hello world", "foo bar"]}, ["world", "bar"]),
        ('at(split(s, " "), 0)', {"s": ["", "", ""]}, ["", "", ""]),
        ('at(split(s, " "), 2)', {"s": ["a b", "c d e"]}, [None, "e"]),
        ('first(split(s, " "))', {"s": ["hello world", "foo bar baz"]}, ["hello", "foo"]),
        ('last(split(s, " "))', {"s": ["hello world", "foo bar baz"]}, ["world", "baz"]),
        ('apply(split(s, " "), "at", 1)', {"s": ["hello world", "foo bar"]}, ["world", "bar"]),
        ('apply(split(s, " "), "at", 0)', {"s": ["hello world", "foo bar"]}, ["hello", "foo"]),
        ('apply(split(s, " "), "at", -1)', {"s": ["hello world", "foo bar baz"]},
         ["world", "baz"]),
        ('apply(split(s, " "), "at", 2)', {"s": ["a b", "c d e"]}, [None, "e"]),
        ('apply(split(s, " "), "at", 2)', {"s": ["a b c", "x y"]}, ["c", None]),
        ('apply(split(s, " "), "len")', {"s": ["hello world", "foo bar baz"]}, [2, 3]),
        ('apply(split(s, " "), "join", "_")', {"s": ["a b c", "x y"]}, ["a_b_c", "x_y"]),
        ('apply(s, "upper")', {"s": ["a b c", "x y"]}, ["A B C", "X Y"]),
        ('apply(s, "replace", "a", "b")', {"s": ["a b c", "x y"]}, ["b b c", "x y"]),
        ('replace(at(split(cast_string(x, ""), " "), 0), "-", "")', {"x": ["A-B", "C-D", "E-F"]},
         ["AB", "CD", "EF"]),
        ('replace(at(split(cast_string(x, ""), " "), 0), "-", "")', {"x": "QX-R"}, "QXR"),
        ('replace(at(split(cast_string(x, ""), " "), 0), "-", "")', {"x": "LMN 107.5"}, "LMN"),
        ('replace(at(split(cast_string(x, ""), " "), 0), "-", "")', {"x": "VWZ"}, "VWZ"),
    ],
)
def test_formulas(formula, variables, expected):
    result = solve(formula, variables)
    assert result == expected
    assert type(result) is type(expected)


def test_split_of_an_array_is_no_final_value():
    with pytest.raises(ValueError, match="^Invalid type for vectorial argument"):
        solve('split(s, " ")', {"s": ["hello world", "foo bar"]})


def test_apply_with_equal_rows_of_results_is_no_final_value():
    with pytest.raises(ValueError, match="^Invalid type for vectorial argument"):
        solve('apply(split(s, " "), "upper")', {"s": ["a b", "c d"]})


def test_apply_with_ragged_rows_of_results_fails_in_the_array_construction():
    with pytest.raises(ValueError, match="inhomogeneous"):
        solve('apply(split(s, " "), "upper")', {"s": ["a b c", "x y"]})
