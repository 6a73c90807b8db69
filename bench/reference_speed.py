"""Per-element and whole-array functions against what a user would write by hand.

Each row is a formula and a reference that computes the same values: the Python loop
over the host's own calls for a per-element function, the NumPy (or pandas) call with
the same semantics for a whole-array function.  Every row is checked equal to its
reference before it is timed; the figure is the median of REPEATS runs, and the ratio is
formula time over reference time next to the row's target (at most that ratio).

Run: PYTHONPATH=python python bench/reference_speed.py   (BENCH_QUICK=1: tiny sizes, one round)
"""

import numpy as np

from support.timing import QUICK, median_seconds

from tamblix.sdk.engines.expression.interpreter import evaluate_expression

REPEATS = 1 if QUICK else 5


def scaled(size):
    """A row's size, shrunk for the quick mode."""
    return max(10, size // 1000) if QUICK else size


def equal(a, b):
    """Same values, element types and shapes, NaN equal to NaN."""
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        a, b = np.asarray(a), np.asarray(b)
        if a.dtype != b.dtype or a.shape != b.shape:
            return False
        if a.dtype.kind == "f":
            return np.array_equal(a, b, equal_nan=True)
        return all(x == y or (x != x and y != y) for x, y in zip(a.tolist(), b.tolist()))
    return type(a) is type(b) and (a == b or (a != a and b != b))


# A row: (label, run the formula, run the reference, target ratio, compare results).
# The compare function defaults to `equal`.


def date_rows(rng):
    """Date conversions, offsets and date results leaving the boundary."""
    return []


def list_rows(rng):
    """Sorting, selection and grouping."""
    return []


def text_rows(rng):
    """Text functions, apply by name, casts and the small list readers."""
    return []


def main():
    rng = np.random.default_rng(0)
    rows = date_rows(rng) + list_rows(rng) + text_rows(rng)
    print(f"median of {REPEATS} runs; ratio = formula / reference, target = at most")
    print(f"{'row':58s} {'formula us':>11s} {'by hand us':>11s} {'ratio':>6s} {'target':>6s}")
    for label, formula, reference, target, *compare in rows:
        same = compare[0] if compare else equal
        assert same(formula(), reference()), label
        formula_time = median_seconds(formula, REPEATS)
        reference_time = median_seconds(reference, REPEATS)
        print(
            f"{label:58s} {formula_time * 1e6:11.1f} {reference_time * 1e6:11.1f}"
            f" {formula_time / reference_time:6.2f} {target:6.2f}"
        )


if __name__ == "__main__":
    main()
