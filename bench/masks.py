"""Masks and grouping through the evaluator against the same steps by hand.

- ``where_np``, ``map`` and ``filter`` over 10^6 float64 values, beside the NumPy
  calls they stand for (target: 1.2 or less);
- ``group_by`` of 10^6 values in 10^3 text groups, beside a dict of lists and one
  NumPy reduction per group in Python (target: 10x faster or more);
- ``apply(split(s, " "), "len")`` over 10^5 texts, beside a list comprehension of the
  host's ``str.split`` and ``len`` (target: 2 or less).

Every leg is checked equal to its reference before timing; figures are medians.

Run: PYTHONPATH=python python bench/masks.py   (BENCH_QUICK=1: tiny sizes)
"""


import numpy as np

from support.timing import QUICK, median_seconds

from tamblix.sdk.engines.expression.interpreter import evaluate_expression

SIZE = 1_000 if QUICK else 1_000_000
GROUPS = 10 if QUICK else 1_000
TEXTS = 100 if QUICK else 100_000
REPEATS = 1 if QUICK else 11



def grouped_by_hand(labels, values):
    groups = {}
    for label, value in zip(labels.tolist(), values.tolist()):
        groups.setdefault(label, []).append(value)
    return np.array([np.sum(np.array(v)) for v in groups.values()])


def main():
    rng = np.random.default_rng(0)
    x = rng.standard_normal(SIZE)
    y = rng.standard_normal(SIZE)
    labels = np.array([f"group {i}" for i in rng.integers(0, GROUPS, SIZE)])
    mask = x > 0
    words = np.array([" ".join(["word"] * int(k)) for k in rng.integers(1, 6, TEXTS)])
    variables = {"x": x, "y": y, "labels": labels, "s": words}

    def mapped_by_hand():
        target = x.copy()
        target[target > 0] = 0
        return target

    legs = {
        "where_np(x > 0, x, y)": lambda: np.where(x > 0, x, y),
        "filter(x, x > 0)": lambda: x[x > 0],
        "map(x, x > 0, 0)": mapped_by_hand,
        "group_by(labels, x, \"sum\")": lambda: grouped_by_hand(labels, x),
        "apply(split(s, \" \"), \"len\")": lambda: np.array([len(t.split(" ")) for t in words]),
    }
    runs = {formula: (lambda f=formula: evaluate_expression(f, variables)) for formula in legs}
    # map writes into its argument: each run gets a fresh copy, by hand as well.
    runs["map(x, x > 0, 0)"] = lambda: evaluate_expression(
        "map(x, x > 0, 0)", {**variables, "x": x.copy()}
    )
    for formula, reference in legs.items():
        assert np.array_equal(runs[formula](), reference()), formula
    assert np.count_nonzero(mask) > 0
    print(f"{SIZE} values, {GROUPS} groups, median of {REPEATS} runs")
    for formula, reference in legs.items():
        engine = median_seconds(runs[formula], REPEATS)
        by_hand = median_seconds(reference, REPEATS)
        print(f"{formula:30s} engine {engine * 1e3:9.3f} ms  by hand {by_hand * 1e3:9.3f} ms"
              f"  ratio {engine / by_hand:6.2f}")


if __name__ == "__main__":
    main()
