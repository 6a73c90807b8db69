"""Formulas over the host's object arrays against the library call each one hands them to.

Over 1,000 and 1,000,000 object entries (host floats; floats with every other entry a
float's text; host ints): the numeric functions' coercion (``sum(x)`` against pandas'
``to_numeric(x, errors="coerce")`` and NumPy's sum of it), the services' cast
(``scale(x, 0, 2)`` against NumPy's cast to float64 and the same scale of it), the
element-wise operators (``x + 1``, ``1 - x``, ``x < 1``, ``-x`` against NumPy's ufunc on
the array) and ``count_where`` against NumPy's count of its comparison.  The engine
walks these arrays itself, or hands the library a copy that holds the entries; before
it, it handed the library the host's own array, and the reference is that call.  Each
row is checked equal to its reference before it is timed; the figure is the median of
REPEATS runs taken in turn, and the ratio is formula time over reference time next to
the row's target: the ratio the engine measured before, times 1.05.

Run: PYTHONPATH=python python bench/object_entries.py   (BENCH_QUICK=1: tiny sizes, one round)
"""

import numpy as np
import pandas as pd

from support.compare import equal
from support.timing import QUICK, medians_in_turn

from tamblix.sdk.engines.expression.interpreter import evaluate_expression
from tamblix.sdk.engines.helpers.mathematical import scale

SIZES = (1_000, 10_000) if QUICK else (1_000, 1_000_000)
REPEATS = 1 if QUICK else 7


def entries(rng, kind, size):
    """An object array of `size` host floats, floats and texts of floats, or ints."""
    if kind == "ints":
        values = rng.integers(0, 1_000, size).tolist()
    else:
        values = (rng.random(size) * 100).tolist()
        if kind == "floats and texts":
            values[::2] = [repr(v) for v in values[::2]]
    array = np.empty(size, dtype=object)
    array[:] = values
    return array


def run(formula, x):
    return lambda: evaluate_expression(formula, {"x": x})


def rows(rng, size):
    """(label, formula, reference, target) for each route over `size` entries."""
    floats, mixed, ints = (entries(rng, kind, size) for kind in ("floats", "floats and texts", "ints"))
    # The ratio the engine measured before against the same reference (10^3 entries,
    # 10^6 entries), times 1.05.
    before = {
        "sum(x), floats": (1.28, 1.11), "sum(x), floats and texts": (1.04, 1.08),
        "scale(x, 0, 2), floats": (1.0, 1.0), "scale(x, 0, 2), floats and texts": (1.01, 1.0),
        "x + 1, floats": (1.08, 1.11), "1 - x, floats": (1.02, 1.0), "x < 1, floats": (1.01, 1.04),
        "-x, floats": (1.04, 1.06), "x + 1, ints": (1.05, 1.19),
        'count_where(x, "<", 1), floats': (1.62, 1.12),
    }
    routes = [
        ("sum(x), floats", run("sum(x)", floats), lambda: np.sum(pd.to_numeric(floats, errors="coerce"))),
        ("sum(x), floats and texts", run("sum(x)", mixed),
         lambda: np.sum(pd.to_numeric(mixed, errors="coerce"))),
        ("scale(x, 0, 2), floats", lambda: scale(floats, 0.0, 2.0),
         lambda: scale(floats.astype(np.float64), 0.0, 2.0)),
        ("scale(x, 0, 2), floats and texts", lambda: scale(mixed, 0.0, 2.0),
         lambda: scale(mixed.astype(np.float64), 0.0, 2.0)),
        ("x + 1, floats", run("x + 1", floats), lambda: floats + 1),
        ("1 - x, floats", run("1 - x", floats), lambda: 1 - floats),
        ("x < 1, floats", run("x < 1", floats), lambda: floats < 1),
        ("-x, floats", run("-x", floats), lambda: -floats),
        ("x + 1, ints", run("x + 1", ints), lambda: ints + 1),
        ('count_where(x, "<", 1), floats', run('count_where(x, "<", 1)', floats),
         lambda: int(np.count_nonzero(floats < 1))),
    ]
    return [(label, formula, reference, 1.05 * before[label][size > 1_000])
            for label, formula, reference in routes]

def main():
    rng = np.random.default_rng(0)
    print(f"median of {REPEATS} runs; ratio = formula / reference, target = at most")
    print(f"{'row':44s} {'formula ms':>11s} {'library ms':>11s} {'ratio':>6s} {'target':>6s}")
    for size in SIZES:
        for label, formula, reference, target in rows(rng, size):
            assert equal(formula(), reference()), label
            formula_time, reference_time = medians_in_turn([formula, reference], REPEATS)
            print(f"{label + f', {size}':44s} {formula_time * 1e3:11.3f} {reference_time * 1e3:11.3f}"
                  f" {formula_time / reference_time:6.2f} {target:6.2f}")


if __name__ == "__main__":
    main()
