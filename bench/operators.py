"""`a * 2 + b / c - 1` on float64 arrays, three ways, in one run:

1. the same operations written with NumPy by hand, the division rule included
   (`errstate` around the division, non-finite quotients set to 0.0);
2. the formula through `evaluate_expression` (no boundary conversion);
3. the native operators chained directly, without the formula walk.

Targets for the formula: at most 1.5x NumPy's time at 10 elements and at most
1.1x at 1,000,000.

Run: PYTHONPATH=python python bench/operators.py
(BENCH_QUICK=1: 10 and 1,000 elements, a few calls, no verdict on the targets)
"""

import sys
import timeit

import numpy as np

from support.timing import QUICK

from tamblix._native import operators as ops
from tamblix.sdk.engines.expression.interpreter import evaluate_expression

SIZES = (10, 1_000) if QUICK else (10, 1_000, 1_000_000)
REPEAT = 1 if QUICK else 9
CALLS = 200 if QUICK else 200_000  # elements computed per timing
FORMULA = "a * 2 + b / c - 1"
TARGETS = {10: 1.5, 1_000_000: 1.1}


def by_hand(a, b, c):
    with np.errstate(divide="ignore"):
        quotient = np.true_divide(b, c)
    quotient[np.isfinite(quotient.astype(float)) == False] = 0.0  # noqa: E712
    return a * 2 + quotient - 1


def formula(a, b, c):
    return evaluate_expression(FORMULA, {"a": a, "b": b, "c": c})


def native(a, b, c, binary=ops.binary):
    return binary("sub", binary("add", binary("mul", a, 2), binary("div", b, c)), 1)


LEGS = {"numpy": by_hand, "formula": formula, "native": native}


def best_time(function, args, number):
    return min(timeit.repeat(lambda: function(*args), number=number, repeat=REPEAT)) / number


def main():
    rng = np.random.default_rng(7)
    print(f"{FORMULA}: best per call, microseconds (ratio to NumPy by hand)")
    print(f"{'elements':>10} " + " ".join(f"{name:>18}" for name in LEGS) + "  target")
    missed = False
    for size in SIZES:
        a, b, c = (rng.standard_normal(size) for _ in range(3))
        c[::7] = 0.0  # some zero divisors
        expected = by_hand(a, b, c)
        for name, leg in LEGS.items():
            np.testing.assert_array_equal(leg(a, b, c), expected, err_msg=name)
        number = max(1, CALLS // size)
        times = {name: best_time(leg, (a, b, c), number) for name, leg in LEGS.items()}
        ratio = times["formula"] / times["numpy"]
        target = TARGETS.get(size)
        verdict = "" if target is None else f"  {'met' if ratio <= target else 'MISSED'} (<= {target}x)"
        missed |= target is not None and ratio > target
        cells = " ".join(
            f"{times[name] * 1e6:>10.2f} ({times[name] / times['numpy']:>4.2f}x)" for name in LEGS
        )
        print(f"{size:>10} {cells}{verdict}")
    return 1 if missed and not QUICK else 0


if __name__ == "__main__":
    sys.exit(main())
