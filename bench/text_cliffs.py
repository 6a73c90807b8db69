"""Three text operations over 10^6 entries through ``evaluate_expression``, each beside
the reference that computes the same values, in one process:

- ``multiple_text(u, ",")`` over 10^6 distinct ``<U9`` texts, beside a Python
  dict-and-join loop (``", ".join(dict.fromkeys(u.tolist()))``); target: at most 1.0;
- ``o * 3`` over an object array of 10^6 exact texts, beside NumPy's own ``o * 3``;
  target: at most 1.1;
- ``find(s, "a", k)`` and ``rfind(s, "a", 0, k)`` over 10^6 ``<U9`` texts with a start
  (an end) for each text, beside ``np.strings.find`` / ``np.strings.rfind`` with the same
  array; target: at most 2.0.

Every leg is checked equal to its reference before timing; each figure is the median of
REPEATS runs, the formula and its reference called in turn; the ratio is formula time /
reference time.

Run: PYTHONPATH=python python bench/text_cliffs.py   (BENCH_QUICK=1: tiny, no verdict)
"""

import sys

import numpy as np

from support.compare import equal
from support.timing import QUICK, medians_in_turn

from tamblix.sdk.engines.expression.interpreter import evaluate_expression

SIZE = 1_000 if QUICK else 1_000_000
REPEATS = 1 if QUICK else 7


def main():
    rng = np.random.default_rng(0)
    u = np.array([f"t{i:07d}x" for i in rng.permutation(SIZE)])
    o = u.astype(object)
    k = rng.integers(-12, 12, SIZE)
    variables = {"u": u, "o": o, "k": k}
    rows = [
        ('multiple_text(u, ",")', lambda: ", ".join(dict.fromkeys(u.tolist())), 1.0),
        ("o * 3", lambda: o * 3, 1.1),
        ('find(u, "1", k)', lambda: np.strings.find(u, "1", k), 2.0),
        ('rfind(u, "1", 0, k)', lambda: np.strings.rfind(u, "1", 0, k), 2.0),
    ]
    print(f"{SIZE} entries, median of {REPEATS} runs")
    missed = False
    for formula, reference, target in rows:
        run = lambda f=formula: evaluate_expression(f, variables)  # noqa: E731
        assert equal(run(), reference()), formula
        engine, by_hand = medians_in_turn([run, reference], REPEATS)
        ratio = engine / by_hand
        missed |= ratio > target
        verdict = "" if QUICK else f"  {'met' if ratio <= target else 'MISSED'} (<= {target})"
        print(f"{formula:24s} engine {engine * 1e3:9.3f} ms  reference {by_hand * 1e3:9.3f} ms"
              f"  ratio {ratio:5.2f}{verdict}")
    return 1 if missed and not QUICK else 0


if __name__ == "__main__":
    sys.exit(main())
