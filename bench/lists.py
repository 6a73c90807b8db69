"""List functions through the evaluator against the NumPy call (or sibling
stand-in) that each one is made of, called by hand.

For sort, unique, concatenate, shift, roll, at and len, over 1,000,000 float64
entries and over 100,000 texts: each formula runs through
``evaluate_expression`` with the array as a variable (no list conversion), and
its reference is the NumPy or ``np_unique`` call written out in Python.  The
reference of ``sort`` is ``np.sort``, which gives the same values here (no
equal entries that differ, NaN at the end) but need not keep equal entries in
input order; the descending leg over floats is ``-np.sort(-x)``, which keeps
the NaN entries at the end at the price of two negations the formula does not
make.  Every leg is checked equal to its reference before it is timed; the
figure is the median of REPEATS runs and the ratio is formula time over
reference time (1.00 = as fast as the hand-written call).

``at`` and ``len`` take constant time, so their ratio measures the evaluator's
fixed cost of one formula (a microsecond or two), not the function.  The
``at`` leg over rows reads the second word of every row of an object array of
sub-arrays, whose reference is the Python loop that reads the rows one by one.

Run: PYTHONPATH=python python bench/lists.py   (BENCH_QUICK=1: tiny sizes, one round)
"""


import numpy as np

from support.compare import equal
from support.timing import QUICK, medians_in_turn

from tamblix.sdk.engines.helpers.algorithms import np_unique
from tamblix.sdk.engines.expression.interpreter import evaluate_expression

FLOATS = 1_000 if QUICK else 1_000_000
TEXTS = 100 if QUICK else 100_000
REPEATS = 1 if QUICK else 7




def shifted(values, window, fill_value=None):
    castable = np.can_cast(type(fill_value), values.dtype, casting="safe")
    result = np.empty_like(values) if castable else np.empty_like(values, dtype=object)
    result[:window] = fill_value
    result[window:] = values[:-window]
    return result


def rows_at(rows, index):
    picked = []
    for row in rows:
        try:
            picked.append(row[int(index)])
        except Exception:
            picked.append(None)
    return np.array(picked)


def descending(values):
    """The values in descending order, NaN entries last."""
    return -np.sort(-values) if values.dtype.kind == "f" else np.sort(values)[::-1]


def cases(name, values, other):
    return [
        (f"sort({name})", lambda: np.sort(values)),
        (f"sort({name}, \"desc\")", lambda: descending(values)),
        (f"unique({name})", lambda: np_unique(values)),
        (f"concatenate({name}, other)", lambda: np.concatenate([values, other])),
        (f"shift({name}, 3)", lambda: shifted(values, 3)),
        (f"roll({name}, 3)", lambda: np.roll(values, 3)),
        (f"at({name}, 5)", lambda: values[5]),
        (f"len({name})", lambda: len(values)),
    ]


def main():
    rng = np.random.default_rng(0)
    floats = rng.random(FLOATS)
    floats[rng.integers(0, FLOATS, FLOATS // 100)] = np.nan
    rounded = np.round(floats * 1000) / 1000  # repeats, so that unique has work to do
    letters = np.array(list("abcdefghij"))
    texts = np.array(["".join(w) for w in letters[rng.integers(0, 10, (TEXTS, 4))]])
    rows = np.empty(TEXTS, dtype=object)
    for i, word in enumerate(texts):
        rows[i] = np.array([word, word[::-1], word[:2]])
    legs = (
        [("floats", rounded, floats, *leg) for leg in cases("x", rounded, floats)]
        + [("texts", texts, texts[::-1], *leg) for leg in cases("x", texts, texts[::-1])]
        + [("text rows", rows, None, "at(x, 1)", lambda: rows_at(rows, 1))]
        + [("floats", rounded, floats, "shift(x, 3, 0.0)", lambda: shifted(rounded, 3, 0.0))]
    )
    print(f"{FLOATS} floats, {TEXTS} texts; median of {REPEATS} runs")
    print(f"{'data':10s} {'formula':28s} {'formula us':>11s} {'by hand us':>11s} {'ratio':>6s}")
    for data, values, other, formula, reference in legs:
        variables = {"x": values, "other": other}

        def run(formula=formula, variables=variables):
            return evaluate_expression(formula, variables)

        assert equal(run(), reference()), (data, formula)
        formula_time, reference_time = medians_in_turn([run, reference], REPEATS)
        print(
            f"{data:10s} {formula:28s} {formula_time * 1e6:11.1f} {reference_time * 1e6:11.1f}"
            f" {formula_time / reference_time:6.2f}"
        )


if __name__ == "__main__":
    main()
