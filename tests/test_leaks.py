"""Leaks: many solves, rotating over 64 formulas (more than the parse cache holds) and
arguments of every kind, successes and failures alike, leave the memory of the process
and the reference counts of the arguments as they were; a formula leaving the parse
cache releases what was kept for it."""

import gc
import os
import sys
import tracemalloc
import weakref

import numpy as np
import pytest

from reliability_entry import FAILING, FORMULAS, arguments, solver

from tamblix._native import parser as native_parser
from tamblix.sdk.engines.expression.interpreter import evaluate_expression, tokenize_expression

MB = 1 << 20
CASES = FORMULAS + FAILING


@pytest.fixture(scope="module")
def solve():
    return solver()


def run(solve, count, args):
    for k in range(count):
        try:
            solve(CASES[k % len(CASES)], args)
        except Exception:  # noqa: BLE001 - failing formulas are part of the rotation
            pass


def rss():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def growth(solve, count):
    """(traced bytes, resident bytes) gained over `count` solves after a warm-up."""
    args = arguments()
    run(solve, 4 * len(CASES), args)  # caches, tables and interned names fill up first
    gc.collect()
    tracemalloc.start()
    try:
        traced, resident = tracemalloc.get_traced_memory()[0], rss()
        run(solve, count, args)
        gc.collect()
        return tracemalloc.get_traced_memory()[0] - traced, rss() - resident
    finally:
        tracemalloc.stop()


@pytest.mark.parametrize(
    "count, limit",
    [
        pytest.param(50_000, 1 * MB, id="50 thousand solves"),
        pytest.param(1_000_000, 5 * MB, id="a million solves", marks=pytest.mark.slow),
    ],
)
def test_solves_do_not_grow_memory(solve, count, limit):
    traced, resident = growth(solve, count)
    assert traced < limit, f"{traced} bytes more traced after {count} solves"
    # A sanitizer holds freed memory back for a while, so its resident size grows anyway.
    if not os.environ.get("TAMBLIX_SANITIZED"):
        assert resident < max(limit, 5 * MB), f"{resident} bytes more resident after {count} solves"


def counts(values):
    return {name: sys.getrefcount(value) for name, value in values.items()}


def own(values):
    """The caller's own objects: not the host's shared ones (None, booleans, small integers,
    the empty text), whose counts others change all the time."""
    return {name: value for name, value in values.items() if sys.getrefcount(value) < 100}


def test_solves_leave_the_reference_counts_of_their_arguments_unchanged(solve):
    args = arguments()
    # Held here too, so that a solve that dropped a reference too many shows.
    values = own(args)
    assert {"big", "x", "nan", "f64", "ls", "tup", "ai", "at", "ao"} <= set(values)
    before, dictionary_before = counts(values), sys.getrefcount(args)
    run(solve, 3 * len(CASES), args)
    gc.collect()
    assert counts(values) == before
    assert sys.getrefcount(args) == dictionary_before


def test_solves_over_object_arrays_leave_the_count_of_none_unchanged(solve):
    # A copy of the arguments that held none in each slot before its entries
    # were written lost one reference to none per entry (an immortal none
    # counts nothing at all).
    texts = np.array(["20240105", "20240301"] * 500, dtype=object)
    for formula in ["d", "upper(d)", 'date_delta(d, 5, "B", "BR")', "d * 3"]:
        solve(formula, {"d": texts})
        before = sys.getrefcount(None)
        solve(formula, {"d": texts})
        after = sys.getrefcount(None)
        assert after == before, formula


@pytest.mark.parametrize("formula", ["[i, 1, 2]", "ai + af", "s + s", "x * 2", "ls or tup", "n"])
def test_results_hold_no_extra_reference(solve, formula):
    result = solve(formula, arguments())
    if formula == "n":
        assert result is None  # shared by everyone: no count of its own to check
    else:
        assert sys.getrefcount(result) == 2


def test_a_released_formula_releases_the_values_its_evaluation_kept():
    # A text literal's value is kept on its node and handed out as the result.
    value = evaluate_expression('"a text the formula keeps"', {})
    assert evaluate_expression('"a text the formula keeps"', {}) is value
    held = sys.getrefcount(value)
    native_parser.cache_clear()
    assert sys.getrefcount(value) == held - 1


def test_a_released_formula_releases_the_lark_trees_of_its_nodes():
    subtrees = tokenize_expression("a + f(b, 2)")
    leaf = weakref.ref(subtrees[-1])
    del subtrees
    native_parser.cache_clear()
    gc.collect()
    assert leaf() is None
