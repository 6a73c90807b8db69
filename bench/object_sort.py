"""sort over object arrays against the host's own sorted().

Over 1,000,000 object entries, all exact texts (eight random letters), all exact
ints, all exact floats, and a mix of ints and floats: ``sort(o)`` and
``sort(o, "desc")`` run through ``evaluate_expression`` with the array as a
variable, and the reference is ``sorted(o.tolist())`` (``reverse=True`` for the
descending leg), which gives the same entries in the same order (a stable sort
both ways; there are no missing entries).  Each leg is checked equal to its
reference before it is timed; the figure is the median of REPEATS runs taken in
turn, and the ratio is formula time over reference time.

Run: PYTHONPATH=python python bench/object_sort.py   (BENCH_QUICK=1: tiny sizes, one round)
"""

import numpy as np

from support.timing import QUICK, medians_in_turn

from tamblix.sdk.engines.expression.interpreter import evaluate_expression

ENTRIES = 1_000 if QUICK else 1_000_000
REPEATS = 1 if QUICK else 7


def columns(rng):
    letters = np.array(list("abcdefghijklmnopqrstuvwxyz"))
    ints = rng.integers(-(10**12), 10**12, ENTRIES).tolist()
    floats = rng.random(ENTRIES).tolist()
    return {
        "texts": ["".join(word) for word in letters[rng.integers(0, 26, (ENTRIES, 8))]],
        "ints": ints,
        "floats": floats,
        "ints+floats": [v if k % 2 else float(v) for k, v in enumerate(ints)],
    }


def main():
    rng = np.random.default_rng(0)
    print(f"{ENTRIES} object entries; median of {REPEATS} runs")
    print(f"{'data':12s} {'formula':16s} {'formula ms':>11s} {'sorted ms':>10s} {'ratio':>6s}")
    for data, values in columns(rng).items():
        column = np.empty(len(values), dtype=object)
        column[:] = values
        for formula, descending in [("sort(o)", False), ('sort(o, "desc")', True)]:

            def run(formula=formula, column=column):
                return evaluate_expression(formula, {"o": column})

            def reference(descending=descending, column=column):
                return sorted(column.tolist(), reverse=descending)

            got, expected = run().tolist(), reference()
            assert [id(v) for v in got] == [id(v) for v in expected], (data, formula)
            formula_time, reference_time = medians_in_turn([run, reference], REPEATS)
            print(
                f"{data:12s} {formula:16s} {formula_time * 1e3:11.1f} {reference_time * 1e3:10.1f}"
                f" {formula_time / reference_time:6.2f}"
            )


if __name__ == "__main__":
    main()
