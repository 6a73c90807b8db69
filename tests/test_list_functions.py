"""List family, selection, order and shape: element access, slicing and length,
truth tests, sorting and distinct values, shifting, trimming, flipping and
rolling, joining, insertion and deletion, repetition and resizing."""

import inspect
import math
import os

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from child_process import output_of
from tamblix._native import families
from tamblix.sdk.engines.expression import Expression
from tamblix.sdk.engines.expression.functions import list as lst
from tamblix.sdk.engines.expression.functions import math as m
from tamblix.sdk.engines.expression.functions.base import get_functions

NAN, INF = float("nan"), float("inf")
LIMIT = 100_000_000


# --- values and comparison ----------------------------------------------------


def i64(*items):
    return np.array(items, dtype=np.int64)


def f64(*items):
    return np.array(items, dtype=np.float64)


def b(*items):
    return np.array(items, dtype=bool)


def text(*items):
    return np.array(items, dtype=str) if items else np.array([], dtype="<U1")


def obj(*items):
    out = np.empty(len(items), dtype=object)
    out[:] = list(items)
    return out


def rows_of(*rows):
    """An object array of sub-arrays (what split gives for an array of texts)."""
    out = np.empty(len(rows), dtype=object)
    for i, row in enumerate(rows):
        out[i] = row
    return out


EMPTY = np.array([], dtype=np.float64)
GRID = np.array([[0, 1, 2, 3, 4], [5, 6, 7, 8, 9]])
SQUARE = np.array([[1, 2], [3, 4]])
MIXED = obj(1, "b", True, None, 5.5, "b", 1)


def same(actual, expected):
    """Equal values of equal types; arrays of equal element type, shape and entries."""
    if isinstance(expected, np.ndarray) or isinstance(actual, np.ndarray):
        return (
            type(actual) is type(expected)
            and actual.dtype == expected.dtype
            and actual.shape == expected.shape
            and all(same(a, e) for a, e in zip(actual.ravel().tolist(), expected.ravel().tolist()))
        )
    if type(actual) is not type(expected):
        return False
    if isinstance(expected, (float, np.floating)) and math.isnan(expected):
        return math.isnan(actual)
    # The same object is the same entry, even one that is unequal to itself or
    # refuses to be compared (a Decimal NaN held by an object array).
    return actual is expected or actual == expected


def func(name):
    return getattr(lst, "func_" + name)


def solve(formula, variables):
    return Expression().solve(formula, variables)


def table(rows):
    """pytest parameters (name, args, expected) with readable ids."""
    return [pytest.param(n, a, e, id=f"{n}{a!r}"[:90]) for n, a, e in rows]


# --- results by function --------------------------------------------------------

AT = [
    ("at", (i64(1, 2, 3, 4, 5), 2), np.int64(3)),
    ("at", (i64(1, 2, 3, 4, 5), -2), np.int64(4)),
    ("at", (i64(1, 2, 3, 4, 5), 7), None),
    ("at", (i64(1, 2, 3, 4, 5), None), None),
    ("at", (i64(1, 2, 3, 4, 5), True), np.int64(2)),
    ("at", (i64(1, 2, 3, 4, 5), 1.9), np.int64(2)),
    ("at", (i64(1, 2, 3, 4, 5), -0.5), np.int64(1)),
    ("at", (i64(1, 2, 3, 4, 5), " 3 "), np.int64(4)),
    ("at", (i64(1, 2, 3, 4, 5), "a"), None),
    ("at", (i64(1, 2, 3, 4, 5), "1.0"), None),
    ("at", (i64(1, 2, 3, 4, 5), NAN), None),
    ("at", (i64(1, 2, 3, 4, 5), INF), None),
    ("at", (i64(1, 2, 3, 4, 5), 10**30), None),
    ("at", (i64(1, 2, 3, 4, 5), EMPTY), None),
    ("at", (i64(1, 2, 3, 4, 5), i64(1, 2)), None),
    ("at", (i64(1, 2, 3, 4, 5), 1, 0), None),
    ("at", (GRID, 0, 0), np.int64(0)),
    ("at", (GRID, -1, -1), np.int64(9)),
    ("at", (GRID, 1, 2), np.int64(7)),
    ("at", (GRID, 1, 4), np.int64(9)),
    ("at", (GRID, 0), i64(0, 1, 2, 3, 4)),
    ("at", (GRID, -1, None), i64(5, 6, 7, 8, 9)),
    ("at", (GRID, 2, 1), None),
    ("at", (text("a", "bc"), 1), np.str_("bc")),
    ("at", (text("a", "bc"), 1, 1), "c"),
    ("at", (f64(1.5, NAN), 1), np.float64(NAN)),
    ("at", (b(True, False), -1), np.False_),
    ("at", (MIXED, 4), 5.5),
    ("at", (MIXED, 3), None),
    ("at", (EMPTY, 0), None),
    ("at", (np.array([], dtype=object), 0), EMPTY),
    ("at", (None, 0), None),
    ("at", (5, 0), None),
    ("at", (True, 0), None),
    ("at", (np.float64(2.5), 0), None),
    ("at", ("hello", 1), "e"),
    ("at", ("hello", 9), None),
    ("at", ([1, 2, 3], -1), 3),
    ("at", ((1, 2), 0), 1),
    # rows of an object array are indexed one by one
    ("at", (rows_of(text("hello", "world"), text("foo", "bar")), 0), text("hello", "foo")),
    ("at", (rows_of(text("hello", "world"), text("foo", "bar")), -1), text("world", "bar")),
    ("at", (rows_of(text("a", "b"), text("c", "d", "e")), 2), obj(None, np.str_("e"))),
    ("at", (rows_of(text("ab", "c"), text("d")), 0, 1), obj("b", None)),
    ("at", (rows_of([1, 2], [3]), 0), i64(1, 3)),
    ("at", (rows_of(text("a"), "xyz", None, 7), 0), obj(np.str_("a"), "x", None, None)),
    ("at", (rows_of(text("a", "b"), text("c")), None), obj(None, None)),
    ("at", (rows_of(text("a", "b"), text("c")), "x"), obj(None, None)),
    ("at", (rows_of(f64(1.5), f64(2.5)), 0), f64(1.5, 2.5)),
    ("at", (np.array([[1, None], [3, 4]], dtype=object), 0), i64(1, 3)),
    ("at", (obj(None, text("a", "b")), 1), text("a", "b")),
    ("first", (i64(1, 2, 2, 4, 5),), np.int64(1)),
    ("last", (i64(1, 2, 2, 4, 5),), np.int64(5)),
    ("first", (text("a", "b", "b", "d", "e"),), np.str_("a")),
    ("last", (text("a", "b", "b", "d", "e"),), np.str_("e")),
    ("first", (b(True, False, True, False, True),), np.True_),
    ("last", (b(True, False, True, False, True),), np.True_),
    ("first", (obj(None, None, None, None, None),), None),
    ("first", (obj(1, "b", True, None, 5.5, "b", 2),), 1),
    ("last", (obj(1, "b", True, None, 5.5, "b", 2),), 2),
    ("first", ([],), None),
    ("last", ([],), None),
    ("first", (EMPTY,), None),
    ("first", (rows_of(text("hello", "world"), text("foo", "bar")),), text("hello", "foo")),
    ("last", (rows_of(text("hello", "world"), text("foo", "bar", "baz")),), text("world", "baz")),
    ("first", (GRID,), i64(0, 1, 2, 3, 4)),
]

FIVE = i64(1, 2, 3, 4, 5)

SLICE_LEN = [
    ("slice", (EMPTY, 2), EMPTY),
    ("slice", (EMPTY, None, 2), EMPTY),
    ("slice", (EMPTY, 1, 4), EMPTY),
    ("slice", (FIVE, 2), i64(3, 4, 5)),
    ("slice", (FIVE, None, 2), i64(1, 2)),
    ("slice", (FIVE, 1, 4), i64(2, 3, 4)),
    ("slice", (FIVE, 3, 7), i64(4, 5)),
    ("slice", (FIVE, 1, -2), i64(2, 3)),
    ("slice", (FIVE, -3), i64(3, 4, 5)),
    ("slice", (FIVE, -3, -1), i64(3, 4)),
    ("slice", (FIVE, 1, 3, 2), i64(2)),
    ("slice", (FIVE, -3, None, -2), i64(3, 1)),
    ("slice", (FIVE, -3, 0, -2), i64(3)),
    ("slice", (FIVE,), FIVE),
    ("slice", (FIVE, None, None, -1), i64(5, 4, 3, 2, 1)),
    ("slice", (FIVE, 1.9), i64(2, 3, 4, 5)),
    ("slice", (FIVE, "2"), i64(3, 4, 5)),
    ("slice", (FIVE, True), i64(2, 3, 4, 5)),
    ("slice", (FIVE, False, np.int64(2)), i64(1, 2)),
    ("slice", (FIVE, -(10**30), 10**30), FIVE),
    ("slice", (np.array([[1, 2], [3, 4], [5, 6]]), 1), np.array([[3, 4], [5, 6]])),
    ("slice", ("abcdef", 1, 4), "bcd"),
    ("slice", (np.str_("abcdef"), 1, 4), "bcd"),
    ("slice", ([1, 2, 3], 1), [2, 3]),
    ("slice", ((1, 2, 3), None, 2), (1, 2)),
    ("len", (EMPTY,), 0),
    ("len", (obj(None),), 1),
    ("len", (FIVE,), 5),
    ("len", (text("a", "b", "c", "d", "e"),), 5),
    ("len", (b(True, True, False, True, True),), 5),
    ("len", (obj(None, None, None, None, None),), 5),
    ("len", (obj(1, "b", True, None, 5.5),), 5),
    ("len", ("hello",), 5),
    ("len", (GRID,), 2),
    ("len", (rows_of(text("a", "b", "c"), text("d")),), 2),
    ("len", ([1, 2],), 2),
    ("count", (FIVE,), 5),
    ("count", (EMPTY,), 0),
    ("count", (obj(None, NAN, False),), 3),
]

TRUTH = [
    ("all", (EMPTY,), np.True_),
    ("any", (EMPTY,), np.False_),
    ("all", (None,), np.True_),
    ("any", (None,), np.False_),
    ("all", ([],), np.True_),
    ("all", (b(True, True, True, True, True),), np.True_),
    ("any", (b(True, True, True, True, True),), np.True_),
    ("all", (b(True, False, True, True, True),), np.False_),
    ("any", (b(True, False, True, True, True),), np.True_),
    ("all", (b(False, False, False, False, False),), np.False_),
    ("any", (b(False, False, False, False, False),), np.False_),
    ("any", (b(False, False, False, False, True),), np.True_),
    ("all", (obj(None, None, None, None, None),), np.False_),
    ("any", (obj(None, None, None, None, None),), np.False_),
    ("all", (FIVE,), np.True_),
    ("all", (i64(1, 2, 3, 4, 0),), np.False_),
    ("any", (i64(1, 2, 3, 4, 0),), np.True_),
    ("all", (obj(1, 2, 3, 4, None),), np.False_),
    ("any", (obj(1, 2, 3, 4, None),), np.True_),
    ("all", (obj(1, "a", 2.5),), np.True_),
    ("any", (obj(0, "", 0.0, False),), np.False_),
    ("all", (5,), np.True_),
    ("any", (5,), np.True_),
    ("all", (0,), np.False_),
    ("any", (0,), np.False_),
    ("all", (NAN,), np.True_),
    ("any", (NAN,), np.True_),
    ("all", (f64(0.0, NAN),), np.False_),
    ("all", (np.array([[1, 1], [1, 0]]),), np.False_),
    ("any", (np.array([[0, 0], [0, 1]]),), np.True_),
    ("all", ([1, 1],), np.True_),
]

SORTING = [
    ("sort", (EMPTY,), EMPTY),
    ("sort", (None,), EMPTY),
    ("sort", (7,), i64(7)),
    ("sort", (FIVE,), FIVE),
    ("sort", (i64(5, 4, 3, 2, 1),), FIVE),
    ("sort", (text("e", "d", "c", "b", "a"),), text("a", "b", "c", "d", "e")),
    ("sort", (b(True, False, True, False, True),), b(False, False, True, True, True)),
    ("sort", (obj(None, None, None, None, None),), obj(None, None, None, None, None)),
    ("sort", (obj(3, None, 1),), obj(1, 3, None)),
    ("sort", (obj(3, None, 1), "asc", "last"), obj(1, 3, None)),
    ("sort", (obj(3, None, 1), "desc", "first"), obj(None, 3, 1)),
    ("sort", (f64(2.0, NAN, 1.0), "desc"), f64(2.0, 1.0, NAN)),
    ("sort", ([3, 1, 2],), i64(1, 2, 3)),
    ("top", (EMPTY, 1), EMPTY),
    ("bottom", (EMPTY, 1), EMPTY),
    ("top", (FIVE, 2), i64(5, 4)),
    ("top", (i64(-1, -2, -3, -4, -5), 2), i64(-1, -2)),
    ("top", (f64(1.1, 2.2, 3.3, 4.4, 5.5), 2), f64(5.5, 4.4)),
    ("top", (f64(-1.1, -2.2, -3.3, -4.4, -5.5), 2), f64(-1.1, -2.2)),
    ("top", (obj(None, 2, 3, 4, 5), 2), obj(5, 4)),
    ("top", (obj(None, -2, -3, -4, -5), 2), obj(-2, -3)),
    ("bottom", (FIVE, 2), i64(1, 2)),
    ("bottom", (i64(-1, -2, -3, -4, -5), 2), i64(-5, -4)),
    ("bottom", (f64(1.1, 2.2, 3.3, 4.4, 5.5), 2), f64(1.1, 2.2)),
    ("bottom", (f64(-1.1, -2.2, -3.3, -4.4, -5.5), 2), f64(-5.5, -4.4)),
    ("bottom", (obj(None, 2, 3, 4, 5), 2), obj(2, 3)),
    ("bottom", (obj(None, -2, -3, -4, -5), 2), obj(-5, -4)),
    ("top", (obj(None, 2, 3, 4, 5), 5), obj(5, 4, 3, 2, None)),
    ("top", (obj(None, 2, 3, 4, 5), -1), obj(5, 4, 3, 2)),
    ("top", (obj(None, 2, 3, 4, 5), 0), np.array([], dtype=object)),
    ("top", (obj(None, 2, 3, 4, 5), 9), obj(5, 4, 3, 2, None)),
    ("top", (i64(1, 2, 3), 2.9), i64(3, 2)),
    ("top", (i64(1, 2, 3), "2"), i64(3, 2)),
    ("top", (i64(1, 2, 3), True), i64(3)),
    ("bottom", (i64(1, 2, 3), -2.9), i64(1)),
    ("unique", (i64(1, 2, 2, 4, 5),), i64(1, 2, 4, 5)),
    ("unique", (text("a", "b", "b", "d", "e"),), text("a", "b", "d", "e")),
    ("unique", (b(True, False, True, False, True),), b(True, False)),
    ("unique", (obj(None, None, None, None, None),), obj(None)),
    ("unique", (MIXED,), obj(1, "b", None, 5.5)),
    ("unique", (i64(3, 1, 3, 2),), i64(3, 1, 2)),
]

TEXTS = text("a", "b", "c", "d", "e")

SHIFT = [
    ("shift", (EMPTY, 0), np.array([], dtype=object)),
    ("shift", (EMPTY, 2), np.array([], dtype=object)),
    ("shift", (EMPTY, -2), np.array([], dtype=object)),
    ("shift", (FIVE, 0), obj(1, 2, 3, 4, 5)),
    ("shift", (FIVE, 2), obj(None, None, 1, 2, 3)),
    ("shift", (i64(-1, -2, -3, -4, -5), -2), obj(-3, -4, -5, None, None)),
    ("shift", (f64(1.1, 2.2, 3.3, 4.4, 5.5), 2), obj(None, None, 1.1, 2.2, 3.3)),
    ("shift", (f64(-1.1, -2.2, -3.3, -4.4, -5.5), -2), obj(-3.3, -4.4, -5.5, None, None)),
    ("shift", (TEXTS, 2, ""), text("", "", "a", "b", "c")),
    ("shift", (b(True, False, True, False, True), 2, False), b(False, False, True, False, True)),
    ("shift", (obj(None, 2, 3, 4, None), 2), obj(None, None, None, 2, 3)),
    ("shift", (obj(None, 2, 3, 4, None), -2), obj(3, 4, None, None, None)),
    ("shift", (f64(3, 4, 5, 6, 7, 8, 9, 10), 3, 0.0), f64(0, 0, 0, 3, 4, 5, 6, 7)),
    ("shift", (f64(3, 4, 5, 6, 7, 8, 9, 10), 2, 99.0), f64(99, 99, 3, 4, 5, 6, 7, 8)),
    ("shift", (f64(2, 8, 6.5, 5), 1, 0), f64(0, 2, 8, 6.5)),
    ("shift", (FIVE, 5, 0), i64(0, 0, 0, 0, 0)),
    ("shift", (FIVE, 7, 0), i64(0, 0, 0, 0, 0)),
    ("shift", (FIVE, -5, 0), i64(0, 0, 0, 0, 0)),
    ("shift", (FIVE, -7, 0), i64(0, 0, 0, 0, 0)),
    ("shift", (FIVE, 10**30, 0), i64(0, 0, 0, 0, 0)),
    ("shift", (FIVE, -(10**30), 0), i64(0, 0, 0, 0, 0)),
    ("shift", (FIVE, 2.9, 0), i64(0, 0, 1, 2, 3)),
    ("shift", (FIVE, -2.9, 0), i64(3, 4, 5, 0, 0)),
    ("shift", (FIVE, "2", 0), i64(0, 0, 1, 2, 3)),
    ("shift", (FIVE, True, 0), i64(0, 1, 2, 3, 4)),
    ("shift", (SQUARE, 1), np.array([[None, None], [1, 2]], dtype=object)),
    ("shift", (SQUARE, -1, 0), np.array([[3, 4], [0, 0]])),
    # element types chosen by the fill value's type
    ("shift", (b(True, True), 1, True), b(True, True)),
    ("shift", (b(True, True), 1, 0), obj(0, True)),
    ("shift", (FIVE, 1, True), i64(1, 1, 2, 3, 4)),
    ("shift", (FIVE, 1, 0.5), obj(0.5, 1, 2, 3, 4)),
    ("shift", (FIVE, 1, "x"), obj("x", 1, 2, 3, 4)),
    ("shift", (f64(1.5, 2.5), 1, True), f64(1.0, 1.5)),
    ("shift", (f64(1.5, 2.5), 1, np.float32(0.5)), f64(0.5, 1.5)),
    ("shift", (f64(1.5, 2.5), 1, "x"), obj("x", 1.5)),
    ("shift", (TEXTS, 1, 0), obj(0, "a", "b", "c", "d")),
    ("shift", (text("a" * 21), 1, 7), np.array(["7"], dtype="<U21")),
    ("shift", (text("a" * 5, "b"), 1, True), np.array(["True", "aaaaa"], dtype="<U5")),
    ("shift", (obj(1, 2), 1, 0), obj(0, 1)),
    ("shift", (np.array([1, 2], dtype=np.int8), 1, 0), obj(0, 1)),
    # nothing is cut: a fill that the kept element type would shorten widens it
    ("shift", (text("a", "b", "c"), 1, "xyz"), np.array(["xyz", "a", "b"], dtype="<U3")),
    ("shift", (text("a" * 21), 1, 10**30), obj(10**30)),
    # an integer that float64 holds only rounded widens the result to object
    ("shift", (f64(1.5, 2.5), 1, 2**53 + 1), obj(2**53 + 1, 1.5)),
    ("shift", (f64(1.5, 2.5), -1, np.uint64(2**64 - 1)), obj(2.5, np.uint64(2**64 - 1))),
    ("shift", (text("a", "b"), 0, "xyz"), text("a", "b")),
    ("shift", (text(), 1, "xyz"), text()),
]

TRIM_FLIP_ROLL = [
    ("trim", (i64(0, 0, 1, 2, 0, 0), "fb", 0), i64(1, 2)),
    ("trim", (i64(0, 0, 1, 2, 0, 0), "b", 0), i64(0, 0, 1, 2)),
    ("trim", (i64(0, 0, 1, 2, 0, 0), "f", 0), i64(1, 2, 0, 0)),
    ("trim", (i64(0, 1, 0, 2, 0), "fb", 0), i64(1, 0, 2)),
    ("trim", (i64(0, 0, 1), "F", 0), i64(1)),
    ("trim", (i64(1, 0, 0), "bf", 0), i64(1)),
    ("trim", (i64(0, 1, 0), None, 0), i64(1)),
    ("trim", (i64(0, 1, 0),), i64(0, 1, 0)),
    ("trim", (obj(None, 1, None),), obj(1)),
    ("trim", (obj(None, None, 1, None), "f"), obj(1, None)),
    ("trim", (f64(NAN, 1.0, NAN), "fb", NAN), f64(NAN, 1.0, NAN)),
    ("trim", (f64(0.0, 1.5, 0.0), "fb", False), f64(1.5)),
    ("trim", (text("", "a", ""), "fb", ""), text("a")),
    ("trim", (i64(5, 1, 2), "fb", 0), i64(5, 1, 2)),
    # a run that is all value keeps nothing; an empty array stays as it is
    ("trim", (i64(0, 0, 0), "fb", 0), np.array([], dtype=np.int64)),
    ("trim", (i64(0, 0, 0), "f", 0), np.array([], dtype=np.int64)),
    ("trim", (i64(0, 0, 0), "b", 0), np.array([], dtype=np.int64)),
    ("trim", (obj(None, None),), np.array([], dtype=object)),
    ("trim", (EMPTY, "fb", 0), EMPTY),
    ("trim", (text(), "f", "a"), text()),
    ("trim", ([0, 1, 0], "fb", 0), [0, 1, 0]),
    ("flip", (FIVE,), i64(5, 4, 3, 2, 1)),
    ("flip", (i64(5, 2, 4, 1, 3),), i64(3, 1, 4, 2, 5)),
    ("flip", (text("a", "b", "c"),), text("c", "b", "a")),
    ("flip", (b(True, False, True),), b(True, False, True)),
    ("flip", (SQUARE,), np.array([[4, 3], [2, 1]])),
    ("flip", (EMPTY,), EMPTY),
    ("flip", ([1, 2],), i64(2, 1)),
    ("flip", (5,), np.int64(5)),
    ("roll", (FIVE, 2), i64(4, 5, 1, 2, 3)),
    ("roll", (FIVE, -2), i64(3, 4, 5, 1, 2)),
    ("roll", (TEXTS, 2), text("d", "e", "a", "b", "c")),
    ("roll", (b(True, False, True, False, True), 2), b(False, True, True, False, True)),
    ("roll", (SQUARE, 1), np.array([[4, 1], [2, 3]])),
    ("roll", (SQUARE, -1), np.array([[2, 3], [4, 1]])),
    ("roll", (FIVE, 7), i64(4, 5, 1, 2, 3)),
    ("roll", (FIVE, 5), FIVE),
    ("roll", (FIVE, 0), FIVE),
    ("roll", (FIVE, 2.9), i64(4, 5, 1, 2, 3)),
    ("roll", (FIVE, "-2"), i64(3, 4, 5, 1, 2)),
    ("roll", (EMPTY, 3), EMPTY),
    ("roll", ([1, 2, 3], 1), i64(3, 1, 2)),
]

NAMES_A = [f"name{i:03d}" for i in range(651)]
NAMES_B = NAMES_A[:21] + ["extra"]

JOINING = [
    ("concatenate", (EMPTY, EMPTY, EMPTY), EMPTY),
    ("concatenate", (i64(1), EMPTY, EMPTY), f64(1.0)),
    ("concatenate", (FIVE,), FIVE),
    ("concatenate", (i64(1, 2, 3), i64(3, 4, 5)), i64(1, 2, 3, 3, 4, 5)),
    ("concatenate", (i64(1, 2, 3), i64(4, 5, 6), i64(7, 8, 9)), i64(1, 2, 3, 4, 5, 6, 7, 8, 9)),
    (
        "concatenate",
        (i64(1, 2, 3), None, i64(4, 5, 6), "a", 7),
        np.array(["1", "2", "3", "4", "5", "6", "a", "7"], dtype="<U32"),
    ),
    ("concatenate", (i64(1, 2), None), f64(1.0, 2.0)),
    ("concatenate", (SQUARE, np.array([[5, 6]])), np.array([[1, 2], [3, 4], [5, 6]])),
    ("concatenate", (text("ab"), text("cde")), text("ab", "cde")),
    ("concatenate", (i64(1), obj(None), 2.5), obj(1, None, 2.5)),
    ("concatenate", ([1, 2], 3), i64(1, 2, 3)),
    ("concatenate", (text(*NAMES_A), text(*NAMES_B)), text(*(NAMES_A + NAMES_B))),
    ("append", (EMPTY, 2), f64(2.0)),
    ("append", (EMPTY, [2, 3]), f64(2.0, 3.0)),
    ("append", (FIVE, 2), i64(1, 2, 3, 4, 5, 2)),
    ("append", (FIVE, [6, 7]), i64(1, 2, 3, 4, 5, 6, 7)),
    ("append", (i64(1, 2, 3), "a"), np.array(["1", "2", "3", "a"], dtype="<U21")),
    ("append", (i64(1, 2), 2.5), f64(1.0, 2.0, 2.5)),
    ("append", (SQUARE, 5), i64(1, 2, 3, 4, 5)),
    ("append", (i64(1, 2), None), obj(1, 2, None)),
    ("append", (None, 1), obj(None, 1)),
    ("append", (text("a"), "xyz"), text("a", "xyz")),
    ("append", (FIVE, SQUARE), i64(1, 2, 3, 4, 5, 1, 2, 3, 4)),
]

INSERT_DELETE = [
    ("insert", (FIVE, 2, [0, 1]), i64(1, 2, 0, 1, 3, 4, 5)),
    ("insert", (FIVE, 2, 0), i64(1, 2, 0, 3, 4, 5)),
    ("insert", (f64(1.5, 2.0, 3.0, 4.0, 5.0), 2, 0), f64(1.5, 2.0, 0.0, 3.0, 4.0, 5.0)),
    ("insert", (text("1", "2", "3", "4", "5"), 2, 0), text("1", "2", "0", "3", "4", "5")),
    ("insert", (EMPTY, 0, 2), f64(2.0)),
    ("insert", (EMPTY, 0, "9"), f64(9.0)),
    ("insert", (i64(1), 0, "9"), i64(9, 1)),
    ("insert", (text("1"), 0, 9), text("9", "1")),
    ("insert", (i64(1, 2, 3), 3, 9), i64(1, 2, 3, 9)),
    ("insert", (i64(1, 2, 3), -1, 9), i64(1, 2, 9, 3)),
    ("insert", (i64(1, 2, 3), 1.7, 9), i64(1, 9, 2, 3)),
    ("insert", (i64(1, 2, 3), 1.0, 9), i64(1, 9, 2, 3)),
    ("insert", (i64(1, 2, 3), " 1 ", 9), i64(1, 9, 2, 3)),
    ("insert", (SQUARE, 1, 9), i64(1, 9, 2, 3, 4)),
    ("insert", (i64(1, 2, 3), 1, 2.0), i64(1, 2, 2, 3)),
    ("insert", (i64(1, 2, 3), 1, True), i64(1, 1, 2, 3)),
    ("insert", (f64(1.5), 0, "2.5"), f64(2.5, 1.5)),
    ("insert", (b(True), 0, 1), b(True, True)),
    ("insert", (obj(1, "a"), 1, None), obj(1, None, "a")),
    ("insert", (text("abcde"), 0, None), text("None", "abcde")),
    # a value the element type would cut widens it, by NumPy's promotion
    ("insert", (i64(1, 2, 3), 1, 2.7), f64(1.0, 2.7, 2.0, 3.0)),
    ("insert", (i64(1, 2, 3), 1, [0, 1.5]), f64(1.0, 0.0, 1.5, 2.0, 3.0)),
    ("insert", (text("1"), 0, "xyz"), text("xyz", "1")),
    ("insert", (text("1"), 0, 10), np.array(["10", "1"], dtype="<U21")),
    ("insert", (text("1"), 0, None), obj(None, "1")),
    ("insert", (b(True), 0, 2), i64(2, 1)),
    ("insert", (f64(1.5), 0, None), obj(None, 1.5)),
    ("insert", (np.array([1], dtype=np.int8), 0, np.int64(300)), np.array([300, 1])),
    ("insert", (np.array([1.5], dtype=np.float32), 0, 0.1), f64(0.1, 1.5)),
    ("insert", (np.array([1], dtype=np.int8), 0, 300), np.array([300, 1])),
    # to object where that promotion would round an integer
    ("insert", (f64(1.5), 0, 2**53 + 1), obj(2**53 + 1, 1.5)),
    ("insert", (f64(1.5), 0, i64(1, 2**53 + 1)), obj(1, 2**53 + 1, 1.5)),
    ("insert", (i64(1), 0, np.uint64(2**64 - 1)), obj(np.uint64(2**64 - 1), 1)),
    ("insert", (f64(1.5), 0, 10**400), obj(10**400, 1.5)),
    ("delete", (EMPTY, 2), EMPTY),
    ("delete", (text(), 0), EMPTY),
    ("delete", (i64(), None), EMPTY),
    ("delete", (FIVE, 2), i64(1, 2, 4, 5)),
    ("delete", (FIVE, 3), i64(1, 2, 3, 5)),
    ("delete", (FIVE, -1), i64(1, 2, 3, 4)),
    ("delete", (FIVE, [0, 1]), i64(3, 4, 5)),
    ("delete", (FIVE, [0, 2, 4]), i64(2, 4)),
    ("delete", (FIVE, [4, 0, 0]), i64(2, 3, 4)),
    ("delete", (FIVE, []), FIVE),
    ("delete", (FIVE, b(True, False, True, False, False)), i64(2, 4, 5)),
    ("delete", (SQUARE, 0), i64(2, 3, 4)),
    ("delete", (text("a", "b"), 0), text("b")),
]

REPETITION = [
    ("tile", (EMPTY, 2), EMPTY),
    ("tile", (FIVE, 2), i64(1, 2, 3, 4, 5, 1, 2, 3, 4, 5)),
    ("tile", (FIVE, 3), np.tile(FIVE, 3)),
    ("tile", (i64(1, 2, 3), 2.9), i64(1, 2, 3, 1, 2, 3)),
    ("tile", (i64(1, 2, 3), "3"), i64(1, 2, 3, 1, 2, 3, 1, 2, 3)),
    ("tile", (i64(1, 2, 3), True), i64(1, 2, 3)),
    ("tile", (i64(1, 2, 3), 0), i64()),
    ("tile", (SQUARE, 2), np.array([[1, 2, 1, 2], [3, 4, 3, 4]])),
    ("tile", (None, 2), obj(None, None)),
    ("tile", (5, 3), i64(5, 5, 5)),
    ("tile", ("ab", 2), text("ab", "ab")),
    ("tile", (EMPTY, -1), EMPTY),
    ("repeat", (EMPTY, 2), EMPTY),
    ("repeat", (FIVE, 2), i64(1, 1, 2, 2, 3, 3, 4, 4, 5, 5)),
    ("repeat", (FIVE, 3), i64(1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5)),
    ("repeat", (i64(1, 2, 3), 0), i64()),
    ("repeat", (i64(1, 2, 3), 0.9), i64()),
    ("repeat", (SQUARE, 2), i64(1, 1, 2, 2, 3, 3, 4, 4)),
    ("repeat", (None, 2), obj(None, None)),
    ("repeat", (text("a", "b"), "2"), text("a", "a", "b", "b")),
    ("resize", (EMPTY, 2), f64(0.0, 0.0)),
    ("resize", (FIVE, 2), i64(1, 2)),
    ("resize", (FIVE, 3), i64(1, 2, 3)),
    ("resize", (FIVE, 7), i64(1, 2, 3, 4, 5, 1, 2)),
    ("resize", (FIVE, 0), i64()),
    ("resize", (SQUARE, 5), i64(1, 2, 3, 4, 1)),
    ("resize", (None, 2), obj(None, None)),
    ("resize", (text(), 2), text("", "")),
    ("resize", (obj(), 1), obj(0)),
    ("resize", (b(), 1), b(False)),
    ("resize", (FIVE, 2.9), i64(1, 2)),
]

RESULTS = (
    AT + SLICE_LEN + TRUTH + SORTING + SHIFT + TRIM_FLIP_ROLL + JOINING + INSERT_DELETE + REPETITION
)


@pytest.mark.parametrize("name, args, expected", table(RESULTS))
def test_results(name, args, expected):
    assert same(func(name)(*args), expected)


# --- failures ---------------------------------------------------------------------

INT_A = "invalid literal for int() with base 10: 'a'"
INT_NONE = "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"
INT_NAN = "cannot convert float NaN to integer"
INT_INF = "cannot convert float infinity to integer"
UNORDERED = "'<' not supported between instances of 'int' and 'str'"
TRIM_2D = "trim takes a one-dimensional arr, not one of 2 dimensions."

FAILURES = [
    ("slice", (FIVE, "a"), ValueError, INT_A),
    ("slice", (FIVE, None, NAN), ValueError, INT_NAN),
    ("slice", (FIVE, None, None, INF), OverflowError, INT_INF),
    ("slice", (FIVE, None, None, 0), ValueError, "slice step cannot be zero"),
    ("slice", (None, "a"), ValueError, INT_A),
    ("slice", (None, 1), TypeError, "'NoneType' object is not subscriptable"),
    ("slice", (5, 1), TypeError, "'int' object is not subscriptable"),
    ("slice", (np.int64(5), 1), IndexError, "invalid index to scalar variable."),
    ("len", (None,), TypeError, "object of type 'NoneType' has no len()"),
    ("count", (None,), TypeError, "object of type 'NoneType' has no len()"),
    ("len", (5,), TypeError, "object of type 'int' has no len()"),
    ("len", (True,), TypeError, "object of type 'bool' has no len()"),
    ("len", (np.float64(1.5),), TypeError, "object of type 'numpy.float64' has no len()"),
    ("sort", (MIXED,), TypeError, UNORDERED),
    ("top", (obj(1, "b", 5.5), "a"), TypeError, UNORDERED),
    ("top", (i64(1, 2, 3), "a"), ValueError, INT_A),
    ("bottom", (i64(1, 2, 3), "2.5"), ValueError, "invalid literal for int() with base 10: '2.5'"),
    ("top", (i64(1, 2, 3), None), TypeError, INT_NONE),
    ("bottom", (i64(1, 2, 3), NAN), ValueError, INT_NAN),
    ("at", (np.empty((), dtype=object), 0), IndexError, None),
    ("at", (rows_of(i64(1, 2), SQUARE), 0), ValueError, None),
    ("all", (rows_of(i64(1, 2), i64(3)),), ValueError, None),
    ("shift", (FIVE, "a"), ValueError, INT_A),
    ("shift", (FIVE, None), TypeError, INT_NONE),
    ("shift", (FIVE, NAN), ValueError, INT_NAN),
    ("shift", (FIVE, INF), OverflowError, INT_INF),
    ("shift", (None, "a"), ValueError, INT_A),
    ("shift", ([1, 2], 1), AttributeError, "'list' object has no attribute 'dtype'"),
    ("shift", (None, 1), AttributeError, "'NoneType' object has no attribute 'dtype'"),
    ("shift", (np.float64(1.0), 1), IndexError, None),
    ("shift", (type("Named", (), {"dtype": "int64", "__repr__": lambda self: "Named()"})(), 1, 0), IndexError, None),
    ("trim", (5,), TypeError, "object of type 'int' has no len()"),
    ("trim", (None,), TypeError, "object of type 'NoneType' has no len()"),
    ("trim", (SQUARE, "fb", 1), ValueError, TRIM_2D),
    ("roll", (FIVE, "a"), ValueError, INT_A),
    ("roll", (FIVE, None), TypeError, INT_NONE),
    ("roll", (FIVE, NAN), ValueError, INT_NAN),
    ("roll", (FIVE, INF), OverflowError, INT_INF),
    ("concatenate", (), ValueError, "need at least one array to concatenate"),
    ("concatenate", (SQUARE, 5), ValueError, None),
    ("concatenate", (np.array(5),), ValueError, "zero-dimensional arrays cannot be concatenated"),
    ("concatenate", ([[1, 2], [3]],), ValueError, None),
    ("insert", (EMPTY, 2, 9), IndexError, "index 2 is out of bounds for axis 0 with size 0"),
    # The position is checked before the value is converted.
    ("insert", (i64(1, 2, 3), 10, None), IndexError, "index 10 is out of bounds for axis 0 with size 3"),
    ("insert", (i64(1, 2, 3), -4, 2.5), IndexError, "index -4 is out of bounds for axis 0 with size 3"),
    ("insert", (i64(1), 2**70, None), IndexError, f"index {2**70} is out of bounds for axis 0 with size 1"),
    ("insert", (i64(1, 2, 3), "a", 9), ValueError, INT_A),
    ("insert", (None, "a", 9), ValueError, INT_A),
    ("insert", (i64(1, 2, 3), [0, 1], 9), TypeError, None),
    ("insert", (i64(1, 2, 3), 0, "abc"), ValueError, INT_A.replace("'a'", "'abc'")),
    ("insert", (i64(1), 0, 1e20), OverflowError, "Python int too large to convert to C long"),
    ("insert", (i64(1), 0, NAN), ValueError, INT_NAN),
    ("delete", (FIVE, 5), IndexError, "index 5 is out of bounds for axis 0 with size 5"),
    ("delete", (None, 0), TypeError, "object of type 'NoneType' has no len()"),
    ("delete", (i64(1, 2, 3), 1.0), IndexError, None),
    ("delete", (i64(1, 2, 3), "a"), IndexError, None),
    ("delete", (i64(1, 2, 3), b(True, False)), ValueError, None),
    ("resize", (FIVE, -2), ValueError, "all elements of `new_shape` must be non-negative"),
    ("resize", (EMPTY, -2), ValueError, "all elements of `new_shape` must be non-negative"),
    ("resize", (FIVE, "a"), ValueError, INT_A),
    ("tile", (FIVE, "a"), ValueError, INT_A),
    ("repeat", (FIVE, "a"), ValueError, INT_A),
    ("tile", (None, None), TypeError, INT_NONE),
    ("repeat", (FIVE, NAN), ValueError, INT_NAN),
    ("resize", (FIVE, INF), OverflowError, INT_INF),
    ("tile", (FIVE, -1), ValueError, None),
    ("repeat", (FIVE, -1), ValueError, None),
]


@pytest.mark.parametrize(
    "name, args, kind, message",
    [pytest.param(*row, id=f"{row[0]}{row[1]!r}"[:90]) for row in FAILURES],
)
def test_failures(name, args, kind, message):
    with pytest.raises(kind) as raised:
        func(name)(*args)
    assert type(raised.value) is kind
    if message is not None:
        assert str(raised.value) == message


SIZE_CEILING = [
    ("tile", (FIVE, LIMIT // 5 + 1)),
    ("tile", (SQUARE, 10**30)),
    ("repeat", (FIVE, LIMIT // 5 + 1)),
    ("repeat", (None, 2**70)),
    ("resize", (EMPTY, LIMIT + 1)),
    ("resize", (FIVE, 10**20)),
    ("insert", (np.zeros(3), 0, np.broadcast_to(0.0, (LIMIT,)))),
    ("append", (np.broadcast_to(0.0, (LIMIT,)), 1)),
    ("concatenate", (np.broadcast_to(0.0, (LIMIT // 2 + 1,)), np.broadcast_to(0.0, (LIMIT // 2,)))),
]


@pytest.mark.parametrize("name, args", SIZE_CEILING, ids=[row[0] for row in SIZE_CEILING])
def test_results_beyond_the_size_ceiling_are_refused_before_they_are_built(name, args):
    with pytest.raises(ValueError, match=r"^Value too large: \d+ elements or characters exceed"):
        func(name)(*args)


def test_huge_counts_that_build_nothing_are_not_refused():
    assert same(func("tile")(EMPTY, 10**30), EMPTY)
    assert same(func("repeat")(i64(), LIMIT * 10), i64())
    assert same(func("shift")(FIVE, 2**70, 0), i64(0, 0, 0, 0, 0))


# --- the host's conversions ---------------------------------------------------------


@pytest.mark.parametrize(
    "count, expected",
    [
        (2, 2),
        (True, 1),
        (False, 0),
        (2.9, 2),
        (-2.9, -2),
        (np.float64(2.9), 2),
        (np.int64(3), 3),
        (np.uint8(3), 3),
        ("3", 3),
        (" -2 ", -2),
        ("+1", 1),
        ("1_0", 10),
        (np.str_("2"), 2),
    ],
)
def test_counts_go_through_the_hosts_int(count, expected):
    data = np.arange(20)
    assert same(func("slice")(data, None, count), data[: int(count)])
    assert same(func("roll")(data, count), np.roll(data, int(count)))


@pytest.mark.parametrize(
    "count, kind",
    [("a", ValueError), ("2.5", ValueError), ("", ValueError), (None, TypeError), (NAN, ValueError),
     (INF, OverflowError), (-INF, OverflowError), ([1], TypeError), (1j, TypeError)],
)
def test_counts_the_hosts_int_refuses_fail_with_its_error(count, kind):
    with pytest.raises(kind) as expected:
        int(count)
    for name in ["tile", "repeat", "resize", "roll", "top", "bottom"]:
        with pytest.raises(kind) as raised:
            func(name)(FIVE, count)
        assert str(raised.value) == str(expected.value)


@pytest.mark.parametrize("order", [None, 1, "DESC", "up"])
def test_sort_hands_the_text_of_any_order_to_np_sort(order):
    with pytest.raises(ValueError) as raised:
        func("sort")(FIVE, order)
    assert repr(str(order)) in str(raised.value)


# --- views and unchanged arguments --------------------------------------------------


def test_slice_trim_and_flip_share_the_arguments_entries():
    data = i64(0, 1, 2, 0)
    for result in [func("slice")(data, 1), func("trim")(data, "fb", 0), func("flip")(data)]:
        assert np.shares_memory(result, data)
    assert np.shares_memory(func("at")(GRID, 1), GRID)
    empty = np.array([], dtype=np.int64)
    assert func("trim")(empty, "fb", 0) is empty


def test_new_arrays_share_nothing_with_the_argument():
    data = f64(1.0, 2.0, 3.0)
    for name, args in [
        ("shift", (data, 0, 0.0)),
        ("roll", (data, 0)),
        ("concatenate", (data,)),
        ("append", (data, [])),
        ("insert", (data, 0, [])),
        ("delete", (data, [])),
        ("tile", (data, 1)),
        ("repeat", (data, 1)),
        ("resize", (data, 3)),
    ]:
        result = func(name)(*args)
        assert same(result, data) and not np.shares_memory(result, data), name


ARGUMENTS = [FIVE, f64(1.5, NAN), TEXTS, obj(None, 2, "a"), SQUARE, MIXED]


@pytest.mark.parametrize(
    "name, extra",
    [
        ("slice", (1,)), ("at", (1,)), ("first", ()), ("len", ()), ("all", ()), ("unique", ()),
        ("shift", (1,)), ("trim", ()), ("flip", ()), ("roll", (1,)), ("concatenate", ()),
        ("append", (7,)), ("insert", (0, 7)), ("delete", (0,)), ("tile", (2,)),
        ("repeat", (2,)), ("resize", (3,)),
    ],
)
def test_arguments_are_never_changed(name, extra):
    for value in ARGUMENTS:
        before = value.copy()
        try:
            func(name)(value, *extra)
        except (TypeError, ValueError):
            pass
        assert same(value, before), (name, value)


def test_sort_of_arrays_that_cannot_be_ordered_changes_nothing():
    before = MIXED.copy()
    with pytest.raises(TypeError):
        func("sort")(MIXED)
    assert same(MIXED, before)


# Object arrays of 200,000 exact texts, ints or floats; the sanitizers slow native code
# and not the host's.
OBJECT_COLUMNS = {
    "texts": 'np.array(["".join(w) for w in np.array(list("abcdefghijklmnopqrstuvwxyz"))'
             '[rng.integers(0, 26, (n, 8))]], dtype=object)',
    "ints": "np.array(rng.integers(-10**12, 10**12, n).tolist(), dtype=object)",
    "floats": "np.array(rng.random(n).tolist(), dtype=object)",
}


@pytest.mark.parametrize("column", OBJECT_COLUMNS.values(), ids=OBJECT_COLUMNS.keys())
def test_sort_of_an_object_column_takes_no_longer_than_the_hosts_sorted(column):
    ratio = output_of(f"""
        import time
        import numpy as np
        from tamblix.sdk.engines.expression.interpreter import evaluate_expression

        rng, n = np.random.default_rng(0), 200_000
        o = {column}
        formula = lambda: evaluate_expression("sort(o)", {{"o": o}})
        host = lambda: sorted(o.tolist())
        assert formula().tolist() == host()
        times = {{formula: [], host: []}}
        for _ in range(5):
            for run in times:  # processor time: a busy machine does not stretch it
                start = time.process_time()
                run()
                times[run].append(time.process_time() - start)
        print(min(times[formula]) / min(times[host]))
    """)
    assert float(ratio) <= (10 if os.environ.get("TAMBLIX_SANITIZED") else 1.0)


# --- through the engine -------------------------------------------------------------


@pytest.mark.parametrize(
    "formula, variables, expected",
    [
        ("sort(x)", {"x": [3, 1, 2]}, [1, 2, 3]),
        ("sort(x, \"desc\", \"first\")", {"x": [3, None, 1]}, [None, 3, 1]),
        ("trim(x)", {"x": [0, 1, 0]}, [0, 1, 0]),
        ("trim(x, \"fb\", 0)", {"x": [0, 1, 0]}, [1]),
        ("shift(x, 1)", {"x": [1, 2, 3]}, [None, 1, 2]),
        ("shift(x, 1, 0)", {"x": [1.5, 2.5]}, [0.0, 1.5]),
        ("shift_(x, -1, 0)", {"x": [1, 2, 3]}, [2, 3, 0]),
        ("shift('prices', 1, 0)", {"prices": [2, 8, 6.5, 5]}, [0.0, 2.0, 8.0, 6.5]),
        ("shift(x, 1, 9007199254740993)", {"x": [1.5, 2.5]}, [9007199254740993, 1.5]),
        ("insert(x, 0, 9007199254740993)", {"x": [1.5, 2.5]}, [9007199254740993, 1.5, 2.5]),
        ("at(x, 1)", {"x": [1, 2, 3]}, 2),
        ("at(x, 1.9)", {"x": [1, 2, 3]}, 2),
        ("at(x, 5)", {"x": [1, 2, 3]}, None),
        ("first(x) + last(x)", {"x": [1, 2, 3]}, 4),
        ("slice(x)", {"x": [1, 2, 3]}, [1, 2, 3]),
        ("slice(x, 1)", {"x": [1, 2, 3]}, [2, 3]),
        ("len(x) + count(x)", {"x": ["a", None]}, 4),
        ("all(x > 0)", {"x": [1, 2, 3]}, True),
        ("1 if any(x > 2) else 0", {"x": [1, 2, 3]}, 1),
        ("top(x, 2)", {"x": [None, 2, 3, 4, 5]}, [5, 4]),
        ("bottom(x, 2.9)", {"x": [5, 4, 3]}, [3, 4]),
        ("unique(x)", {"x": [3, 1, 3, 2]}, [3, 1, 2]),
        ("concatenate(x, None, [4], \"a\", 7)", {"x": [1, 2, 3]}, ["1", "2", "3", "4", "a", "7"]),
        ("append(x, 2.5)", {"x": [1, 2]}, [1.0, 2.0, 2.5]),
        ("insert(x, 1, 9)", {"x": [1, 2, 3]}, [1, 9, 2, 3]),
        ("delete(x, [0, 1])", {"x": [1, 2, 3]}, [3]),
        ("tile(x, 2)", {"x": [1, 2]}, [1, 2, 1, 2]),
        ("repeat(x, \"2\")", {"x": [1, 2]}, [1, 1, 2, 2]),
        ("resize(x, 3)", {"x": [1, 2]}, [1, 2, 1]),
        ("flip(x)", {"x": [1, 2]}, [2, 1]),
        ("roll(x, 1)", {"x": [1, 2, 3]}, [3, 1, 2]),
    ],
)
def test_formulas(formula, variables, expected):
    result = solve(formula, variables)
    assert result == expected and type(result) is type(expected)


def test_a_position_out_of_range_fails_before_the_value_is_converted():
    with pytest.raises(IndexError, match="^index 10 is out of bounds for axis 0 with size 3$"):
        solve("insert(x, 10, None)", {"x": [1, 2, 3]})


def test_a_formula_with_a_missing_argument_fails_with_the_hosts_text():
    with pytest.raises(TypeError) as raised:
        solve("tile(x)", {"x": [1, 2]})
    assert str(raised.value) == "func_tile() missing 1 required positional argument: 'repeats'"
    with pytest.raises(TypeError) as raised:
        solve("first(x, 1)", {"x": [1, 2]})
    assert str(raised.value) == "func_first() takes 1 positional argument but 2 were given"


# --- the module ---------------------------------------------------------------------

SIGNATURES = {
    "slice": "(arr, start=None, end=None, step=None)",
    "shift": "(arr, window, fill_value=None)",
    "len": "(arr)",
    "count": "(arr)",
    "unique": "(arr)",
    "sort": "(arr, order='asc', na_position='last')",
    "top": "(arr, count)",
    "bottom": "(arr, count)",
    "at": "(arr, index_row, index_col=None)",
    "first": "(arr)",
    "last": "(arr)",
    "concatenate": "(*args)",
    "all": "(arr)",
    "any": "(arr)",
    "tile": "(arr, repeats)",
    "repeat": "(arr, repeats)",
    "delete": "(arr, index)",
    "insert": "(arr, index, value)",
    "append": "(arr, value)",
    "resize": "(arr, size)",
    "trim": "(arr, trim='fb', value=None)",
    "flip": "(arr)",
    "roll": "(arr, shift)",
}

# Built with the list family's masks, higher-order functions and grouping.
OTHER_LIST_FUNCTIONS = {"where_np", "map", "filter", "apply", "group_by"}


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_functions_are_in_the_table_with_their_parameters(name):
    function = func(name)
    assert get_functions()[name] is function
    assert str(inspect.signature(function)) == SIGNATURES[name]
    assert function.__doc__.splitlines()[0].endswith(".")


def test_the_list_family_defines_these_functions():
    defined = {k[5:] for k in families.define("list", "x")}
    assert defined - OTHER_LIST_FUNCTIONS == set(SIGNATURES)


def test_shift_is_also_the_math_familys_shift_():
    assert m.func_shift_ is lst.func_shift
    assert get_functions()["shift_"] is get_functions()["shift"] is lst.func_shift
    assert "func_shift_" not in families.define("math", "x")
    with pytest.raises(TypeError) as raised:
        solve("shift_(x)", {"x": [1, 2]})
    assert str(raised.value) == "func_shift() missing 1 required positional argument: 'window'"


def test_module_bindings():
    from tamblix.sdk.engines.helpers.algorithms import np_sort, np_unique

    assert lst.np is np and lst.np_sort is np_sort and lst.np_unique is np_unique
    assert callable(lst.cast_np_array) and callable(lst.float_vectorize)
    assert callable(lst.string_vectorize) and lst.get_functions is get_functions
    assert not {"np", "Any", "np_sort", "np_unique", "cast_np_array"} & set(get_functions())


def test_family_functions_call_one_another_through_the_module(monkeypatch):
    calls = []

    def spy(name):
        original = getattr(lst, name)

        def call(*args, **kwargs):
            calls.append((name, len(args), sorted(kwargs.items())))
            return original(*args, **kwargs)

        monkeypatch.setattr(lst, name, call)

    for name in ["func_at", "func_len", "func_sort", "np_sort", "np_unique"]:
        spy(name)
    assert lst.func_first(FIVE) == 1 and lst.func_last(FIVE) == 5
    assert lst.func_count(FIVE) == 5
    assert same(lst.func_top(FIVE, 1), i64(5))
    assert same(lst.func_unique(FIVE), FIVE)
    assert calls == [
        ("func_at", 2, []),
        ("func_at", 2, []),
        ("func_len", 1, []),
        ("func_sort", 1, [("na_position", "last"), ("order", "desc")]),
        ("np_sort", 1, [("na_position", "last"), ("order", "desc")]),
        ("np_unique", 1, []),
    ]


def test_a_rebinding_after_calls_is_seen_at_the_next_call(monkeypatch):
    # The module's names are read once while its namespace stays the same.
    assert lst.func_first(FIVE) == 1 and lst.func_count(FIVE) == 5
    monkeypatch.setattr(lst, "func_at", lambda arr, index: ("at", index))
    monkeypatch.setattr(lst, "func_len", lambda arr: "len")
    assert lst.func_first(FIVE) == ("at", 0) and lst.func_last(FIVE) == ("at", -1)
    assert lst.func_count(FIVE) == "len"
    monkeypatch.undo()
    assert lst.func_last(FIVE) == 5 and lst.func_count(FIVE) == 5
    # Through the namespace itself, and a name deleted: the module's attribute look-up.
    original = lst.func_len
    vars(lst)["func_len"] = lambda arr: "set in the dict"
    try:
        assert lst.func_count(FIVE) == "set in the dict"
        del vars(lst)["func_len"]
        with pytest.raises(AttributeError, match="func_len"):
            lst.func_count(FIVE)
    finally:
        vars(lst)["func_len"] = original
    assert lst.func_count(FIVE) == 5
    # A native function in its place calls back without end: each call counts a level.
    monkeypatch.setattr(lst, "func_len", lst.func_count)
    with pytest.raises(RecursionError, match="while evaluating a formula"):
        lst.func_count(FIVE)


def test_a_rebinding_of_the_sorts_after_calls_is_seen_at_the_next_call(monkeypatch):
    assert same(lst.func_sort(FIVE), FIVE) and same(lst.func_top(FIVE, 1), i64(5))
    monkeypatch.setitem(vars(lst), "np_sort", lambda arr, order, na_position: [order, "np_sort"])
    assert lst.func_sort(FIVE) == ["asc", "np_sort"] and lst.func_top(FIVE, 1) == ["desc"]
    monkeypatch.setattr(lst, "func_sort", lambda arr, order, na_position: [order, "func_sort"])
    assert lst.func_bottom(FIVE, 5) == ["asc", "func_sort"]
    monkeypatch.undo()
    assert same(lst.func_sort(FIVE), FIVE) and same(lst.func_bottom(FIVE, 1), i64(1))


def test_a_module_put_in_the_list_module_s_place_is_called_through(monkeypatch):
    import sys
    import types

    assert lst.func_first(FIVE) == 1 and lst.func_count(FIVE) == 5
    stand_in = types.ModuleType(lst.__name__)
    stand_in.func_at = lambda arr, index: ("stand-in at", index)
    stand_in.func_len = lambda arr: "stand-in len"
    monkeypatch.setitem(sys.modules, lst.__name__, stand_in)
    assert lst.func_last(FIVE) == ("stand-in at", -1) and lst.func_count(FIVE) == "stand-in len"
    monkeypatch.undo()
    assert lst.func_last(FIVE) == 5 and lst.func_count(FIVE) == 5


def test_keyword_arguments_from_host_callers():
    assert same(lst.func_sort(arr=obj(3, None, 1), na_position="first"), obj(None, 1, 3))
    assert same(lst.func_trim(i64(0, 1, 0), value=0), i64(1))
    assert same(lst.func_shift(FIVE, window=1, fill_value=0), i64(0, 1, 2, 3, 4))
    assert lst.func_at(GRID, index_row=1, index_col=2) == 7


# --- hostile values -----------------------------------------------------------------


class Shrinking:
    """An entry whose class test and comparisons empty the array holding it."""

    def __init__(self, holder):
        self.holder = holder

    @property
    def __class__(self):
        self.holder.clear_array()
        return Shrinking

    def __eq__(self, other):
        self.holder.clear_array()
        return False

    def __ne__(self, other):
        self.holder.clear_array()
        return True

    __hash__ = object.__hash__


class Holder:
    def __init__(self, size):
        self.array = np.empty(size, dtype=object)
        for i in range(size):
            self.array[i] = Shrinking(self)

    def clear_array(self):
        self.array[:] = None


def test_entries_that_change_their_array_while_it_is_read():
    holder = Holder(4)
    data = holder.array
    assert func("at")(data, 0) is None  # the entry read first was dropped by its class test
    holder = Holder(3)
    data = holder.array
    rows = np.empty(2, dtype=object)
    rows[0] = [1]
    rows[1] = data
    assert same(func("at")(rows, 0), obj(1, None))
    holder = Holder(3)
    # the comparisons read the entries the call was given, each unequal to none,
    # though the first of them empties the array: the whole of it is kept
    assert same(func("trim")(holder.array, "fb", None), obj(None, None, None))
    holder = Holder(2)
    result = func("insert")(holder.array, 0, 1)
    assert result.dtype == object and len(result) == 3


class Reshaper:
    """An entry whose class test folds the array of rows around it into two rows."""

    def __init__(self, rows):
        self.rows = rows

    @property
    def __class__(self):
        self.rows.resize((2, 2), refcheck=False)
        return Reshaper


def test_rows_are_read_while_the_array_of_rows_has_them():
    rows = np.empty(4, dtype=object)
    inner = np.empty(1, dtype=object)
    inner[0] = reshaper = Reshaper(rows)
    rows[0], rows[1], rows[2], rows[3] = [1], inner, [3], [4]
    result = func("at")(rows, 0)
    assert result.dtype == object and len(result) == 2
    assert result[0] == 1 and result[1] is reshaper


class Number:
    """A number whose equality test empties the list it was inserted from."""

    def __init__(self, holder, equal):
        self.holder, self.equal = holder, equal

    def __float__(self):
        return 1.5

    def __eq__(self, other):
        self.holder.clear()
        return self.equal

    __hash__ = object.__hash__


@pytest.mark.parametrize("equal", [True, False])
def test_inserted_values_whose_comparison_changes_what_holds_them(equal):
    values = []
    values.append(number := Number(values, equal))
    result = func("insert")(f64(2.5), 0, values)
    # the float it gives compared equal to it (the float type holds it) or not
    # (object); NumPy's insertion read the values the call was given, though
    # the comparison emptied their list
    assert values == [] and number.holder is values
    assert same(result, f64(1.5, 2.5) if equal else obj(number, 2.5))


def test_an_array_that_holds_itself_fails_with_recursion_error():
    data = np.empty(1, dtype=object)
    data[0] = data
    with pytest.raises(RecursionError):
        func("at")(data, 0)


# --- agreement with NumPy ------------------------------------------------------------

DTYPES = {
    "int64": hnp.arrays(np.int64, st.integers(0, 12), elements=st.integers(-5, 5)),
    "float64": hnp.arrays(
        np.float64, st.integers(0, 12), elements=st.sampled_from([0.0, -1.5, 2.0, 3.25, NAN])
    ),
    "bool": hnp.arrays(bool, st.integers(0, 12)),
    "text": hnp.arrays("<U3", st.integers(0, 12), elements=st.sampled_from(["", "a", "bc", "def"])),
    "object": st.lists(st.sampled_from([None, 1, "a", 2.5, True]), max_size=12).map(
        lambda items: obj(*items)
    ),
}

ARRAYS = st.one_of(*DTYPES.values())


def expected_shift(arr, window, fill_value=None):
    castable = np.can_cast(type(fill_value), arr.dtype, casting="safe")
    result = np.empty_like(arr) if castable else np.empty_like(arr, dtype=object)
    if window > 0:
        result[:window] = fill_value
        result[window:] = arr[:-window]
    elif window < 0:
        result[window:] = fill_value
        result[:window] = arr[-window:]
    else:
        result[:] = arr
    return result


@settings(max_examples=60, deadline=None)
@given(arr=ARRAYS, n=st.integers(-14, 14), fill=st.sampled_from([None, 0, True, 1.5, ""]))
def test_array_wide_functions_agree_with_numpy(arr, n, fill):
    before = arr.copy()
    count = max(n, 0)
    assert same(func("flip")(arr), np.flip(arr))
    assert same(func("roll")(arr, n), np.roll(arr, n))
    assert same(func("tile")(arr, count), np.tile(arr, count))
    assert same(func("repeat")(arr, count), np.repeat(arr, count))
    assert same(func("resize")(arr, count), np.resize(arr, count))
    assert same(func("concatenate")(arr, arr[:count]), np.concatenate([arr, arr[:count]]))
    assert same(func("append")(arr, arr[::-1]), np.append(arr, arr[::-1]))
    assert same(func("slice")(arr, n), arr[n:])
    assert same(func("slice")(arr, None, None, n or 1), arr[:: n or 1])
    assert func("len")(arr) == len(arr)
    assert same(func("all")(arr), np.all(arr)) and same(func("any")(arr), np.any(arr))
    if len(arr):
        assert same(func("delete")(arr, n % len(arr)), np.delete(arr, n % len(arr)))
    if -len(arr) <= n <= len(arr) and arr.dtype != object:
        inserted = arr[:1]
        assert same(func("insert")(arr, n, inserted), np.insert(arr, n, inserted))
    assert same(func("shift")(arr, n, fill), expected_shift(arr, n, fill))
    assert same(arr, before)


@settings(max_examples=60, deadline=None)
@given(arr=ARRAYS, index=st.integers(-14, 14))
def test_at_agrees_with_indexing(arr, index):
    if arr.dtype == object and len(arr) == 0:
        expected = EMPTY  # an empty object array is read row by row
    elif -len(arr) <= index < len(arr):
        expected = arr[index]
    else:
        expected = None
    assert same(func("at")(arr, index), expected)


@settings(max_examples=60, deadline=None)
@given(
    arr=DTYPES["int64"] | DTYPES["float64"] | DTYPES["text"],
    value=st.sampled_from([0, 0.0, "", "a", NAN]),
)
def test_trim_keeps_the_run_between_the_first_and_last_unequal_entries(arr, value):
    unequal = np.flatnonzero(arr != value)
    start, end = (unequal[0], unequal[-1] + 1) if len(unequal) else (0, 0)
    assert same(func("trim")(arr, "fb", value), arr[start:end] if len(arr) else arr)
    assert same(func("trim")(arr, "f", value), arr[start:] if len(unequal) else arr[len(arr):])
    assert same(func("trim")(arr, "b", value), arr[:end])


def outcome(call):
    try:
        return call()
    except Exception as error:  # noqa: BLE001 - the kind of failure is compared
        return type(error)


SCALARS = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(-(2**70), 2**70),
    st.floats(width=64),
    st.text(alphabet="ab1 .", max_size=4),
)


def held(stored, value, kind):
    """The stored entry is the value, or its whole text form in a text array."""
    if kind == "U":
        return stored == np.asarray(value).astype(str).item()
    return stored == value or (value != value and stored != stored)


@settings(max_examples=150, deadline=None)
@given(arr=DTYPES["int64"] | DTYPES["float64"] | DTYPES["bool"] | DTYPES["text"], value=SCALARS)
def test_insert_keeps_the_inserted_value_whole(arr, value):
    result = outcome(lambda: func("insert")(arr, 0, value))
    expected = outcome(lambda: np.insert(arr, 0, value))
    if isinstance(result, type):
        assert result is expected
        return
    assert same(result[1:], arr.astype(result.dtype))
    if result.dtype == arr.dtype:
        assert same(result, expected)  # NumPy's own insertion, which held the value
    else:
        assert widened(result.dtype, arr.dtype, value)
    # text going into numbers is read by NumPy
    if not (isinstance(value, str) and arr.dtype.kind != "U"):
        assert held(result[0], value, result.dtype.kind)


def widened(element_type, given, value):
    """NumPy's promotion of the given element type with the value's, or object
    where that promotion is a float type that would round an integer."""
    promoted = np.promote_types(given, np.asarray(value).dtype)
    return element_type == promoted or (
        element_type == object and promoted.kind == "f" and type(value) is int
    )


@settings(max_examples=150, deadline=None)
@given(
    arr=DTYPES["int64"] | DTYPES["float64"] | DTYPES["bool"] | DTYPES["text"],
    window=st.integers(-3, 3),
    fill_value=SCALARS,
)
def test_shift_keeps_the_fill_value_whole(arr, window, fill_value):
    result = outcome(lambda: func("shift")(arr, window, fill_value))
    expected = outcome(lambda: expected_shift(arr, window, fill_value))
    if isinstance(result, type):
        assert result is expected
        return
    if not isinstance(expected, type) and result.dtype == expected.dtype:
        assert same(result, expected)
        return
    # widened only where the kept element type would have cut the fill value, or
    # refused an integer out of its range
    if expected is OverflowError:
        assert type(fill_value) is int
    else:
        assert expected.dtype == arr.dtype != object
    assert widened(result.dtype, arr.dtype, fill_value)
    step = min(abs(window), len(arr))  # a window longer than the array fills all of it
    moved = arr[: len(arr) - step] if window > 0 else arr[step:]
    kept = result[step:] if window > 0 else result[: len(arr) - step]
    assert same(kept, moved.astype(result.dtype))
    filled = result[:step] if window > 0 else result[len(arr) - step :]
    assert all(held(entry, fill_value, result.dtype.kind) for entry in filled)


# --- sorting numbers by value ------------------------------------------------------------
# Numbers are sorted by value and the bits of equal entries put back afterwards: the
# results must be those of a stable sort, bit for bit (the sign of a zero, the payload
# of a NaN, the order among equal entries).

NAN_BITS = [0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001, 0x7FF80000DEADBEEF]
FLOAT_BITS = st.one_of(
    st.sampled_from([0.0, -0.0, INF, -INF, 1.0, -1.0, 2.5, 5e-324, 1.7976931348623157e308])
    .map(lambda v: np.float64(v).view(np.uint64).item()),
    st.sampled_from(NAN_BITS),
    st.floats(-3, 3, width=16).map(lambda v: np.float64(v).view(np.uint64).item()),
)
INT64_EXTREMES = st.sampled_from([-(2**63), -(2**63) + 1, -1, 0, 1, 2**63 - 2, 2**63 - 1])


def float32_of(bits):
    with np.errstate(all="ignore"):  # NaN payloads and the largest float64 cast to float32
        return np.array(bits, np.uint64).view(np.float64).astype(np.float32)


NUMBER_ARRAYS = st.one_of(
    st.lists(FLOAT_BITS, max_size=90).map(lambda v: np.array(v, np.uint64).view(np.float64)),
    st.lists(FLOAT_BITS, max_size=90).map(float32_of),
    st.lists(FLOAT_BITS, max_size=90).map(lambda v: float32_of(v).astype(np.float16)),
    st.lists(INT64_EXTREMES | st.integers(-3, 3) | st.integers(-(2**63), 2**63 - 1),
             max_size=90).map(lambda v: np.array(v, np.int64)),
    st.lists(st.integers(0, 2**64 - 1), max_size=40).map(lambda v: np.array(v, np.uint64)),
    st.lists(st.booleans(), max_size=90).map(lambda v: np.array(v, bool)),
    st.lists(st.integers(-3, 3), max_size=90).map(lambda v: np.array(v, np.int8)[::2]),
)


def stable_sort(array, descending, missing_first):
    """The sort by the entries' own `<`, stable both ways, NaN entries set apart in input
    order: argsort(kind="stable") of the present entries (in reverse for a descending
    sort, so that equal entries keep their input order)."""
    missing = np.isnan(array) if array.dtype.kind == "f" else np.zeros(len(array), bool)
    present, absent = array[~missing], array[missing]
    if descending:
        ordered = present[::-1][np.argsort(present[::-1], kind="stable")][::-1]
    else:
        ordered = present[np.argsort(present, kind="stable")]
    return np.concatenate([absent, ordered] if missing_first else [ordered, absent])


def same_bits(result, expected):
    return result.dtype == expected.dtype and result.tobytes() == expected.tobytes()


@settings(max_examples=300, deadline=None)
@given(array=NUMBER_ARRAYS, descending=st.booleans(), missing_first=st.booleans())
def test_sorted_numbers_are_a_stable_sort_bit_for_bit(array, descending, missing_first):
    before = array.copy()
    order, position = ("desc" if descending else "asc"), ("first" if missing_first else "last")
    result = func("sort")(array, order, position)
    assert same_bits(result, stable_sort(array, descending, missing_first))
    assert same_bits(array, before)


@settings(max_examples=300, deadline=None)
@given(array=NUMBER_ARRAYS, count=st.integers(-100, 100) | st.sampled_from([2**70, -(2**70)]))
def test_top_and_bottom_of_numbers_are_the_leading_entries_of_a_stable_sort(array, count):
    before = array.copy()
    assert same_bits(func("top")(array, count), stable_sort(array, True, False)[:count])
    assert same_bits(func("bottom")(array, count), stable_sort(array, False, False)[:count])
    assert same_bits(array, before)


@pytest.mark.parametrize("size", [200, 5_000, 100_000])
def test_long_runs_of_zeros_and_nans_come_back_in_input_order(size):
    # NumPy's vectorised sorts and partitions of long arrays write a zero or a NaN back
    # with other bits than the input's: every one must come from the input.
    rng = np.random.default_rng(size)
    pool = np.array([0.0, -0.0, 1.0, -1.0, INF]).view(np.uint64).tolist() + NAN_BITS
    array = np.array(pool, np.uint64)[rng.integers(0, len(pool), size)].view(np.float64)
    for descending in (False, True):
        for missing_first in (False, True):
            result = func("sort")(array, "desc" if descending else "asc",
                                  "first" if missing_first else "last")
            assert same_bits(result, stable_sort(array, descending, missing_first))
        for count in (1, 7, size // 10):
            name = "top" if descending else "bottom"
            expected = stable_sort(array, descending, False)[:count]
            assert same_bits(func(name)(array, count), expected)


def test_top_and_bottom_call_a_replaced_sort_or_np_sort(monkeypatch):
    # The selection stands for func_sort and np_sort only while the module holds its own.
    calls = []
    for name in ["func_sort", "np_sort"]:
        original = getattr(lst, name)
        monkeypatch.setattr(lst, name, lambda *a, original=original, name=name, **k: (
            calls.append(name), original(*a, **k))[1])
        assert same(lst.func_top(f64(1.0, 3.0, 2.0), 1), f64(3.0))
        assert same(lst.func_bottom(f64(1.0, 3.0, 2.0), 1), f64(1.0))
        monkeypatch.undo()
    assert calls == ["func_sort", "func_sort", "np_sort", "np_sort"]


@settings(max_examples=80, deadline=None)
@given(
    hnp.arrays(
        st.sampled_from(["<f8", ">f8", "<i4", "?", "<U3", "<M8[D]", "|S2", "<f2", "O"]),
        hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=4),
    ),
    st.integers(0, 40),
    st.booleans(),
)
def test_resize_agrees_with_numpy(arr, size, strided):
    if strided and arr.ndim:
        arr = arr[::-1]
    before = arr.copy()
    result = lst.func_resize(arr, size)
    assert same(result, np.resize(arr, size)) and result.flags.c_contiguous
    assert same(arr, before)
