"""Per-call cost of Expression().solve beside Python-level evaluators and plain NumPy.

Run from the repository root after tools/dev-build:

    PYTHONPATH=python python bench/solve.py

The first comparison sets small formulas' `evaluate_expression` and `solve` (the per-call
path) beside simpleeval and asteval reusing their parse.  The fourth sets `solve` of
formulas with many referenced variables beside `evaluate_expression` of the same formula
and values (the interpreter's evaluation of a parsed formula, without the boundary's
steps); the fifth tripling each other dimension
of a formula in turn (its length, its nesting, the number of distinct formulas solved in
rotation, the size of its array); the sixth the boundary's copy of a large argument
beside numpy.array of it (target: 1.05 or less); the seventh arguments in the other byte
order beside the same solve over the native array plus NumPy's conversion of it (target:
1.5 or less).  The first comparison needs simpleeval and asteval (the test extra installs them).  With
--scalar-json it prints only the first comparison's times, as JSON.  Every figure is
the median of many timed batches, in one process.  BENCH_QUICK=1: small arrays, one
short batch per figure.
"""

import json
import statistics
import sys
import time

import numpy as np

from support.timing import QUICK, medians_in_turn

from expression import Expression
from tamblix.sdk.engines.expression.interpreter import evaluate_expression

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


def sum_of(count):
    """A sum of `count` referenced variables, with its arguments."""
    names = [f"v{i}" for i in range(count)]
    return " + ".join(names), {name: float(i) for i, name in enumerate(names)}


def shown(formula):
    """The formula as the figures name it: a long sum by its first and last terms."""
    terms = formula.split(" + ")
    return formula if len(formula) <= 20 else f"{terms[0]} + ... + {terms[-1]}"


SCALAR_CASES = [
    ("x", {"x": -4.25}),
    ("a + b * 2", {"a": 3.5, "b": 2}),
    ('x in ["a", "b", "c"]', {"x": "b"}),
    ("a > 1 and b < 3 or c", {"a": 3.5, "b": 2, "c": False}),
    ("x if x > 0 else -x", {"x": -4.25}),
    ("round(abs(x), 2)", {"x": -1.23456}),
    ("upper(s)", {"s": "abc def"}),
    sum_of(12),
    sum_of(64),
]


def scalar_times():
    """{formula: {evaluator: seconds per call}}: the engine beside simpleeval and, when
    installed, asteval, each reusing its parse; None without simpleeval."""
    try:
        import simpleeval
    except ImportError:
        if QUICK:  # the test suite installs it: its check must run there
            raise
        return None
    try:
        import asteval
    except ImportError:
        if QUICK:
            raise
        asteval = None
    functions = {"round": round, "abs": abs, "upper": str.upper}
    times = {}
    engine = Expression()
    for formula, args in SCALAR_CASES:
        # The evaluator of simpleeval that reads list literals.
        simple = simpleeval.EvalWithCompoundTypes(names=dict(args), functions=functions)
        parsed = simple.parse(formula)
        expected = simple.eval(formula, previously_parsed=parsed)
        assert engine.solve(formula, args) == expected
        legs = {"simpleeval (reused parse)": lambda: simple.eval(formula, previously_parsed=parsed)}
        if asteval:
            interpreter = asteval.Interpreter()
            interpreter.symtable.update(args, **functions)
            compiled = interpreter.parse(formula)
            assert interpreter.run(compiled) == expected
            legs["asteval (reused parse)"] = lambda: interpreter.run(compiled)
        legs["evaluate_expression"] = lambda: evaluate_expression(formula, args)
        legs["engine.solve"] = lambda: engine.solve(formula, args)
        legs["Expression().solve"] = lambda: Expression().solve(formula, args)
        times[shown(formula)] = {label: per_call(leg) for label, leg in legs.items()}
    return times


def scalar_formulas():
    print("1. Small scalar formulas (per call)")
    times = scalar_times()
    if times is None:
        print("  simpleeval not installed: pip install simpleeval (and asteval)")
        return
    for formula, legs in times.items():
        print(f"  {formula!r}")
        fastest = min(seconds for label, seconds in legs.items() if "reused parse" in label)
        for label, seconds in legs.items():
            show(label, seconds, None if "reused parse" in label else fastest)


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


def many_variables():
    print("4. solve of a sum of n referenced variables beside evaluate_expression (per call)")
    counts = (10, 30) if QUICK else (1_000, 3_000)
    calls = 10 if QUICK else 100
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 4 * counts[-1]))  # a chain of n terms
    engine = Expression()
    solved = {}
    for count in counts:
        formula = "+".join(f"v{i}" for i in range(count))
        args = {f"v{i}": float(i) for i in range(count)}
        assert engine.solve(formula, args) == evaluate_expression(formula, args) == sum(args.values())

        def evaluating():
            for _ in range(calls):
                evaluate_expression(formula, args)

        def solving():
            for _ in range(calls):
                engine.solve(formula, args)

        evaluated, solved[count] = (
            seconds / calls for seconds in medians_in_turn([evaluating, solving], 1 if QUICK else 31))
        show(f"evaluate_expression, {count:,} variables", evaluated)
        show(f"engine.solve, {count:,} variables", solved[count])
        print(f"  ratio solve / evaluate_expression: {solved[count] / evaluated:.2f}")
    print(f"  ratio solve of {counts[1]:,} / of {counts[0]:,} variables: "
          f"{solved[counts[1]] / solved[counts[0]]:.2f} (3.00 = linear)")


def tripled(label, make, size):
    """The cost of make(3 * size) over that of make(size): 3.00 when linear."""
    times = []
    for n in (size, 3 * size):
        run = make(n)
        times.append(per_call(run, calls=1 if n > 10_000 else 20, batches=11))
    show(f"{label}, {size:,}", times[0])
    show(f"{label}, {3 * size:,}", times[1])
    print(f"  ratio: {times[1] / times[0]:.2f} (3.00 = linear)")


def other_dimensions():
    print("5. solve with each other dimension tripled (per call)")
    engine = Expression()
    scale = 10 if QUICK else 1000
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 12 * scale))

    def length(n):  # one variable, n terms side by side
        formula = "sum([" + ", ".join(["x"] + ["1"] * n) + "])"
        assert engine.solve(formula, {"x": 1}) == n + 1
        return lambda: engine.solve(formula, {"x": 1})

    def nesting(n):
        formula = "abs(" * n + "x" + ")" * n
        assert engine.solve(formula, {"x": -2}) == 2
        return lambda: engine.solve(formula, {"x": -2})

    def formulas(n):  # n distinct formulas, each solved once per run
        texts = [f"a + b * {i}" for i in range(n)]
        assert [engine.solve(t, {"a": 1, "b": 2}) for t in texts[:3]] == [1, 3, 5]
        return lambda: [engine.solve(t, {"a": 1, "b": 2}) for t in texts]

    def array(n):
        x = np.arange(n, dtype=np.float64)
        assert engine.solve("x * 2 + 1", {"x": x}) == (x * 2 + 1).tolist()
        return lambda: engine.solve("x * 2 + 1", {"x": x})

    tripled("formula length (terms)", length, scale)
    tripled("nesting (levels)", nesting, scale // 4)
    tripled("distinct formulas in rotation", formulas, scale)
    tripled("array size (float64)", array, 100 * scale)


def argument_copies():
    print("6. solve(\"len(x)\") over a large float64 argument beside numpy.array(x) (per call)")
    sizes = {"16 KiB": 2_048} if QUICK else {
        "4 MiB": 2**19 + 1, "16 MiB": 2**21, "64 MiB": 2**23, "3*10^7 floats": 30_000_000}
    engine = Expression()
    for label, n in sizes.items():
        args = {"x": np.random.default_rng(0).random(n)}
        assert engine.solve("len(x)", args) == n
        solved, copied = medians_in_turn(
            [lambda: engine.solve("len(x)", args), lambda: np.array(args["x"])],
            1 if QUICK else 41)
        show(f"numpy.array, {label}", copied)
        show(f"engine.solve, {label}", solved)
        print(f"  ratio solve / numpy.array: {solved / copied:.2f}")


def other_byte_order():
    print("7. solve over an argument in the other byte order beside the native one "
          "plus its conversion (per call)")
    n = 1_000 if QUICK else 2**19 + 1
    rng = np.random.default_rng(0)
    arrays = {
        "float64": rng.random(n), "int64": rng.integers(-9, 9, n),
        "int32": rng.integers(-9, 9, n).astype("i4"),
        "<U8": np.array(["ab", "cdefgh", "x"], dtype="U8")[rng.integers(0, 3, n)],
        "datetime64[D]": rng.integers(0, 30_000, n).astype("M8[D]"),
    }
    formulas = {
        "float64": ["len(x)", "sum(x)", "x in y", "unique(x)", "sort(x)", "top(x, 3)", "x",
                    "round(x, 2)", "len(round(x, 2))", "len(floor(x, 1))", "median(x)",
                    "mean(x)", "std(x)", "var(x)", "average(x)", "len(diff(x))"],
        "int64": ["round(x, 2)", "len(round(x, 2) + 1)", "median(x)"],
        "int32": ["len(x)", "sum(x)", "is_in(x, y)", "unique(x)", "bottom(x, 3)"],
        "<U8": ["len(x)", "x in y", "unique(x)", "upper(x)", "strip(x)", "str_len(x)", "x"],
        "datetime64[D]": ["len(x)", "sum(x)", "x in y"],
    }
    engine = Expression()
    for kind, native in arrays.items():
        swapped = native.astype(native.dtype.newbyteorder())
        members = native[:1000]
        for formula in formulas[kind]:
            # NumPy sums the other order in blocks: the last bits of a mean may differ.
            other = engine.solve(formula, {"x": swapped, "y": members})
            same = engine.solve(formula, {"x": native, "y": members})
            assert other == same or np.isclose(other, same, rtol=1e-12, atol=0)
            other, converted = medians_in_turn(
                [lambda: engine.solve(formula, {"x": swapped, "y": members}),
                 lambda: (swapped.astype(native.dtype),
                          engine.solve(formula, {"x": native, "y": members}))],
                1 if QUICK else 31)
            show(f"{formula}, {kind} native plus astype", converted)
            show(f"{formula}, {kind} other order", other)
            print(f"  ratio other order / native plus astype: {other / converted:.2f}")


if __name__ == "__main__":
    if sys.argv[1:] == ["--scalar-json"]:  # for tools/compare-interpreters
        print(json.dumps(scalar_times()))
        sys.exit()
    scalar_formulas()
    large_array()
    cache_misses()
    many_variables()
    other_dimensions()
    argument_copies()
    other_byte_order()
