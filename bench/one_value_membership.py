"""One value against an array: `v in x`, `v not in x`, `is_in(v, x)` and `contains(x, v)`
through `evaluate_expression`, beside NumPy's `(x == v).any()` (negated for `not in`), in
one process, the legs timed in turn.  The value is in no entry, so that both read them all.

- 10^6 int64, float64 and `<U8` entries: target, each form at most 2x NumPy's time;
- without a target: booleans (`True in b`), object texts, `<U8` date texts, a value of
  another kind (`"7"` among int64, None among float64), and 10 int64 entries.

Every leg is checked equal to its reference before timing; figures are medians.

Run: PYTHONPATH=python python bench/one_value_membership.py
(BENCH_QUICK=1: 1,000 entries, one round, no verdict on the targets)
"""

import sys

import numpy as np

from support.timing import QUICK, medians_in_turn

from tamblix.sdk.engines.expression.interpreter import evaluate_expression

SIZE = 1_000 if QUICK else 1_000_000
REPEATS = 1 if QUICK else 21
SMALL_CALLS = 10 if QUICK else 2_000  # calls per timing over 10 entries
TARGET = 2.0
FORMS = {"v in x": False, "v not in x": True, "is_in(v, x)": False, "contains(x, v)": False}


def arrays():
    """(name, entries, the value sought, whether a target applies)."""
    rng = np.random.default_rng(0)
    integers = rng.integers(0, 10**8, SIZE)
    days = np.datetime64("2000-01-01") + rng.integers(0, 9000, SIZE)
    dates = np.strings.replace(days.astype(str), "-", "").astype("U8")
    return [
        ("int64", integers, -1, True),
        ("float64", integers.astype(float), -1.0, True),
        ("<U8", integers.astype("U8"), "absent", True),
        ("bool", np.zeros(SIZE, dtype=bool), True, False),
        ("object texts", integers.astype("U8").astype(object), "absent", False),
        ("<U8 date texts", dates, "19990101", False),
        ('"7" in int64', integers, "7", False),
        ("None in float64", integers.astype(float), None, False),
        ("10 int64", integers[:10], -1, False),
    ]


def main():
    print(f"one value among {SIZE} entries (10 in the last row): median of {REPEATS} rounds, "
          "microseconds per call and the ratio to NumPy's (x == v).any()")
    missed = False
    for name, x, v, targeted in arrays():
        calls = SMALL_CALLS if x.size <= 10 else 1
        variables = {"v": v, "x": x}
        cells, ratios = [], []
        for form, negated in FORMS.items():
            def engine(form=form):
                for _ in range(calls):
                    result = evaluate_expression(form, variables)
                return result

            def numpy(negated=negated):
                for _ in range(calls):
                    result = bool((x == v).any()) != negated
                return result

            assert engine() is numpy(), (name, form)
            engine_time, numpy_time = medians_in_turn([engine, numpy], REPEATS)
            ratios.append(engine_time / numpy_time)
            cells.append(f"{form} {engine_time / calls * 1e6:9.1f} ({ratios[-1]:5.2f}x)")
        verdict = ""
        if targeted and not QUICK:
            met = max(ratios) <= TARGET
            missed |= not met
            verdict = f"  {'met' if met else 'MISSED'} (<= {TARGET}x)"
        print(f"{name:16s} NumPy {numpy_time / calls * 1e6:9.1f}  " + "  ".join(cells) + verdict)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
