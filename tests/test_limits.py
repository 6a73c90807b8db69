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

import numpy as np
import pytest
from lark.exceptions import UnexpectedToken

from expression import Expression
from tamblix._native import parser as native_parser

from child_process import TIMEOUT
from interrupted_child import interrupted_run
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


def test_each_level_takes_one_of_the_hosts_recursion_limit(solve):
    """However the interpreter counts native recursion itself (3.11 with the Python frames,
    later versions apart), a formula deeper than the recursion limit is refused."""
    limit = sys.getrecursionlimit()
    with pytest.raises(RecursionError, match="^maximum recursion depth exceeded while evaluating"):
        solve("-" * (limit + 1) + "x", {"x": 1})
    assert solve("-" * (limit // 2) + "x", {"x": 1}) == 1


def test_listings_of_formulas_nested_100000_deep_end_cleanly():
    """The listing of subtrees refuses the depth, and the names and the validity
    check answer as it does."""
    engine, formula = Expression(), "-" * DEEP + "x"
    assert engine.is_valid_expression(formula) is False
    for listing in (engine.tokenize, engine.get_tokens):
        with pytest.raises(RecursionError):
            listing(formula)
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
                            timeout=TIMEOUT, env=dict(os.environ))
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
    """The processor time of one solve: unlike the time on the clock, it does not grow
    while the tests running beside this one hold the machine's cores."""
    # The memory that earlier large formulas hold is not this formula's time.
    native_parser.cache_clear()
    gc.collect()
    start = time.process_time()
    if isinstance(outcome, type):
        with pytest.raises(outcome):
            solve(formula, dict(ARGS))
    else:
        assert len(solve(formula, dict(ARGS))) == outcome(n)
    return time.process_time() - start


@pytest.mark.parametrize("name", LARGE)
def test_large_formulas_take_time_linear_in_their_length(solve, name):
    build, outcome = LARGE[name]
    small, large = build(MB), build(4 * MB)
    # Four times the text: four times the time when linear, sixteen when quadratic.  The
    # best of two runs of each (the small one's below two milliseconds mostly noise); the
    # pair is measured again (up to three times) only while a busy machine (caches shared
    # with the tests beside this one) may have slowed a run.
    measured = []
    for _ in range(3):
        small_seconds = max(min(seconds_to_solve(solve, small, outcome, MB) for _ in range(2)),
                            0.002)
        large_seconds = min(seconds_to_solve(solve, large, outcome, 4 * MB) for _ in range(2))
        measured.append((small_seconds, large_seconds))
        if large_seconds / small_seconds < 10:
            break
    assert large_seconds / small_seconds < 10, measured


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
    "numbers as texts": ("cast_string(x)", {"x": np.zeros(BIG // 2, dtype=bool)}),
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


def outcome(call):
    try:
        return ("ok", call())
    except Exception as error:  # noqa: BLE001 - the kind and text are compared
        return (type(error), str(error))


# A refusal comes at once; sanitized builds (tools/sanitize-tests) run several times slower.
SECONDS = 2.0 * (10 if os.environ.get("TAMBLIX_SANITIZED") else 1)


@pytest.mark.parametrize("name", ["round_up", "round_down"])
@pytest.mark.parametrize(
    "decimals, at_the_bound",
    [("[big]", [400]), ("[big, 1]", [400, 1]), ("[2, big]", [2, 400]), ("[-big]", [-400])],
)
def test_powers_of_ten_beyond_any_precision_are_bounded_not_computed(solve, name, decimals,
                                                                      at_the_bound):
    """10 to a host integer this large, in the host's arithmetic, would never finish;
    past 400 places the arithmetic gives what it gives at 400."""
    start = time.thread_time()  # a busy machine's other processes do not count
    beyond = outcome(lambda: solve(f"{name}(x, {decimals})", {"x": 1.5, "big": 2**70}))
    assert time.thread_time() - start < SECONDS
    bound = np.array(at_the_bound, dtype=object)  # host integers, as 2**70 makes them
    assert beyond == outcome(lambda: solve(f"{name}(x, bound)", {"x": 1.5, "bound": bound}))


LAST_DAY = 3652059  # 9999-12-31


@pytest.mark.parametrize("first, end", [(1, LAST_DAY + 2), (LAST_DAY, 10**9), (0, 10),
                                        (LAST_DAY + 5, LAST_DAY + 3)])
def test_business_day_counts_beyond_the_calendar_overflow_like_lookups(first, end):
    from tamblix._native import dates

    with pytest.raises(OverflowError, match="^date value out of range$"):
        dates.count_business_days(first, end, None)
    with pytest.raises(OverflowError, match="^date value out of range$"):
        dates.business_day_at(LAST_DAY + 1, 0, None)
    # The last day itself is counted (a Friday), up to the bound just past it.
    assert dates.count_business_days(LAST_DAY - 6, LAST_DAY + 1, None) == 5
    assert dates.business_day_at(LAST_DAY - 6, 4, None) == LAST_DAY


def variable_width(*texts):
    return np.array(texts, dtype=np.dtypes.StringDType())


# Variable-width text arrays (StringDType) count the characters they hold, as fixed-width
# ones count their width: (formula, arguments, characters of the refused value).
VARIABLE_WIDTH_OVER_THE_CEILING = {
    "list literal of eight": ("[x, x, x, x, x, x, x, x]", lambda: {"x": variable_width("a" * 99_999_999)},
                              799_999_992),
    "list literal of two": ("[x, x]", lambda: {"x": variable_width("é" * 50_000_001)}, 100_000_002),
    "list literal beside fixed width": (
        "[x, y]", lambda: {"x": variable_width("a" * 60_000_000),
                           "y": np.array(["b" * 40_000_001])}, 100_000_001),
    "repeated elements": ("x * 2", lambda: {"x": variable_width(*["a" * 20_000_000] * 3)},
                          120_000_000),
    "repeated pair by pair": ("x * [1, 2]",
                              lambda: {"x": variable_width("a" * 40_000_000, "b" * 30_000_001)},
                              100_000_002),
}


@pytest.mark.parametrize("name", VARIABLE_WIDTH_OVER_THE_CEILING)
def test_variable_width_texts_count_their_characters_against_the_ceiling(solve, name):
    formula, make_args, characters = VARIABLE_WIDTH_OVER_THE_CEILING[name]
    args = make_args()
    message = f"^Value too large: {characters} elements or characters exceed the limit of 100000000$"
    with pytest.raises(ValueError, match=message):
        solve(formula, args)


def test_variable_width_texts_within_the_ceiling_are_built(solve):
    from tamblix.sdk.engines.expression.interpreter import evaluate_expression

    x = variable_width("ab", "cde")
    built = evaluate_expression("[x, x]", {"x": x})
    assert built.dtype == x.dtype and built.tolist() == [["ab", "cde"], ["ab", "cde"]]
    assert evaluate_expression("x * [2, 1]", {"x": x}).tolist() == ["abab", "cde"]


# Ctrl-C during long native work: each child runs one call that takes seconds, and the
# parent sends SIGINT once it has begun.  The call must end in KeyboardInterrupt soon
# after, and the engine must go on working (the parse cache consistent).
INTERRUPTED_WORK = {
    "parse": ('f = "+".join(["1"] * 7_900_000)', "native_parser.parse_native(f)"),
    "lark tree": ('f = "g(" + ",".join(["x + 1"] * 2_600_000) + ")"',
                  "native_parser.tokenize_expression(f)"),
    "evaluation": ('f = "[" + ",".join(["x*x*x*x*x*x*x"] * 1_100_000) + "]"; '
                   'assert Expression().is_valid_expression(f)',
                   'evaluate_expression(f, {"x": 1})'),
    "element loop": ('v = np.empty(20_000, dtype=object); v[:] = ["\\u00e9" * 200_000] * 20_000; '
                     "from tamblix.sdk.engines.expression.functions.string import func_str_normalize",
                     'func_str_normalize(v, "NFD")'),
    "object sort": ("a, b = 10**100_000, 10**100_000 + 1; v = np.empty(200_000, dtype=object); "
                    "v[:] = [b, a] * 100_000; from tamblix.sdk.engines.helpers.algorithms import np_sort",
                    "np_sort(v)"),
}

# Under the sanitizers a check's worth of steps of the element loop (64 normalisations
# of 200,000 characters) takes some 20 seconds.
INTERRUPT_SECONDS = 2.0 * (20 if os.environ.get("TAMBLIX_SANITIZED") else 1)

INTERRUPTED_CHILD = """
import sys, time
import numpy as np
from expression import Expression
from tamblix._native import parser as native_parser
from tamblix.sdk.engines.expression.interpreter import evaluate_expression, parse_expression
{setup}
native_parser.parse_expression("a + b")
print("go", flush=True)
try:
    {call}
except KeyboardInterrupt:
    print(f"interrupted {{time.process_time():.3f}}", flush=True)
else:
    print("finished", flush=True)
info = native_parser.cache_info()
assert 0 < info["entries"] <= 32 and 0 < info["bytes"] <= info["budget"], info
assert parse_expression("a + b") is parse_expression("a + b")
assert Expression().solve("x * 2 + 1", {{"x": 3}}) == 7
assert native_parser.parse_native("+".join(["1"] * 1000)) == 1999
print("working", flush=True)
"""


@pytest.mark.parametrize("name", INTERRUPTED_WORK)
def test_interrupt_stops_long_native_work_soon_and_leaves_the_engine_working(name):
    setup, call = INTERRUPTED_WORK[name]
    code, out, err, taken = interrupted_run(INTERRUPTED_CHILD.format(setup=setup, call=call),
                                            after=0.5)
    lines = out.split()
    assert code == 0, err
    assert lines[0] == "interrupted" and lines[-1] == "working", out
    # The work alone takes several seconds (hours under the sanitizers); the interrupt ends
    # it within a moment of the child's processor time.
    assert float(lines[1]) - taken < INTERRUPT_SECONDS, (out, taken)


# Memory: the ceiling bounds each value, not a whole evaluation.  Under a memory limit of
# the process (the standard library's `resource`), every allocation that fails, in native
# code or in the host's or NumPy's, surfaces as MemoryError and the engine goes on working.
MEMORY_LIMITED_CHILD = """
import resource, sys
import numpy as np
from expression import Expression
from tamblix._native import parser as native_parser
from tamblix.sdk.engines.expression.interpreter import evaluate_expression, tokenize_expression

def address_space():
    for line in open("/proc/self/status"):
        if line.startswith("VmSize:"):
            return int(line.split()[1]) * 1024

s, x = "a" * 40_000_000, np.arange(4_000_000, dtype=np.float64)
cases = [
    ("[s + s, s + s, s + s, s + s, s + s, s + s]", {{"s": s}}),
    ("[x * 2, x * 3, x * 4, x * 5, x * 6, x * 7, x * 8, x * 9]", {{"x": x}}),
    ("[x, x, x, x, x, x, x, x, x, x, x, x]", {{"x": x}}),
    ("g(" + ",".join(["x * 2 + 'ab'"] * 150_000) + ")", {{"x": 1}}),
    ("[" + ",".join(["x * 2 + 1"] * 300_000) + "]", {{"x": 1.5}}),
]
limit = address_space() + {megabytes} * 2**20
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
engine = Expression()
outcomes = []
for formula, args in cases:
    for run in (lambda: engine.solve(formula, args), lambda: evaluate_expression(formula, args),
                lambda: tokenize_expression(formula), lambda: engine.is_valid_expression(formula)):
        try:
            run()
            outcomes.append("ok")
        except MemoryError:
            outcomes.append("MemoryError")
        except KeyError:  # g is no function: the formula was parsed and evaluated
            outcomes.append("ok")
        info = native_parser.cache_info()
        assert info["bytes"] <= info["budget"] and info["entries"] <= 32, info
        assert engine.solve("x * 2 + 1", {{"x": 3}}) == 7
print(" ".join(outcomes))
"""


@pytest.mark.parametrize("megabytes", [40, 160, 400])
def test_allocation_failures_under_a_memory_limit_raise_memory_error(megabytes):
    if os.environ.get("TAMBLIX_SANITIZED"):
        pytest.skip("AddressSanitizer reserves terabytes of address space: no such limit fits")
    done = subprocess.run(
        [sys.executable, "-c", MEMORY_LIMITED_CHILD.format(megabytes=megabytes)],
        capture_output=True, text=True, timeout=TIMEOUT, env=dict(os.environ),
    )
    assert done.returncode == 0, done.stderr[-2000:]
    outcomes = done.stdout.split()
    assert len(outcomes) == 20 and set(outcomes) <= {"ok", "MemoryError"}, done.stdout
    assert "MemoryError" in outcomes


def test_validity_check_answers_false_when_memory_runs_out():
    class Starved(Expression):
        def tokenize(self, expression):
            raise MemoryError

    assert Starved().is_valid_expression("x + 1") is False
    assert Expression().is_valid_expression("x + 1") is True
