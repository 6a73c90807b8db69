"""Per-call cost of Expression().solve beside Python-level evaluators and plain NumPy.

Run from the repository root after tools/dev-build:

    PYTHONPATH=python python bench/solve.py

Needs `pip install simpleeval asteval` for the first comparison.  Every figure is
the median of many timed batches, in one process.  BENCH_QUICK=1: small arrays, one
short batch per figure.
"""

import math
import statistics
import time

import numpy as np

from support.timing import QUICK

from expression import Expression

ARRAY_SIZE = 1_000 if QUICK else 1_000_000


def per_call(function, calls=2000, batches=31):
    """Median over batches of the mean time of one call, in seconds."""
    if QUICK:
        calls, batches = min(calls, 10), 1
    function()  # warm caches and first-use imports
    times = []
    for _ in range(batches):
        start = time.perf_counter()
        for _ in range(calls):
            function()
        times.append((time.perf_counter() - start) / calls)
    return statistics.median(times)


def show(label, seconds, reference=None):
    ratio = f"  ({reference / seconds:5.1f}x faster)" if reference else ""
    print(f"  {label:<44} {seconds * 1e6:10.2f} us{ratio}")


def scalar_formulas():
    print("1. Small scalar formulas (per call)")
    try:
        import asteval
        import simpleeval
    except ImportError:
        print("  simpleeval / asteval not installed: pip install simpleeval asteval")
        return
    cases = [
        ("a + b * 2", {"a": 3.5, "b": 2}),
        ("x if x > 0 else -x", {"x": -4.25}),
        ("round(abs(x), 2)", {"x": -1.23456}),
    ]
    engine = Expression()
    for formula, args in cases:
        print(f"  {formula!r}")
        simple = simpleeval.SimpleEval(names=dict(args), functions={"round": round, "abs": abs})
        parsed = simple.parse(formula)
        interpreter = asteval.Interpreter()
        interpreter.symtable.update(args)
        compiled = interpreter.parse(formula)
        expected = simple.eval(formula, previously_parsed=parsed)
        try:
            assert math.isclose(engine.solve(formula, args), expected)
        except KeyError as missing:  # the function families are not all in yet
            print(f"  skipped: {missing}")
            continue
        assert math.isclose(interpreter.run(compiled), expected)

        simpleeval_time = per_call(lambda: simple.eval(formula, previously_parsed=parsed))
        asteval_time = per_call(lambda: interpreter.run(compiled))
        fastest = min(simpleeval_time, asteval_time)
        show("simpleeval (reused parse)", simpleeval_time)
        show("asteval (reused parse)", asteval_time)
        show("engine.solve", per_call(lambda: engine.solve(formula, args)), fastest)
        show("Expression().solve", per_call(lambda: Expression().solve(formula, args)), fastest)


def large_array():
    print(f"2. x * 2 + y over {ARRAY_SIZE:,} float64 (per call)")
    rng = np.random.default_rng(0)
    x, y = rng.random(ARRAY_SIZE), rng.random(ARRAY_SIZE)
    x[::1000] = np.nan
    args = {"x": x, "y": y}
    engine = Expression()

    def by_hand():
        result = np.array(x) * 2 + np.array(y)
        values = result.tolist()
        for position in np.flatnonzero(~np.isfinite(result)).tolist():
            values[position] = None
        return values

    assert engine.solve("x * 2 + y", args) == by_hand()
    hand_time = per_call(by_hand, calls=1, batches=21)
    show("NumPy by hand (copies, arithmetic, list)", hand_time)
    engine_time = per_call(lambda: engine.solve("x * 2 + y", args), calls=1, batches=21)
    show("engine.solve", engine_time)
    print(f"  ratio engine / by hand: {engine_time / hand_time:.2f}")


def cache_misses():
    print("3. 1,000 distinct formulas in rotation against one repeated formula (per call)")
    engine = Expression()
    formulas = [f"a + b * {i}" for i in range(1000)]
    args = {"a": 1, "b": 2}
    position = [0]

    def rotating():
        position[0] = (position[0] + 1) % len(formulas)
        return engine.solve(formulas[position[0]], args)

    hit_time = per_call(lambda: engine.solve("a + b * 7", args))
    miss_time = per_call(rotating)
    show("repeated formula (cache hit)", hit_time)
    show("rotating formulas (cache miss)", miss_time)
    print(f"  ratio miss / hit: {miss_time / hit_time:.2f}")


if __name__ == "__main__":
    scalar_formulas()
    large_array()
    cache_misses()
