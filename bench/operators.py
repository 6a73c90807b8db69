"""`a * 2 + b / c - 1` on float64 arrays: the native operators chained, beside
the same operations written with NumPy (division rule included).

Run: PYTHONPATH=python python bench/operators.py
"""

import sys
import timeit

import numpy as np

from tamblix._native import operators as ops

SIZES = (10, 1_000, 1_000_000)


def by_hand(a, b, c):
    with np.errstate(divide="ignore"):
        quotient = np.true_divide(b, c)
    quotient[np.isfinite(quotient.astype(float)) == False] = 0.0  # noqa: E712
    return a * 2 + quotient - 1


def native(a, b, c, binary=ops.binary):
    return binary("sub", binary("add", binary("mul", a, 2), binary("div", b, c)), 1)


def best_time(function, args, number):
    return min(timeit.repeat(lambda: function(*args), number=number, repeat=7)) / number


def main():
    rng = np.random.default_rng(7)
    print(f"{'elements':>10} {'numpy (us)':>12} {'native (us)':>12} {'ratio':>7}")
    for size in SIZES:
        a, b = rng.standard_normal(size), rng.standard_normal(size)
        c = rng.standard_normal(size)
        c[::7] = 0.0  # some zero divisors
        np.testing.assert_array_equal(native(a, b, c), by_hand(a, b, c))
        number = max(1, 200_000 // size)
        numpy_time = best_time(by_hand, (a, b, c), number)
        native_time = best_time(native, (a, b, c), number)
        print(
            f"{size:>10} {numpy_time * 1e6:>12.2f} {native_time * 1e6:>12.2f} "
            f"{native_time / numpy_time:>7.2f}"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
