"""Fused evaluation of element-wise arithmetic over float64 and int64 arrays.

The fused path must give what the node-by-node walk gives: the same values bit
for bit (NaN payloads aside), the same element types, the same warnings in the
same order and the same errors.  Every case runs the formula twice, with the
fused path on and off (the native module's private test switch), and compares.
"""

import inspect
import os
import sys
import threading
import tracemalloc
import warnings

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from child_process import output_of
from expression import Expression
from interrupted_child import ANSWERS_SIGINT
from tamblix._native import fused
from tamblix.sdk.engines.expression.functions.base import get_functions
from tamblix.sdk.engines.expression.interpreter import evaluate_expression

SLOWER = 10 if os.environ.get("TAMBLIX_SANITIZED") else 1
# Above the length from which the work is split over threads.
LENGTH = 70_000
SIGNALING_NAN = np.array([0x7FF0000000000001], dtype=np.uint64).view(np.float64)[0]
SPECIAL = [
    0.0, -0.0, 1.0, -1.0, 2.0, 0.5, np.nan, -np.nan, SIGNALING_NAN, np.inf, -np.inf,
    1e308, -1e308, 1.7976931348623157e308, 5e-324, -5e-324, 2.2250738585072014e-308, 1e-300,
    3.0, 1e154, -1e154, 0.1,
]  # fmt: skip


@pytest.fixture(autouse=True)
def fused_switched_back_on():
    yield
    fused._set_enabled(True)
    fused._use_baseline_loops(False)


@pytest.fixture(params=[False, True], ids=["processor's loops", "baseline loops"])
def loops(request):
    """The loops for this processor (AVX2 where it has it), then those of the
    build's baseline instruction set."""
    fused._use_baseline_loops(request.param)


def outcome(formula, variables, fused_on, evaluate=evaluate_expression):
    """The value or the exception's type and text, and the warnings, in order."""
    fused._set_enabled(fused_on)
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                value, error = evaluate(formula, variables), None
            except Exception as exc:  # noqa: BLE001 - compared as they are
                value, error = None, (type(exc), str(exc))
    finally:
        fused._set_enabled(True)
    return value, error, [(w.category, str(w.message)) for w in caught]


def assert_same_value(got, want):
    assert type(got) is type(want), (type(got), type(want))
    if not isinstance(want, np.ndarray):
        assert got == want or (got != got and want != want), (got, want)
        return
    assert got.dtype == want.dtype and got.shape == want.shape, (got.dtype, want.dtype)
    if want.dtype == object:
        for g, w in zip(got.tolist(), want.tolist()):
            assert type(g) is type(w) and (g == w or (g != g and w != w)), (g, w)
        return
    if want.dtype != np.float64:
        assert np.array_equal(got, want, equal_nan=want.dtype.kind == "f")
        return
    both_nan = np.isnan(got) & np.isnan(want)
    got_bits = np.where(both_nan, 0, got.view(np.uint64))
    want_bits = np.where(both_nan, 0, want.view(np.uint64))
    bad = np.flatnonzero(got_bits != want_bits)
    assert bad.size == 0, (bad[:5], got[bad[:5]], want[bad[:5]])


def assert_paths_agree(formula, variables, evaluate=evaluate_expression):
    value, error, caught = outcome(formula, variables, True, evaluate)
    want_value, want_error, want_caught = outcome(formula, variables, False, evaluate)
    assert error == want_error
    assert caught == want_caught
    if want_error is None:
        assert_same_value(value, want_value)
    return value, error, caught


def assert_fused_once(formula, variables, dtype=np.float64):
    """One fused program takes the formula, which gives what the walk gives, of
    `dtype` (None: any), with no error or warning."""
    before = fused._programs_taken()
    value, error, caught = assert_paths_agree(formula, variables)
    assert error is None and caught == []
    assert dtype is None or value.dtype == dtype
    assert fused._programs_taken() == before + 1


def arrays(seed, palette, count=3, length=LENGTH):
    """Arrays of ordinary values with the palette's values sprinkled in."""
    rng = np.random.default_rng(seed)
    made = []
    for _ in range(count):
        values = rng.standard_normal(length) * 10.0 ** rng.integers(-5, 5)
        if palette:
            where = rng.random(length) < 0.3
            values[where] = rng.choice(np.array(palette), where.sum())
        made.append(values)
    return made


def formulas(leaves):
    def extend(inner):
        binary = st.tuples(inner, st.sampled_from(["+", "-", "*", "/"]), inner).map(
            lambda t: f"({t[0]} {t[1]} {t[2]})"
        )
        unary = st.tuples(st.sampled_from(["-", "+"]), inner).map(lambda t: f"{t[0]}{t[1]}")
        call = st.tuples(st.sampled_from(["sqrt", "abs", "square"]), inner).map(
            lambda t: f"{t[0]}({t[1]})"
        )
        return st.one_of(binary, binary, unary, call)

    return st.recursive(st.sampled_from(leaves), extend, max_leaves=8)


LEAVES = ["a", "b", "c", "k", "m", "i", "f", "n", "0", "2", "1e308", "0.5", "3"]
INT64_SPECIAL = [0, 1, -1, 2, 3, 2**31, 2**53 + 1, -(2**53) - 1, 2**62, 2**63 - 1, -(2**63)]


def int64_arrays(seed, length, count=2):
    """int64 arrays of small and extreme values (wrapping products and sums)."""
    rng = np.random.default_rng(seed)
    made = []
    for _ in range(count):
        values = rng.integers(-1000, 1000, length)
        where = rng.random(length) < 0.3
        values[where] = rng.choice(np.array(INT64_SPECIAL, dtype=np.int64), where.sum())
        made.append(values)
    return made


# The arrays' seed, special values and length, and the scalars i, f and n.
RANDOM_INPUTS = {
    "seed": st.integers(0, 2**32 - 1),
    "palette": st.lists(st.sampled_from(SPECIAL), max_size=6),
    "length": st.sampled_from([1, 5, 2049, LENGTH]),
}
SCALARS = (
    st.integers(-(2**60), 2**60),
    st.floats(allow_nan=True, allow_infinity=True),
    st.floats(allow_nan=True, allow_infinity=True),
)


@settings(max_examples=120, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(formula=formulas(LEAVES), scalars=st.tuples(*SCALARS), **RANDOM_INPUTS)
def test_random_formulas_agree_with_the_walk(formula, seed, palette, scalars, length):
    a, b, c = arrays(seed, palette, length=length)
    k, m = int64_arrays(seed, length)
    variables = {"a": a, "b": b, "c": c, "k": k, "m": m, "i": scalars[0], "f": scalars[1]}
    variables["n"] = np.float64(scalars[2])
    assert_paths_agree(formula, variables)


@settings(max_examples=40, deadline=None)
@given(formula=formulas(["a", "b", "2", "0"]), seed=st.integers(0, 2**32 - 1))
def test_random_formulas_of_ordinary_values_are_fused(formula, seed):
    """Finite values of moderate size: no condition, the fused result is taken."""
    a, b = (np.abs(x) + 1.0 for x in arrays(seed, [], count=2))
    assert_paths_agree(formula, {"a": a, "b": b})


@pytest.mark.parametrize(
    "formula",
    ["a * 2 + b / c - 1", "sqrt(a*a + b*b)", "a * b + c * a - b", "-a", "+a", "a / 0",
     "square(a - b) / (abs(c) + 1)", "a * (1/3) - -2"],
)  # fmt: skip
def test_issue_formulas_over_ordinary_arrays(formula):
    a, b, c = arrays(7, [])
    assert_fused_once(formula, {"a": a, "b": b, "c": c})


@pytest.mark.parametrize(
    "formula, dtype",
    [("k * 3 + m", np.int64), ("-(k - m) * k", np.int64), ("square(k) + 1", np.int64),
     ("+k", np.int64), ("k / m", np.float64), ("k * 0.5 + m", np.float64), ("abs(k) - m", np.float64),
     ("sqrt(abs(k)) + k", np.float64), ("k + a", np.float64), ("(k * k) * a - m", np.float64)],
)  # fmt: skip
def test_int64_arrays_wrap_and_promote_as_numpy_does(formula, dtype):
    k, m = int64_arrays(19, LENGTH)
    m[m == 0] = 7
    a, _, _ = arrays(19, [])
    assert_fused_once(formula, {"k": k, "m": m, "a": a}, dtype)


def test_a_times_b_plus_c_is_rounded_twice():
    """No fused multiply-add: a*b+c is the product rounded, then the sum."""
    a = np.full(LENGTH, 1.0 + 2.0**-30)
    b = np.full(LENGTH, 1.0 - 2.0**-30)
    c = np.full(LENGTH, -1.0)
    value = evaluate_expression("a * b + c", {"a": a, "b": b, "c": c})
    assert value[0] == 0.0 and value.dtype == np.float64
    assert_paths_agree("a * b + c", {"a": a, "b": b, "c": c})


@pytest.mark.parametrize(
    "formula, special, warning",
    [
        ("a * b", 1e300, "overflow encountered in multiply"),
        ("a + b * 2", np.inf, None),
        ("(a - b) + (b - a)", np.inf, "invalid value encountered in subtract"),
        ("a / (b - b)", 0.0, "invalid value encountered in divide"),
        ("sqrt(-a * b)", 2.0, "invalid value encountered in sqrt"),
        ("sqrt(a * b + b)", 1e300, "overflow encountered in multiply"),
        ("a + SNAN", 1.0, "invalid value encountered in add"),
    ],
)
def test_conditions_give_the_walks_warnings_and_values(formula, special, warning):
    a, b, c = arrays(3, [])
    a[::7] = special
    b[::5] = special
    snan = np.full(LENGTH, SIGNALING_NAN)
    _, error, caught = assert_paths_agree(formula, {"a": a, "b": b, "SNAN": snan})
    assert error is None
    assert [text for _, text in caught][:1] == ([warning] if warning else [])


def test_nan_from_a_math_function_gives_the_object_array_with_none():
    a = np.linspace(-1.0, 1.0, LENGTH)
    before = fused._programs_taken()
    value, _, caught = assert_paths_agree("sqrt(a * 2)", {"a": a})
    assert fused._programs_taken() == before
    assert value.dtype == object and value[0] is None and value[-1] == np.sqrt(2.0)
    assert caught == [(RuntimeWarning, "invalid value encountered in sqrt")]


def test_warnings_raised_as_errors_stop_where_the_walk_stops():
    a = np.full(LENGTH, 1e300)
    variables = {"a": a}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for on in (True, False):
            fused._set_enabled(on)
            with pytest.raises(RuntimeWarning, match="overflow encountered in multiply"):
                evaluate_expression("a * a + missing", variables)


@pytest.mark.parametrize(
    "formula, error",
    [
        ("a + b + missing", (KeyError, "\"'Variable not found: 'missing'\"")),
        ("a * 1e300 * 1e300 + missing", (KeyError, "\"'Variable not found: 'missing'\"")),
        ("a + short", (ValueError, "operands could not be broadcast together with shapes "
                                   "(70000,) (3,) ")),
        ("nosuch(a) + b", (KeyError, "\"Function not found: 'nosuch'\"")),
        ("sqrt(a, b)", None),
        ("a + 10**400", None),
    ],
)  # fmt: skip
def test_errors_are_the_walks(formula, error):
    a, b, _ = arrays(5, [])
    variables = {"a": a, "b": b, "short": np.ones(3)}
    _, got, _ = assert_paths_agree(formula, variables)
    if error is not None:
        assert got == error


@pytest.mark.parametrize("state", [{"over": "ignore"}, {"under": "warn"}, {"all": "raise"}])
def test_numpy_error_state_other_than_the_default_is_honoured(state):
    a = np.full(LENGTH, 1e300)
    a[:3] = [1e-200, 0.0, 1.0]
    with np.errstate(**state):
        assert_paths_agree("a * a - 1", {"a": a})


def test_default_error_state_set_again_is_still_fused_alike():
    a, b, _ = arrays(11, [np.inf])
    with np.errstate(all="ignore"):
        with np.errstate(divide="warn", over="warn", under="ignore", invalid="warn"):
            assert_paths_agree("a - b * 2", {"a": a, "b": b})


def test_replaced_numpy_function_is_called(monkeypatch):
    calls = []
    original = np.sqrt

    def counted(value):
        calls.append(len(value))
        return original(value)

    monkeypatch.setattr(np, "sqrt", counted)
    a, b, _ = arrays(2, [])
    assert_paths_agree("sqrt(a*a + b*b)", {"a": a, "b": b})
    assert calls == [LENGTH, LENGTH]


def test_replaced_table_entry_is_called(monkeypatch):
    table = get_functions()
    calls = []
    monkeypatch.setitem(table, "sqrt", lambda value: calls.append(value.dtype) or value * 3)
    a, b, _ = arrays(2, [])
    value, _, _ = assert_paths_agree("sqrt(a*b) + b", {"a": a, "b": b})
    assert calls == [np.float64, np.float64]
    np.testing.assert_array_equal(value, a * b * 3 + b)


def test_table_entry_of_another_math_function_computes_that_function(monkeypatch):
    table = get_functions()
    monkeypatch.setitem(table, "sqrt", table["square"])
    a, _, _ = arrays(4, [])
    value, _, _ = assert_paths_agree("sqrt(a) + 0", {"a": a})
    np.testing.assert_array_equal(value, a * a)


class CountingMapping(dict):
    reads: list

    def __getitem__(self, key):
        self.reads.append(key)
        return super().__getitem__(key)


def test_a_mapping_of_variables_is_read_in_the_walks_order():
    a, b, c = arrays(6, [])
    variables = CountingMapping(a=a, b=b, c=c)
    variables.reads = []
    assert_paths_agree("a * b + c * a - b", variables)
    assert variables.reads == ["a", "b", "c", "a", "b"] * 2


@pytest.mark.parametrize("length", [0, 1, 10, 255, 257, 2047, 2049, 16_385, 65535, 65537, 131_073, 262_145])
def test_lengths_around_blocks_and_threads(length):
    a, b, c = arrays(8, [np.nan, 0.0, np.inf], length=length)
    assert_paths_agree("a * 2 + b / c - 1", {"a": a, "b": b, "c": c})


@pytest.mark.parametrize(
    "make",
    [
        lambda a: a.astype(np.float32),
        lambda a: a.astype(np.int64),
        lambda a: a[::2].repeat(2),
        lambda a: np.concatenate([a, a])[::2],
        lambda a: a.reshape(2, -1),
        lambda a: a.astype(">f8"),
        lambda a: np.ma.masked_array(a),
        lambda a: a.tolist()[:5],
    ],
    ids=["float32", "int64", "copy", "strided", "2d", "swapped", "masked", "list"],
)
def test_other_operands_go_node_by_node(make):
    a, b, _ = arrays(9, [np.nan, 1e300])
    with np.errstate(all="ignore"):
        x = make(a)
    assert_paths_agree("x * 2 + b * b", {"x": x, "b": b})


@pytest.mark.parametrize(
    "scalar",
    [2**53, 2**53 + 1, -(2**63), 2**70, True, np.float32(0.1), np.int64(3), None, "2", 0.1],
)
def test_scalars_of_every_kind(scalar):
    a, _, _ = arrays(10, [np.nan, 0.0, 1e300])
    for formula in ["a * s + 1", "s - a", "a / s", "(s * 3 - s) * a", "-s * a", "a / (s / 2)"]:
        assert_paths_agree(formula, {"a": a, "s": scalar})


@pytest.mark.parametrize("formula", ["a * 2 + b", "sqrt(a * a + abs(b))", "-(a - b)", "a + (b - 1) * 2"])
def test_fused_again_after_numbers_and_short_arrays(formula):
    a, b, _ = arrays(17, [])
    for other in [{"a": 1.5, "b": 2}, {"a": a[:10], "b": b[:10]}, {"a": 2.0, "b": b}]:
        for _ in range(2):
            assert_paths_agree(formula, other)
    before = fused._programs_taken()
    for _ in range(2):
        assert_paths_agree(formula, {"a": a, "b": b})
    # the first time the root goes node by node (its operands are fused)
    assert fused._programs_taken() - before >= 2
    before = fused._programs_taken()
    assert_paths_agree(formula, {"a": a, "b": b})
    assert fused._programs_taken() == before + 1


def test_a_large_formula_is_fused_in_parts():
    a, b, _ = arrays(12, [np.nan, np.inf, 0.0])
    formula = " + ".join(f"a * {k} - b / {k + 1}" for k in range(40))
    before = fused._programs_taken()
    assert_paths_agree(formula, {"a": a, "b": b})
    assert fused._programs_taken() > before
    assert_paths_agree(f"sqrt(abs({formula}))", {"a": a, "b": b})


def test_the_recursion_limit_is_met_where_the_walk_meets_it():
    a, _, _ = arrays(18, [])
    depth = len(inspect.stack())
    # Four levels a step, more levels than the frames below this test, so that the
    # lowest limits refuse the formula whether or not the interpreter counts those
    # frames against the same limit as the formula's levels (3.11 does, later
    # versions do not).
    steps = depth // 4 + 4
    formula = "a"
    for k in range(steps):
        formula = f"-(sqrt(abs({formula})) * {k + 2})"
    variables = {"a": a}
    limit = sys.getrecursionlimit()
    outcomes = {True: [], False: []}
    for extra in range(1, 4 * steps + 40):
        for on in (True, False):
            fused._set_enabled(on)
            try:
                sys.setrecursionlimit(depth + extra)
            except RecursionError:
                continue  # below the depth of this frame
            try:
                value, error = evaluate_expression(formula, variables), None
            except RecursionError as exc:
                value, error = None, exc
            finally:
                sys.setrecursionlimit(limit)
            outcomes[on].append((None if error else value.tobytes(), str(error)))
    fused._set_enabled(True)
    # Where the walk's own depth guard refuses, so does the fused path, and
    # where the walk gives a value, the fused path gives the same.  Just above
    # the guard's limit the walk may still meet the limit inside the Python
    # code of NumPy's functions, which the program does not call (and may
    # itself refuse there or not).
    guarded = "maximum recursion depth exceeded while evaluating a formula"
    for (value, error), (want_value, want_error) in zip(outcomes[True], outcomes[False]):
        if want_value is not None or want_error == guarded:
            assert (value, error) == (want_value, want_error)
        else:
            assert value in (None, outcomes[True][-1][0])
    refused = [value is None for value, _ in outcomes[True]]
    assert refused[0] and not refused[-1]


def test_fused_inside_other_nodes():
    a, b, _ = arrays(13, [np.nan])
    variables = {"a": a, "b": b, "t": True}
    for formula in ["(a * 2 + b) if t else 0", "(a + b) > 0", "sum(a * b)", "[1, 2]"]:
        assert_paths_agree(formula, variables)


def test_solve_gives_the_same_values():
    a, b, c = arrays(14, [0.0])

    def solve(formula, variables):
        return Expression().solve(formula, variables)

    assert_paths_agree("a * 2 + b / c - 1", {"a": a, "b": b, "c": c}, evaluate=solve)


def test_threads_evaluating_at_once_get_their_own_results():
    a, b, _ = arrays(15, [], length=300_000)
    want = outcome("a * b + a", {"a": a, "b": b}, False)[0]
    results = []

    def evaluate(k):
        for _ in range(5):
            results.append(np.array_equal(evaluate_expression("a * b + a", {"a": a, "b": b}), want))

    threads = [threading.Thread(target=evaluate, args=(k,)) for k in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [True] * 20


def test_many_jobs_in_quick_succession_from_two_threads_get_their_own_results():
    """The pool's workers go from one job to the next while they look for it,
    with callers asking for two to eight threads at a time."""
    cases = []
    for length in [131_073, 300_001, 1_000_003]:
        a, b, _ = arrays(17, [], length=length)
        cases.append(({"a": a, "b": b}, outcome("a * b - a", {"a": a, "b": b}, False)[0]))
    failures = []

    def evaluate(first):
        for i in range(60):
            variables, want = cases[(first + i) % len(cases)]
            got = evaluate_expression("a * b - a", variables)
            if not np.array_equal(got, want):
                failures.append((first, i))

    threads = [threading.Thread(target=evaluate, args=(k,)) for k in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_forked_child_evaluates_with_its_own_threads():
    a, b, _ = arrays(16, [], length=300_000)
    want = a * b - b
    evaluate_expression("a * b - b", {"a": a, "b": b})  # the parent's threads exist
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads
        pid = os.fork()
    if pid == 0:
        ok = np.array_equal(evaluate_expression("a * b - b", {"a": a, "b": b}), want)
        os._exit(0 if ok else 1)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0


# Ctrl-C during one long program on one core: answered within moments of the process's
# processor time, which a busy machine does not stretch (the engine aims at 0.1 s), where
# the program alone takes seconds.  A handler that does not raise lets the program go on, its values unchanged.
INTERRUPTED_PROGRAM_CHILD = """
import os, signal, threading, time
import numpy as np
from tamblix._native import fused
from tamblix.sdk.engines.expression.interpreter import evaluate_expression

os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})  # the calling thread runs it all
formula = "x"
for _ in range(31):
    formula = f"exp(log({formula}))"  # one program of 63 nodes
x = np.random.default_rng(0).uniform(1.0, 2.0, 1_000_000)
taken = fused._programs_taken()
seconds = []
for _ in range(2):
    start = time.process_time()
    evaluate_expression(formula, {"x": x})
    seconds.append(time.process_time() - start)
assert fused._programs_taken() == taken + 2
# Some 4 seconds of work, whatever the machine.
x = np.random.default_rng(0).uniform(1.0, 2.0, min(int(4.0 * x.size / min(seconds)), 30_000_000))
sent = []

def interrupt():
    sent.append(time.process_time())
    os.kill(os.getpid(), signal.SIGINT)

threading.Timer(0.2, interrupt).start()
try:
    evaluate_expression(formula, {"x": x})
    print("finished", flush=True)
except KeyboardInterrupt:
    print(f"interrupted {time.process_time() - sent[0]:.3f}", flush=True)

ticks = []
signal.signal(signal.SIGALRM, lambda *_: ticks.append(1))
signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
got = evaluate_expression(formula, {"x": x[:2_000_000]})
signal.setitimer(signal.ITIMER_REAL, 0)
fused._set_enabled(False)
want = evaluate_expression(formula, {"x": x[:2_000_000]})
print("same" if ticks and got.tobytes() == want.tobytes() else "different", flush=True)
"""


def test_ctrl_c_stops_a_long_program_on_one_core_soon():
    output = output_of(ANSWERS_SIGINT + INTERRUPTED_PROGRAM_CHILD)
    lines = output.split()
    assert lines[0] == "interrupted" and lines[2] == "same", output
    assert float(lines[1]) < 1.0 * SLOWER, output


# ---- Comparisons, logic and booleans ----

COMPARISONS = ["==", "!=", "<", "<=", ">", ">="]
BOOLEAN_LEAVES = ["p", "q", "t", "True", "False"]


def boolean_formulas():
    """Comparisons of arithmetic formulas, boolean leaves, and their logic;
    booleans also inside arithmetic."""
    numeric = formulas(LEAVES)
    comparison = st.tuples(numeric, st.sampled_from(COMPARISONS), numeric).map(
        lambda t: f"({t[0]} {t[1]} {t[2]})"
    )

    def extend(inner):
        logic = st.tuples(inner, st.sampled_from(["and", "or"]), inner).map(
            lambda t: f"({t[0]} {t[1]} {t[2]})"
        )
        negation = inner.map(lambda f: f"(not {f})")
        mixed = st.tuples(inner, st.sampled_from(["+", "-", "*", "/", *COMPARISONS]), numeric).map(
            lambda t: f"({t[0]} {t[1]} {t[2]})"
        )
        return st.one_of(logic, logic, negation, mixed)

    return st.recursive(st.one_of(comparison, st.sampled_from(BOOLEAN_LEAVES)), extend, max_leaves=5)


def boolean_variables(seed, palette, scalars, length):
    a, b, c = arrays(seed, palette, length=length)
    k, m = int64_arrays(seed, length)
    rng = np.random.default_rng(seed)
    variables = {"a": a, "b": b, "c": c, "k": k, "m": m, "i": scalars[0], "f": scalars[1]}
    variables["n"] = np.float64(scalars[2])
    variables["p"], variables["q"] = rng.random(length) < 0.5, rng.random(length) < 0.5
    variables["t"] = scalars[3]
    return variables


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(formula=boolean_formulas(), scalars=st.tuples(*SCALARS, st.booleans()), **RANDOM_INPUTS)
def test_random_comparisons_and_logic_agree_with_the_walk(formula, seed, palette, scalars, length):
    assert_paths_agree(formula, boolean_variables(seed, palette, scalars, length))


def comparison_operands():
    """Values where comparisons differ: NaN (quiet and signaling), infinities,
    signed zeros, int64 extremes that float64 does not hold."""
    a = np.array(SPECIAL * 4000)
    b = np.roll(a, 7)
    k = np.array(INT64_SPECIAL * 8000, dtype=np.int64)[: a.size]
    m = np.roll(k, 3)
    return {"a": a, "b": b, "k": k, "m": m, "big": float(2**53), "p": a > 0, "q": b < 1}


@pytest.mark.parametrize(
    "formula, dtype",
    [*[(f"a {op} b", np.bool_) for op in COMPARISONS],
     *[(f"k {op} m", np.bool_) for op in COMPARISONS],
     *[(f"k {op} big", np.bool_) for op in COMPARISONS],
     ("k == 9007199254740992", np.bool_), ("a < k", np.bool_), ("2 >= a", np.bool_),
     ("a < True", np.bool_), ("(a < b) and (k != m)", np.bool_),
     ("(a < b) or (a > b) or (a == b)", np.bool_), ("not (a != b)", np.bool_),
     ("p and not q", np.bool_), ("p or True", np.bool_), ("False and p", np.bool_),
     ("p * k - m", np.int64), ("k + (a < b)", np.int64), ("p - 1", np.int64),
     ("k + True", np.int64), ("p >= a", np.bool_), ("k != p", np.bool_),
     ("(a < b) < k", np.bool_)],
)  # fmt: skip
def test_comparisons_and_logic_are_fused_as_the_walk_computes_them(formula, dtype):
    assert_fused_once(formula, comparison_operands(), dtype)


@pytest.mark.parametrize(
    "formula",
    ["not p", "p and q", "p or q", "not (p and q) or p", "p * 1.5", "(p or q) * 2.5", "k + p",
     "p - 1", "p >= a", "k != p", "where_np(p, a, b)", "where_np(p, q, p)", "(p or q) + a"],
)  # fmt: skip
def test_boolean_views_of_other_bytes_are_read_as_numpy_reads_them(formula, loops):
    # Any byte but 0 is true: a bool view of 2s and 255s counts as 1 wherever NumPy
    # reads it, and the logic gives booleans of 0 or 1.
    a, b, _ = arrays(23, [])
    k = np.arange(LENGTH, dtype=np.int64) - 5
    bytes_ = np.array([0, 1, 2, 255, 128], dtype=np.uint8)
    p = np.resize(bytes_, LENGTH).view(np.bool_)
    q = np.resize(np.roll(bytes_, 2), LENGTH).view(np.bool_)
    variables = {"a": a, "b": b, "k": k, "p": p, "q": q}
    before = fused._programs_taken()
    value, _, _ = assert_paths_agree(formula, variables)
    assert value.tobytes() == outcome(formula, variables, False)[0].tobytes()
    assert fused._programs_taken() == before + 1


@pytest.mark.parametrize(
    "formula, dtype",
    [("a * 2 < b - 1", np.bool_), ("a / b > 0", np.bool_), ("(a > 0) + b", np.float64),
     ("p * 0.5", np.float64), ("p / q", np.float64), ("sqrt(abs(a)) >= 1", np.bool_),
     ("(a > b) * a + (a <= b) * b", np.float64), ("square(p + a) > 2 or q", np.bool_)],
)  # fmt: skip
def test_comparisons_and_booleans_in_arithmetic_over_ordinary_arrays(formula, dtype):
    a, b, _ = arrays(22, [])
    variables = {"a": a, "b": b, "p": a > 0, "q": b > 0}
    before = fused._programs_taken()
    value, error, caught = assert_paths_agree(formula, variables)
    assert error is None and value.dtype == dtype
    assert caught == ([] if formula != "p / q" else
                      [(RuntimeWarning, "invalid value encountered in divide")])  # fmt: skip
    assert fused._programs_taken() == before + (formula != "p / q")


def test_nan_compares_false_but_for_not_equal_and_warns_nothing():
    a = np.full(LENGTH, np.nan)
    a[1::2] = SIGNALING_NAN
    for op, want in zip(COMPARISONS, [False, True, False, False, False, False]):
        value, _, caught = assert_paths_agree(f"a {op} 1.0", {"a": a})
        assert caught == [] and value.dtype == np.bool_
        assert value.all() if want else not value.any()


def test_a_condition_before_a_comparison_still_warns():
    a = np.full(LENGTH, 1e300)
    before = fused._programs_taken()
    value, _, caught = assert_paths_agree("a * a > 1 and a < b", {"a": a, "b": a + 1.0})
    assert caught == [(RuntimeWarning, "overflow encountered in multiply")]
    assert value.dtype == np.bool_ and fused._programs_taken() == before


@pytest.mark.parametrize(
    "formula",
    ["p - q", "-p", "+(a < b)", "p + q", "p * q", "p == q", "p < True", "sqrt(p)", "p and a",
     "a or p", "not a", "p and 2", "p and s", "(a < b) and 'x'", "p or short", "p and (1 < 2)",
     "not (1 < 2) or p", "t and p"],
)  # fmt: skip
def test_booleans_that_the_program_does_not_take_go_node_by_node(formula):
    a, b, _ = arrays(21, [np.nan])
    variables = {"a": a, "b": b, "p": a > 0, "q": b > 0, "s": np.array(["x"] * LENGTH),
                 "short": np.ones(3, dtype=bool), "t": 0.0}  # fmt: skip
    assert_paths_agree(formula, variables)


def test_logic_of_scalars_keeps_the_hosts_operands():
    variables = {"x": 0.0, "y": 2, "a": np.ones(3)}
    for formula in ["x or y", "x and y", "y and x", "not x", "(x < y) and y", "x or (y > 1)"]:
        value, _, _ = assert_paths_agree(formula, variables)
        assert type(value) in (float, int, bool)


CONDITIONAL_CASES = [
    # formula, variables' extra entries, the branch's result dtype
    ("(a * 2 + b / c) if t else missing * a", {"t": True}, np.float64),
    ("missing * a if t else sqrt(a * a + b * b)", {"t": False}, np.float64),
    ("(i * 3 - j) if t else missing", {"t": 1}, np.int64),
    ("missing if t else (a > b and b < 0.5)", {"t": ""}, np.bool_),
    ("(a - b) if s * 2 > 1 else missing", {"s": 0.75}, np.float64),
]


@pytest.mark.parametrize("formula,extra,dtype", CONDITIONAL_CASES)
def test_the_chosen_branch_of_a_conditional_is_fused_and_the_other_never_evaluated(
    formula, extra, dtype
):
    # `missing` is no variable: evaluating its branch would raise.
    a, b, c = arrays(21, [])
    c[::7] = 0.0
    i, j = int64_arrays(21, LENGTH)
    variables = {"a": np.abs(a) + 1.0, "b": b, "c": c, "i": i, "j": j, **extra}
    before = fused._programs_taken()
    value, error, caught = assert_paths_agree(formula, variables)
    assert fused._programs_taken() == before + 1
    assert error is None and caught == []
    assert value.dtype == dtype and value.shape == (LENGTH,)


def test_a_conditional_branch_warns_and_raises_as_the_walk_does():
    a = np.full(LENGTH, 1e300)
    a[5] = np.nan
    variables = {"a": a, "t": True, "z": np.zeros(LENGTH)}
    value, _, caught = assert_paths_agree("(a * a) if t else z * 1e308 * 1e308", variables)
    assert caught == [(RuntimeWarning, "overflow encountered in multiply")]
    assert value[0] == np.inf and np.isnan(value[5])
    # The unchosen branch would overflow: nothing is heard of it.
    _, _, caught = assert_paths_agree("z * 1e308 * 1e308 if t else (a * a)", {**variables, "t": 0})
    assert caught == [(RuntimeWarning, "overflow encountered in multiply")]
    # An array as the condition is refused before either branch.
    _, error, caught = assert_paths_agree("(a * 2) if a > 0 else (a + 1)", variables)
    assert error == (
        ValueError,
        "The truth value of an array with more than one element is ambiguous. "
        "Use a.any() or a.all()",
    )
    assert caught == []


def test_large_results_made_one_after_another_keep_their_own_values():
    # Results of 4 MiB and more may reuse the memory of the last one freed.
    length = 600_000
    a = np.arange(length, dtype=np.float64)
    variables = {"a": a}
    first = evaluate_expression("a * 2 + 1", variables)
    view = evaluate_expression("a * 3 - 1", variables)[::2]  # its array lives on in the view
    evaluate_expression("a * 4 + 0.5", variables)  # dropped at once
    again = evaluate_expression("a * 5 - 2", variables)  # may take the dropped one's memory
    other = evaluate_expression("a * 6 > 5", variables)  # another size: the kept block is let go
    np.testing.assert_array_equal(first, a * 2 + 1)
    np.testing.assert_array_equal(view, (a * 3 - 1)[::2])
    np.testing.assert_array_equal(again, a * 5 - 2)
    np.testing.assert_array_equal(other, a * 6 > 5)
    assert again.flags.owndata and again.base is None and again.dtype == np.float64
    again.resize(length + 10, refcheck=False)  # released and grown through NumPy as any array
    np.testing.assert_array_equal(again[:length], a * 5 - 2)
    del first, again
    for _ in range(3):
        np.testing.assert_array_equal(evaluate_expression("a * 2 + 1", variables), a * 2 + 1)


# ---- The math family's element-wise functions inside fused formulas ----

MATH_CALLS = (
    [f"{name}({{}})" for name in ["exp", "log", "log2", "log10", "cbrt", "sign", "rint"]]
    + [f"{name}({{}}, {p})" for name in ["round", "floor", "ceil", "fix"] for p in [0, 1, 2, -1, -3, 15, 22]]
    + ["round({}, 23)", "floor({}, -23)", "round({}, 400)", "fix({}, -400)", "round({})", "floor({})"]
    + ["clip({}, 0, 1)", "clip({}, -0.0)", "clip({}, -1e300, 2)", "clip({}, 3, 1)", "clip({}, 0.5)"]
    + [f"power({{}}, {n})" for n in [0, 1, 2, 3, -1, -2]]
)  # fmt: skip


def formulas_with_math_calls(leaves):
    def extend(inner):
        binary = st.tuples(inner, st.sampled_from(["+", "-", "*", "/"]), inner).map(
            lambda t: f"({t[0]} {t[1]} {t[2]})"
        )
        call = st.tuples(st.sampled_from(MATH_CALLS + ["sqrt({})", "abs({})", "square({})"]), inner)
        return st.one_of(binary, call.map(lambda t: t[0].format(t[1])))

    return st.recursive(st.sampled_from(leaves), extend, max_leaves=6)


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(
    formula=formulas_with_math_calls(LEAVES + ["h", "j"]), scalars=st.tuples(*SCALARS), baseline=st.booleans(),
    **RANDOM_INPUTS,
)
def test_random_formulas_with_math_functions_agree_with_the_walk(formula, seed, palette, scalars, length, baseline):
    fused._use_baseline_loops(baseline)
    a, b, c = arrays(seed, palette, length=length)
    k, m = int64_arrays(seed, length)
    variables = {"a": a, "b": b, "c": c, "k": k, "m": m, "i": scalars[0], "f": scalars[1]}
    variables["n"] = np.float64(scalars[2])
    with np.errstate(all="ignore"):
        variables["h"] = a.astype(np.float32)  # narrow types go node by node
    variables["j"] = (k % 100).astype(np.int8)
    assert_paths_agree(formula, variables)


MIXED_MATH_FORMULAS = ["round(a * 2, 2) + b", "exp(a) * b - log(c + 1)", "clip(a * b, 0, 1) + floor(c, 1)"]


@pytest.mark.parametrize(
    "formula",
    MIXED_MATH_FORMULAS
    + [call.format("a * 2") + " - b" for call in MATH_CALLS if "400" not in call and "23" not in call],
)
def test_math_functions_over_ordinary_arrays_are_fused(formula):
    a, b, c = (np.abs(x) + 0.5 for x in arrays(23, []))
    assert_fused_once(formula, {"a": a, "b": b, "c": c})


@pytest.mark.parametrize(
    "formula, special, warning",
    [
        ("exp(a) + b", 1000.0, "overflow encountered in exp"),
        ("log(a) + b", 0.0, "divide by zero encountered in log"),
        ("log10(a - 1)", 0.5, "invalid value encountered in log10"),
        ("round(a, 2) + b", 1e307, "overflow encountered in multiply"),
        ("floor(a, 3) + b", 1e307, "overflow encountered in multiply"),
        ("clip(a * b, 0, 1)", np.inf, None),
        ("power(a, -1) + b", 0.0, "divide by zero encountered in power"),
        ("sign(a - b)", np.nan, None),
        ("round(a, 2) + b", -0.0, None),
    ],
)
def test_invalid_entries_and_conditions_of_math_functions_are_the_walks(formula, special, warning):
    a, b, _ = (np.abs(x) + 0.5 for x in arrays(29, []))
    a[::11] = special
    _, error, caught = assert_paths_agree(formula, {"a": a, "b": b})
    assert error is None
    assert [text for _, text in caught][:1] == ([warning] if warning else [])


# Values where rounding to an integer goes wrong when done with tricks: halves,
# the largest doubles below 2**52 and 2**53 with a fraction, integers beyond
# them, the smallest and largest magnitudes, and zeros of both signs.
ROUNDING_SPECIAL = [
    0.0, 0.5, 1.5, 2.5, -2.5, 0.49999999999999994, 0.5000000000000001, 1.0, 0.1, 0.9999999999999999,
    4503599627370495.5, 4503599627370496.0, 4503599627370497.0, 9007199254740991.0, 9007199254740994.0,
    2251799813685247.75, 5e-324, 2.2250738585072014e-308, 1e-300, 1e300, 1.7976931348623157e308, np.inf,
    123.456,
]  # fmt: skip
# An odd count of values, so that repeated, each one takes every lane of a vector.
ROUNDING_VALUES = np.array(ROUNDING_SPECIAL + [-x for x in ROUNDING_SPECIAL] + [3.0])


@pytest.mark.parametrize("length", [ROUNDING_VALUES.size, 70_001])
@pytest.mark.parametrize(
    "call",
    ["floor({})", "ceil({})", "fix({})", "round({})", "rint({})", "floor({}, 1)", "ceil({}, -1)", "fix({}, 2)",
     "round({}, 2)", "round({}, -1)", "floor({}, -2)", "ceil({}, 3)", "fix({}, -1)"],
)
def test_rounding_of_special_values_is_numpys_to_the_bit(loops, call, length):
    values = ROUNDING_VALUES
    if "," in call:  # the scaling of the largest overflows: node by node
        values = values[np.abs(values) != 1.7976931348623157e308]
    a = np.resize(values, length)
    assert_fused_once(call.format("a"), {"a": a}, None)


@pytest.mark.parametrize(
    "low, high", [(0, 1), (-0.0, 0.0), (0.0, -0.0), (-0.0, -0.0), (1, 0), (-np.inf, np.inf), (5e-324, 1e308)]
)
def test_clip_chooses_among_zeros_and_inverted_bounds_as_numpy(loops, low, high):
    """Zeros of either sign, bounds the wrong way round (the upper wins) and
    bounds beyond every value: NumPy's clip's bits."""
    values = np.array([0.0, -0.0, 5e-324, -5e-324, 0.5, -0.5, 1.0, -1.0, 2.0, 1e308, -1e308, 0.1, 7.0])
    a = np.resize(values, 70_003)
    assert_fused_once("clip(a, lo, hi)", {"a": a, "lo": low, "hi": high})


@pytest.mark.parametrize("formula", ["clip(a * b, lo, 1)", "clip(a * b, 0, lo)", "clip(a * b, lo)", "clip(a * b, -lo, lo)"])
@pytest.mark.parametrize("bound", [np.nan, np.inf, -np.inf])
def test_clip_bounds_that_are_not_finite_give_the_walks_entries(formula, bound):
    a, b, _ = (np.abs(x) + 0.5 for x in arrays(37, []))
    before = fused._programs_taken()
    value, error, caught = assert_paths_agree(formula, {"a": a, "b": b, "lo": bound})
    assert error is None and caught == []
    # A NaN bound makes NaN of every value, which the math family turns into none.
    assert fused._programs_taken() == before + (bound == bound)
    assert (value.dtype == object) == (bound != bound)


BLOCK_EDGES = [0, 1, 255, 257, 2047, 2049, 16_385, 65537, 262_145]


@pytest.mark.parametrize("length", BLOCK_EDGES)
def test_math_functions_at_lengths_around_blocks_and_threads(loops, length):
    a, b, c = arrays(31, [np.nan, -0.0, np.inf, -np.inf, 1e308], length=length)
    for formula in MIXED_MATH_FORMULAS:
        assert_paths_agree(formula, {"a": a, "b": b, "c": c})


@pytest.mark.parametrize("length", BLOCK_EDGES[2:])
@pytest.mark.parametrize("where", [0, -1], ids=["first element", "last element"])
def test_one_invalid_entry_at_either_end_is_found(where, length):
    """One value that is not finite, or out of a function's domain, at the
    first or last element alone: the walk's entries and warnings."""
    a, b, c = (np.abs(x) + 0.5 for x in arrays(41, [], length=length))
    for formula, array, special in [
        ("round(a * 2, 2) + sqrt(b)", b, -1.0),
        ("exp(a) * b - log(c + 1)", c, -2.0),
        ("exp(a) * b - log(c + 1)", c, -1.0),  # divide by zero alone
        ("clip(a * b, 0, 1) + floor(c, 1)", a, np.inf),
        ("a * b + c * a - b", c, np.nan),
    ]:
        saved = array[where]
        array[where] = special
        try:
            assert_paths_agree(formula, {"a": a, "b": b, "c": c})
        finally:
            array[where] = saved


@pytest.mark.parametrize("cores", [1, 2, None], ids=["one core", "two cores", "all cores"])
def test_large_results_over_each_threads_region(cores):
    # Over 9 million elements each thread's region starts at a huge page of the
    # result; results of 32 MiB and more that four threads or more make are
    # written past the caches.
    length = 9_000_001
    rng = np.random.default_rng(37)
    a, b, c = (rng.random(length) + 0.5 for _ in range(3))
    k, m = int64_arrays(37, length)
    variables = {"a": a, "b": b, "c": c, "k": k, "m": m}
    allowed = os.sched_getaffinity(0)
    if cores:
        os.sched_setaffinity(0, sorted(allowed)[:cores])
    try:
        assert_fused_once("exp(a) * b - log(c + 1)", variables)
        assert_fused_once("clip(a * b, 0, 1) + floor(c, 1)", variables)
        assert_fused_once("k * 3 - m", variables, np.int64)
        assert_fused_once("a * b > c", variables, np.bool_)
        assert_fused_once("where_np(a > c, a * 2, k)", variables)
    finally:
        os.sched_setaffinity(0, allowed)


@pytest.mark.parametrize(
    "name, formula",
    [("exp", "exp(a) + 1"), ("round", "round(a, 2) + 1"), ("multiply", "floor(a, 2) + 1"),
     ("floor", "floor(a) + 1"), ("clip", "clip(a, 0, 1) + 1"), ("power", "power(a, 2) + 1"),
     ("isnan", "log(a) + 1")],
)  # fmt: skip
def test_a_replaced_numpy_function_of_a_math_body_is_called(monkeypatch, name, formula):
    calls = []
    original = getattr(np, name)

    def counted(*args, **kwargs):
        calls.append(name)
        return original(*args, **kwargs)

    monkeypatch.setattr(np, name, counted)
    a = np.abs(arrays(33, [])[0]) + 0.5
    before = fused._programs_taken()
    assert_paths_agree(formula, {"a": a})
    assert calls and fused._programs_taken() == before


@pytest.mark.parametrize(
    "formula",
    ["round(a, p) + 1", "round(a, 2.0) + 1", "clip(a, lo) + 1", "clip(a, 0, 1, 2) + 1", "power(a, 0.5) + 1",
     "exp(a, 1) + 1", "round(k, 2) + 1", "exp(k) + 1", "floor(a, p) + 1", "clip(a) + 1"],
)  # fmt: skip
def test_math_calls_the_program_does_not_take_go_node_by_node(formula):
    a, _, _ = arrays(35, [np.nan])
    k, _ = int64_arrays(35, LENGTH)
    variables = {"a": a, "k": k, "p": np.ones(LENGTH), "lo": np.zeros(LENGTH)}
    before = fused._programs_taken()
    assert_paths_agree(formula, variables)
    assert fused._programs_taken() == before


# ---- where_np inside fused formulas ----

NARROW_AND_STRIDED = ["h", "j", "s"]  # float32, int8 and a strided float64 view: node by node


def choice_variables(seed, palette, scalars, length):
    """boolean_variables with narrow and strided arrays beside them."""
    variables = boolean_variables(seed, palette, scalars, length)
    a, k = variables["a"], variables["k"]
    with np.errstate(all="ignore"):
        variables["h"] = a.astype(np.float32)
    variables["j"] = (k % 100).astype(np.int8)
    variables["s"] = np.repeat(a, 2)[::2]
    return variables


def choice_formulas():
    """where_np over conditions (comparisons, booleans, numbers and arrays of
    any type) and values of every kind, nested and inside arithmetic, logic
    and the math family's calls."""
    numeric = formulas(LEAVES + NARROW_AND_STRIDED)
    comparison = st.tuples(numeric, st.sampled_from(COMPARISONS), numeric).map(lambda t: f"({t[0]} {t[1]} {t[2]})")
    condition = st.one_of(comparison, numeric, st.sampled_from(BOOLEAN_LEAVES))

    def extend(inner):
        choice = st.tuples(st.one_of(condition, inner), inner, inner).map(lambda t: f"where_np({t[0]}, {t[1]}, {t[2]})")
        around = st.tuples(inner, st.sampled_from(["+", "-", "*", "/", "and", "or", *COMPARISONS]), inner).map(
            lambda t: f"({t[0]} {t[1]} {t[2]})"
        )
        call = st.tuples(st.sampled_from(["sqrt", "abs", "exp", "not "]), inner).map(lambda t: f"{t[0]}({t[1]})")
        return st.one_of(choice, choice, around, call)

    leaves = st.one_of(st.sampled_from(LEAVES + NARROW_AND_STRIDED + BOOLEAN_LEAVES), comparison)
    return st.recursive(leaves, extend, max_leaves=8).filter(lambda f: "where_np" in f)


@settings(max_examples=250, deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much])
@given(
    formula=choice_formulas(), scalars=st.tuples(*SCALARS, st.booleans()), baseline=st.booleans(),
    seed=st.integers(0, 2**32 - 1), palette=st.lists(st.sampled_from(SPECIAL), max_size=6),
    length=st.sampled_from([0, 1, 5, 257, 2049, LENGTH]),
)  # fmt: skip
def test_random_formulas_with_where_np_agree_with_the_walk(formula, seed, palette, scalars, length, baseline):
    fused._use_baseline_loops(baseline)
    assert_paths_agree(formula, choice_variables(seed, palette, scalars, length))


def where_operand(kind, rng, length):
    """An argument of where_np: an array of a fused type (with NaN, zeros of
    both signs, infinities and int64 extremes), one of another type or a
    strided view, or a number."""
    floats = rng.choice(np.array(SPECIAL), length)
    integers = rng.choice(np.array(INT64_SPECIAL + [0, 0, 5], dtype=np.int64), length)
    with np.errstate(all="ignore"):
        narrow = floats.astype(np.float32)
    return {
        "float64": floats,
        "int64": integers,
        "bool": rng.random(length) < 0.5,
        "float32": narrow,
        "int8": (integers % 7).astype(np.int8),
        "uint64": integers.view(np.uint64),
        "strided": np.repeat(floats, 2)[::2],
        "host float": float(rng.choice(np.array(SPECIAL))),
        "host int": int(rng.integers(-(2**53), 2**53)),
        "big int": int(rng.choice([2**53 + 1, -(2**63), 2**63 - 1])),  # beyond a float64's integers
        "host bool": bool(rng.random() < 0.5),
        "zero": 0,
    }[kind]


FUSED_KINDS = {"float64", "int64", "bool", "host float", "host int", "host bool", "zero"}
WHERE_KINDS = sorted(FUSED_KINDS | {"float32", "int8", "uint64", "strided", "big int"})


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(
    kinds=st.tuples(*[st.sampled_from(WHERE_KINDS)] * 3), seed=st.integers(0, 2**32 - 1),
    length=st.sampled_from([0, 1, 3, 256, 70_001]),
)  # fmt: skip
def test_where_np_gives_numpys_where_of_its_arguments_as_arrays(kinds, seed, length):
    """The value and element type of NumPy's where over the arguments made
    arrays (a number a one-element array), bit for bit; fused when every
    argument is of a type the program takes and one is an array."""
    rng = np.random.default_rng(seed)
    condition, x, y = (where_operand(kind, rng, length) for kind in kinds)
    want = np.where(*(v if isinstance(v, np.ndarray) else np.array([v]) for v in (condition, x, y)))
    variables = {"c": condition, "x": x, "y": y}
    # Once more first: after numbers alone the formula goes node by node once.
    evaluate_expression("where_np(c, x, y)", variables)
    before = fused._programs_taken()
    value, error, caught = assert_paths_agree("where_np(c, x, y)", variables)
    assert error is None and caught == []
    assert value.dtype == want.dtype and value.shape == want.shape
    assert value.tobytes() == want.tobytes()
    # A view of one element or none is contiguous too.
    types = set(kinds) - ({"strided"} if length <= 1 else set())
    fusable = types <= FUSED_KINDS and not set(kinds) <= {"host float", "host int", "host bool", "zero", "big int"}
    assert fused._programs_taken() == before + fusable


@pytest.mark.parametrize(
    "formula, dtype",
    [("where_np(n > 0, a * 2, 0)", np.float64), ("where_np(a > b, a, b) - c", np.float64),
     ("where_np(k > m, k, m)", np.int64), ("where_np(k, k * 3, m - 1)", np.int64),
     ("where_np(p, q, False)", np.bool_), ("where_np(p, k, True)", np.int64),
     ("where_np(p, k, 0.5)", np.float64), ("where_np(a, 1, 2)", np.int64),
     ("where_np(k, a, p)", np.float64), ("where_np(p, 1.5, 2)", np.float64),
     ("where_np(True, a, k)", np.float64), ("where_np(0.0, a, 1)", np.float64),
     ("where_np(nan, 1, k)", np.int64), ("where_np(p, where_np(q, a, k), -1) * 2 + b", np.float64),
     ("where_np(where_np(p, a, b) > 0, sqrt(abs(a)), round(b, 2))", np.float64),
     ("not where_np(p, q, a > b)", np.bool_), ("where_np(p, a, b) > c and q", np.bool_),
     ("where_np(c != 0, b / c, 0) + a", np.float64), ("exp(where_np(p, a, 0)) + 1", np.float64)],
)  # fmt: skip
def test_where_np_over_ordinary_arrays_is_fused(formula, dtype):
    """One program, whose only memory of the elements' size is the result."""
    a, b, c, n = arrays(43, [], count=4)
    c[::7] = 0.0
    k, m = int64_arrays(43, LENGTH)
    variables = {"a": a, "b": b, "c": c, "n": n, "k": k, "m": m, "p": a > 0, "q": b > 0, "nan": np.nan}
    assert_fused_once(formula, variables, dtype)
    tracemalloc.start()
    try:
        value = evaluate_expression(formula, variables)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < value.nbytes + LENGTH // 2, (peak, value.nbytes)


@pytest.mark.parametrize(
    "formula, every_ninth_a, fused_too, warning",
    [
        # The value not chosen still warns, as NumPy computes both whole.
        ("where_np(a < 1e300, a * a, 0)", 1e300, False, "overflow encountered in multiply"),
        ("where_np(a > 0, sqrt(a), -1)", -1.0, False, "invalid value encountered in sqrt"),
        ("where_np(a > 0, log(a), 0)", 0.0, False, "divide by zero encountered in log"),
        ("where_np(p, a + SNAN, b)", 1e300, False, "invalid value encountered in add"),
        # Comparisons and the truth of a condition warn of nothing, not even a signaling NaN.
        ("where_np(SNAN > 0, a, b)", 1e300, True, None),
        ("where_np(SNAN, a, b)", 1e300, True, None),
        ("where_np(a, SNAN, b)", 1e300, True, None),
    ],
)
def test_where_np_warns_as_the_walk_does(formula, every_ninth_a, fused_too, warning):
    a, b, _ = arrays(47, [])
    a[::9] = every_ninth_a
    variables = {"a": a, "b": b, "p": b > 0, "SNAN": np.full(LENGTH, SIGNALING_NAN)}
    before = fused._programs_taken()
    _, error, caught = assert_paths_agree(formula, variables)
    assert error is None and [text for _, text in caught][:1] == ([warning] if warning else [])
    assert fused._programs_taken() == before + fused_too
    with np.errstate(all="raise"):
        assert_paths_agree(formula, variables)


@pytest.mark.parametrize(
    "bad, error",
    [({"p": np.ones(3, dtype=bool)}, (ValueError, "operands could not be broadcast together with shapes")),
     ({"k": np.ones(3, dtype=np.int64)}, (ValueError, "operands could not be broadcast together with shapes")),
     ({"b": None}, (ValueError, "operands could not be broadcast together with shapes")),
     ({"k": np.array(["x"] * LENGTH)}, (TypeError, "")), ({"p": np.ones(1, dtype=bool)}, None),
     ({"b": 2**70}, None), ({"a": np.ones((2, LENGTH // 2))}, (ValueError, "operands could not be broadcast"))],
)  # fmt: skip
def test_where_np_of_other_operands_gives_the_walks_value_or_error(bad, error):
    """The formula that a program takes over ordinary arrays; with an argument
    of another length, kind or type, the walk's own error or value."""
    formula = "where_np(p, a, b) + k"
    a, b, _ = arrays(53, [])
    k, _ = int64_arrays(53, LENGTH)
    variables = {"a": a, "b": b, "k": k, "p": a > b}
    assert_fused_once(formula, variables)
    before = fused._programs_taken()
    _, got, _ = assert_paths_agree(formula, {**variables, **bad})
    assert fused._programs_taken() == before
    if error is None:
        assert got is None
    else:
        assert issubclass(got[0], error[0]) and got[1].startswith(error[1])


def test_where_np_with_other_than_three_arguments_is_the_hosts_type_error():
    a, _, _ = arrays(59, [])
    variables = {"a": a, "p": a > 0}
    assert_fused_once("where_np(p, a, 1)", variables)
    for formula, message in [
        ("where_np(p, a)", "func_where_np() missing 1 required positional argument: 'y'"),
        ("where_np(p, a, 1, 2)", "func_where_np() takes 3 positional arguments but 4 were given"),
        ("where_np()", "func_where_np() missing 3 required positional arguments: 'condition', 'x', and 'y'"),
    ]:
        _, error, _ = assert_paths_agree(formula, variables)
        assert error[0] is TypeError and "func_where_np()" in error[1]
        assert error[1] == message


def test_replaced_numpy_where_is_called(monkeypatch):
    a, b, _ = arrays(61, [])
    variables = {"a": a, "b": b, "p": a > b}
    assert_fused_once("where_np(p, a, b * 2) + 1", variables)
    calls = []
    original = np.where

    def counted(*args):
        calls.append(len(args))
        return original(*args)

    monkeypatch.setattr(np, "where", counted)
    before = fused._programs_taken()
    value, _, _ = outcome("where_np(p, a, b * 2) + 1", variables, True)
    assert calls == [3] and fused._programs_taken() == before
    np.testing.assert_array_equal(value, original(a > b, a, b * 2) + 1)


@pytest.mark.parametrize(
    "name, entry, formula",
    [("where_np", "clip", "where_np(a, 0, 1) + b"), ("clip", "where_np", "clip(a, 0, b) + b"),
     ("clip", "where_np", "clip(p, a, 1) + b"), ("clip", "sqrt", "clip(a, 0, 1) + b"),
     ("round", "sqrt", "round(a, 2) * b"), ("where_np", "sqrt", "where_np(p, a, b) + b")],
)  # fmt: skip
def test_table_entry_of_another_fused_function_is_called_as_the_walk_calls_it(monkeypatch, name, entry, formula):
    """A call whose table entry is another fused function that takes its
    arguments otherwise (or not as many) goes node by node: that function's
    value or error; a where_np beside it is still fused."""
    table = get_functions()
    monkeypatch.setitem(table, name, table[entry])
    a, b, _ = (np.abs(x) + 0.5 for x in arrays(67, []))
    variables = {"a": a, "b": b, "p": a > 1}
    before = fused._programs_taken()
    assert_paths_agree(f"[where_np(p, a, b), {formula}]", variables)
    assert fused._programs_taken() == before + (name != "where_np")


@pytest.mark.parametrize("length", BLOCK_EDGES)
def test_where_np_at_lengths_around_blocks_and_threads(loops, length):
    a, b, c = arrays(71, [np.nan, -0.0, 0.0, np.inf, -np.inf], length=length)
    k, m = int64_arrays(71, length)
    variables = {"a": a, "b": b, "c": c, "k": k, "m": m, "p": a > b, "q": c < 0}
    for formula in ["where_np(a > 0, a * 2, 0)", "where_np(p, k, m) - k", "where_np(q, p, True)",
                    "where_np(c, k, b)", "where_np(True, p, k)", "where_np(False, 1.5, c)",
                    "where_np(1, 1.5, c)"]:  # fmt: skip
        before = fused._programs_taken()
        assert_paths_agree(formula, variables)
        assert fused._programs_taken() == before + 1
