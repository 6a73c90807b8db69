"""Element-wise arithmetic and comparisons over float64 arrays: the engine's
fused path beside its node-by-node walk, NumPy by hand and numexpr.

Three arithmetic formulas, one of comparisons joined by ``and`` (a boolean
result), three that call the math family's functions and one that chooses
with ``where_np`` (over a fourth array, ``n``, of either sign), at 10, 10^3,
10^6 and 10^7 elements, through ``evaluate_expression``.  Legs:
- engine: the fused path (all cores for large arrays);
- engine, 1 core: the same with the process bound to one core;
- engine, new memory: the same while the caller keeps its last result, so that
  each result is memory the system gives and zeroes anew (not the last one
  freed, which the engine reuses);
- node by node: the engine's walk, one operator call per node (the reference
  for "no slower than before" at small sizes);
- NumPy by hand: the same operations written with NumPy (the division rule as
  one ``np.errstate`` block and a fix-up scan);
- numexpr (default threads, and one thread), when it is installed and can
  express the formula (it has no rounding at a precision, floor or clip, and its exp and log are
  its own, whose last bits differ from NumPy's).
The all-core floor is the engine's fused ``a + b`` at the same size: two
arrays read and one written, the least a formula over arrays does; each
formula's time over it is printed as "vs floor", the floor timed again in turn
with the formula's engine leg (so that the ratio holds while the load of the
machine changes).
Then the logic of two boolean arrays, ``p and q``, ``p or q`` and ``not p``, at
10^5 elements (one thread's share): the engine beside its walk and NumPy's
logical functions.
Every leg is checked equal to the engine's result (bit for bit) before timing;
figures are medians; "peak" is the largest traced allocation of one run
(tracemalloc: NumPy's arrays, numexpr's output), at the largest size.

Run: PYTHONPATH=python python bench/fused.py   (BENCH_QUICK=1: tiny sizes)
"""

import os
import tracemalloc

import numpy as np

from support.timing import QUICK, median_seconds, medians_in_turn

from tamblix._native import fused
from tamblix.sdk.engines.expression.interpreter import evaluate_expression

try:
    import numexpr
except ImportError:  # a benchmark-only dependency
    numexpr = None

SIZES = [10, 1_000, 40_000] if QUICK else [10, 1_000, 1_000_000, 10_000_000]
REPEATS = 1 if QUICK else 9


def divide(x, y):
    with np.errstate(divide="ignore"):
        q = np.true_divide(x, y)
    q[~np.isfinite(q)] = 0.0
    return q


FORMULAS = {
    "a * 2 + b / c - 1": (lambda a, b, c, n: a * 2 + divide(b, c) - 1, "a * 2 + where(c != 0, b / c, 0) - 1"),
    "sqrt(a*a + b*b)": (lambda a, b, c, n: np.sqrt(a * a + b * b), "sqrt(a*a + b*b)"),
    "a * b + c * a - b": (lambda a, b, c, n: a * b + c * a - b, "a * b + c * a - b"),
    "a * b > c and a < 1": (lambda a, b, c, n: np.logical_and(a * b > c, a < 1), "(a * b > c) & (a < 1)"),
    "round(a * 2, 2) + b": (lambda a, b, c, n: np.round(a * 2, 2) + b, None),
    "exp(a) * b - log(c + 1)": (lambda a, b, c, n: np.exp(a) * b - np.log(c + 1), None),
    "clip(a * b, 0, 1) + floor(c, 1)": (lambda a, b, c, n: np.clip(a * b, 0.0, 1.0) + np.floor(c * 10) / 10, None),
    "where_np(n > 0, a * 2, 0)": (lambda a, b, c, n: np.where(n > 0, a * 2, 0), "where(n > 0, a * 2, 0)"),
}
FLOOR = "a + b"


def peak_bytes(run):
    tracemalloc.start()
    try:
        run()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def node_by_node(run):
    def walk():
        fused._set_enabled(False)
        try:
            return run()
        finally:
            fused._set_enabled(True)

    return walk


def on_one_core(run):
    def bound():
        cores = os.sched_getaffinity(0)
        os.sched_setaffinity(0, {min(cores)})
        try:
            return run()
        finally:
            os.sched_setaffinity(0, cores)

    return bound


def keeping_last_result(run):
    kept = []

    def keeping():
        result = run()
        kept[:] = [result]
        return result

    return keeping


def with_numexpr_threads(count, run):
    def limited():
        before = numexpr.set_num_threads(count)
        try:
            return run()
        finally:
            numexpr.set_num_threads(before)

    return limited


def same_bits(x, y):
    return x.dtype == y.dtype and x.shape == y.shape and np.array_equal(x.view(np.uint8), y.view(np.uint8))


def legs_for(formula, variables, large):
    """The legs; the one-core ones only for large arrays (binding the process
    to a core costs more than the whole evaluation of a small one)."""
    by_hand, numexpr_text = FORMULAS[formula]
    engine = lambda: evaluate_expression(formula, variables)  # noqa: E731
    legs = {"engine": engine}
    if large:
        legs["engine, 1 core"] = on_one_core(engine)
        legs["engine, new memory"] = keeping_last_result(engine)
    legs["node by node"] = node_by_node(engine)
    legs["NumPy by hand"] = lambda: by_hand(**variables)
    if numexpr is not None and numexpr_text is not None:
        ne = lambda: numexpr.evaluate(numexpr_text, local_dict=variables)  # noqa: E731
        legs["numexpr"] = ne
        if large:
            legs["numexpr, 1 thread"] = with_numexpr_threads(1, ne)
    return legs


LOGIC_SIZE = 2_000 if QUICK else 100_000
LOGIC = {
    "p and q": lambda p, q: np.logical_and(p, q),
    "p or q": lambda p, q: np.logical_or(p, q),
    "not p": lambda p, q: np.logical_not(p),
}


def bench_logic():
    rng = np.random.default_rng(1)
    variables = {"p": rng.random(LOGIC_SIZE) < 0.5, "q": rng.random(LOGIC_SIZE) < 0.5}
    print(f"\nlogic of two boolean arrays of {LOGIC_SIZE} elements, median of {REPEATS * 20} runs")
    for formula, by_hand in LOGIC.items():
        engine = lambda: evaluate_expression(formula, variables)  # noqa: E731
        legs = {"engine": engine, "node by node": node_by_node(engine),
                "NumPy by hand": lambda: by_hand(**variables)}
        reference = engine()
        for name, run in legs.items():
            assert same_bits(run(), reference), (formula, name)
        times = dict(zip(legs, medians_in_turn(list(legs.values()), REPEATS * 20)))
        line = "  ".join(f"{name} {seconds * 1e6:8.2f} us" for name, seconds in times.items())
        print(f"{formula:31s} {line}")


def main():
    if numexpr is None:
        print("numexpr is missing: its legs are left out")
    rng = np.random.default_rng(0)
    for size in SIZES:
        a, b, c = (rng.random(size) + 0.5 for _ in range(3))
        c[::97] = 0.0  # the division rule's zeros
        n = rng.standard_normal(size)
        variables = {"a": a, "b": b, "c": c, "n": n}
        repeats = REPEATS if size < 10_000_000 else max(REPEATS // 2, 1)
        print(f"\n{size} elements, median of {repeats} runs")
        large = size >= SIZES[2]
        run_floor = lambda: evaluate_expression(FLOOR, variables)  # noqa: E731
        if large:
            run_floor()  # parsed and warmed up first
            print(f"{'floor: ' + FLOOR:31s} engine {median_seconds(run_floor, repeats) * 1e3:9.4f} ms")
        for formula in FORMULAS:
            legs = legs_for(formula, variables, large=large)
            reference = legs["engine"]()
            for name, run in legs.items():
                assert same_bits(run(), reference), (formula, name)
            times = {}
            if large:
                times["engine"], floor = medians_in_turn([legs["engine"], run_floor], repeats)
            times |= {name: median_seconds(run, repeats) for name, run in legs.items() if name not in times}
            line = "  ".join(f"{name} {seconds * 1e3:9.4f} ms" for name, seconds in times.items())
            print(f"{formula:31s} {line}")
            ratios = {"vs floor": times["engine"] / floor} if large else {}
            ratios |= {"vs node by node": times["node by node"] / times["engine"],
                      "vs NumPy": times["NumPy by hand"] / times["engine"]}
            if "engine, 1 core" in times:
                ratios["1 core vs NumPy"] = times["NumPy by hand"] / times["engine, 1 core"]
            if "numexpr" in times:
                ratios["vs numexpr"] = times["numexpr"] / times["engine"]
            print(" " * 32 + "  ".join(f"{k} {v:5.2f}x" for k, v in ratios.items()))
            if size == SIZES[-1]:
                peaks = {name: peak_bytes(run) / 2**20 for name, run in legs.items()}
                print(" " * 32 + "peak  " + "  ".join(f"{k} {v:7.1f} MiB" for k, v in peaks.items()))
    bench_logic()


if __name__ == "__main__":
    main()
