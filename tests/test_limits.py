"""Limits: nesting depth, formula and literal size, and the ceiling on the size of any
value a formula builds.  Every limit ends in a clean exception of its own kind, never in
a crash, a hang or an exhausted memory, and the engine goes on working after it."""

import gc
import os
import subprocess
import sys
import time
import tracemalloc
from pathlib import Path

import pytest
from lark.exceptions import UnexpectedToken

from expression import Expression
from tamblix._native import parser as native_parser

from reliability_entry import solver

ROOT = Path(__file__).resolve().parent.parent
ARGS = {"x": 2, "i": 5, "t": True, "f": False}
SHALLOW = 100
DEEP = 100_000


def call(name, depth):
    """`name` called on its own result, `depth` calls deep, starting from -1."""
    return f"{name}(" * depth + "-1" + ")" * depth


# Every construct, nested: (formula at a depth, value at an even depth).  All but the
# grouping parentheses, which leave no node, nest the tree itself.
CONSTRUCTS = {
    "grouping": (lambda n: "(" * n + "x" + ")" * n, 2),
    "negation": (lambda n: "-" * n + "x", 2),
    "plus sign": (lambda n: "+" * n + "x", 2),
    "not": (lambda n: "not " * n + "t", True),
    "sum, left": (lambda n: "x" + " + 0" * n, 2),
    "sum, right": (lambda n: "0 + (" * n + "x" + ")" * n, 2),
    "difference": (lambda n: "x" + " - 0" * n, 2),
    "product": (lambda n: "x" + " * 1" * n, 2),
    "division": (lambda n: "x" + " / 1" * n, 2.0),
    "floor division": (lambda n: "x" + " // 1" * n, 2),
    "modulo": (lambda n: "x" + " % 7" * n, 2),
    "comparison": (lambda n: "t" + " == t" * n, True),
    "membership": (lambda n: "t" + " in [t, f]" * n, True),
    "and": (lambda n: "t and " * n + "t", True),
    "or": (lambda n: "f or " * n + "t", True),
    "conditional, else": (lambda n: "x if f else " * n + "i", 5),
    "conditional, condition": (lambda n: "x if " * n + "t" + " else i" * n, 2),
    "conditional, then": (lambda n: "(" * n + "x" + " if t else i)" * n, 2),
}


@pytest.fixture(scope="module")
def solve():
    return solver()


@pytest.mark.parametrize("name", CONSTRUCTS)
def test_formulas_nested_100_deep_evaluate(solve, name):
    build, expected = CONSTRUCTS[name]
    assert solve(build(SHALLOW), dict(ARGS)) == expected


def test_list_literals_nested_100_deep_are_refused_by_the_array_library(solve):
    with pytest.raises(ValueError, match="maximum number of dimension"):
        solve("[" * SHALLOW + "x" + "]" * SHALLOW, dict(ARGS))
    assert solve("[" + "-" * SHALLOW + "x]", dict(ARGS)) == [2]


# Functions that reach a fixed point on -1 after one call.
FIXED_POINT_FUNCTIONS = ["abs", "sign", "floor", "cast_float"]


@pytest.mark.parametrize("name", FIXED_POINT_FUNCTIONS)
def test_calls_nested_100_deep_evaluate(solve, name):
    once = solve(f"{name}(-1)", {})
    assert solve(call(name, SHALLOW), {}) == once


DEEP_FORMULAS = {
    **{name: build for name, (build, _) in CONSTRUCTS.items() if name != "grouping"},
    "list literal": lambda n: "[" * n + "x" + "]" * n,
}


@pytest.mark.parametrize("name", DEEP_FORMULAS)
def test_formulas_nested_100000_deep_raise_recursion_error(solve, name):
    with pytest.raises(RecursionError):
        solve(DEEP_FORMULAS[name](DEEP), dict(ARGS))
    assert solve("-" * 200 + "x + 1", dict(ARGS)) == 3


@pytest.mark.parametrize("name", FIXED_POINT_FUNCTIONS)
def test_calls_nested_100000_deep_raise_recursion_error(solve, name):
    with pytest.raises(RecursionError):
        solve(call(name, DEEP), {})
    assert solve(f"{name}(-1) * 0", {}) == 0


def test_listings_of_formulas_nested_100000_deep_end_cleanly():
    """The names and the validity check need no tree and answer at any depth; the
    listing of subtrees converts the tree and refuses the depth."""
    engine, formula = Expression(), "-" * DEEP + "x"
    assert engine.get_tokens(formula) == frozenset({"x"})
    assert engine.is_valid_expression(formula) is True
    with pytest.raises(RecursionError):
        engine.tokenize(formula)
    assert len(engine.tokenize("-" * 200 + "x")) == 201


def test_grouping_parentheses_100000_deep_evaluate(solve):
    build, expected = CONSTRUCTS["grouping"]
    assert solve(build(DEEP), dict(ARGS)) == expected


def test_deep_formulas_never_exhaust_the_machine_stack():
    """With the host's recursion limit out of the way and a thread of a small stack,
    depth is still refused with RecursionError, not a crash."""
    script = f"""
import sys, threading
sys.path.insert(0, {str(ROOT / "tests")!r})
from reliability_entry import solver
solve = solver()
sys.setrecursionlimit(10**8)
formulas = ["-" * {DEEP} + "x", "not " * {DEEP} + "x", "x" + " + x" * {DEEP},
            "[" * {DEEP} + "x" + "]" * {DEEP}, "x if f else " * {DEEP} + "x"]
def run():
    for formula in formulas:
        try:
            solve(formula, {{"x": 1, "f": False}})
        except RecursionError:
            print("refused")
run()
threading.stack_size(512 * 1024)
thread = threading.Thread(target=run)
thread.start()
thread.join()
print(solve("-" * 300 + "x", {{"x": 2}}))
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=300, env=dict(os.environ))
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.split() == ["refused"] * 10 + ["2"]


MB = 1_000_000
# Large formulas of about n characters, made on demand: (build, outcome), the outcome the
# length of the value (a function of n) or the exception refusing the formula.
LARGE = {
    "list literal": (lambda n: "[" + "1, " * (n // 3) + "1]", lambda n: n // 3 + 1),
    "list of texts": (lambda n: "[" + '"ab", ' * (n // 6) + '"ab"]', lambda n: n // 6 + 1),
    "sum": (lambda n: "x" + " + x" * (n // 4), RecursionError),
    "formula ending early": (lambda n: "x + " * (n // 4), UnexpectedToken),
    "name": (lambda n: "a" * n, KeyError),
    "string literal": (lambda n: '"' + "a" * n + '"', lambda n: n),
    "quoted name": (lambda n: "'" + "a" * n + "'", KeyError),
}


def seconds_to_solve(solve, formula, outcome, n):
    # The memory that earlier large formulas hold is not this formula's time.
    native_parser.cache_clear()
    gc.collect()
    start = time.perf_counter()
    if isinstance(outcome, type):
        with pytest.raises(outcome):
            solve(formula, dict(ARGS))
    else:
        assert len(solve(formula, dict(ARGS))) == outcome(n)
    return time.perf_counter() - start


@pytest.mark.parametrize("name", LARGE)
def test_large_formulas_take_time_linear_in_their_length(solve, name):
    build, outcome = LARGE[name]
    small, large = build(MB), build(4 * MB)
    # Four times the text: four times the time when linear, sixteen when quadratic.  The
    # best of two runs of the small formula, below two milliseconds mostly noise; the large
    # one runs again only when the machine's load may have slowed its first run.
    small_seconds = max(min(seconds_to_solve(solve, small, outcome, MB) for _ in range(2)), 0.002)
    large_seconds = seconds_to_solve(solve, large, outcome, 4 * MB)
    if large_seconds / small_seconds >= 10:
        large_seconds = min(large_seconds, seconds_to_solve(solve, large, outcome, 4 * MB))
    assert large_seconds / small_seconds < 10, (small_seconds, large_seconds)


def test_formula_over_the_length_limit_is_refused_through_solve(solve):
    with pytest.raises(ValueError, match="^Formula too long: 16000001 characters exceed the limit of 16000000$"):
        solve("x" * 16_000_001, dict(ARGS))


LIMIT = 100_000_000
BIG = 60_000_000  # twice this is over the ceiling
# Formulas that would build a value over the ceiling: (formula, arguments).  A formula
# function that builds values adds its cases here.
OVER_THE_CEILING = {
    "text repeated": ('"ab" * n', {"n": BIG}),
    "repeated text": ("n * s", {"n": BIG, "s": "ab"}),
    "texts joined": ("s + s", {"s": "y" * BIG}),
    "list literal of long texts": ("[s, s]", {"s": "y" * BIG}),
}


@pytest.mark.parametrize("name", OVER_THE_CEILING)
def test_values_over_the_ceiling_are_refused_before_they_are_built(solve, name):
    formula, args = OVER_THE_CEILING[name]
    tracemalloc.start()
    try:
        with pytest.raises(ValueError, match="^Value too large: .* exceed the limit of 100000000$"):
            solve(formula, args)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 50 * MB


# A refusal comes at once; sanitized builds (tools/sanitize-tests) run several times slower.
SECONDS = 2.0 * (10 if os.environ.get("TAMBLIX_SANITIZED") else 1)


@pytest.mark.parametrize("name", ["round_up", "round_down"])
@pytest.mark.parametrize("decimals", ["[big]", "[big, 1]", "[2, big]"])
def test_powers_of_ten_beyond_any_precision_are_refused_not_computed(solve, name, decimals):
    """10 to a host integer this large, in the host's arithmetic, would never finish."""
    start = time.perf_counter()
    with pytest.raises(ValueError, match="^Precision is above the limit of 400 digits.$"):
        solve(f"{name}(x, {decimals})", {"x": 1.5, "big": 2**70})
    assert time.perf_counter() - start < SECONDS
