"""Logic and miscellaneous functions through the evaluator, beside the same rule
written by hand.

- ``is_in`` of 10^5 values against a 10^3-element array (integers, and texts),
  ``exists``, ``is_empty`` and ``to_format`` over 10^5 values, beside a Python
  list comprehension of the same rule (for ``is_in``, the host's ``in`` against
  a set built once); target: 5x faster or more;
- ``where`` and ``sum_where`` over 10^6 float64 values, beside the NumPy
  comparison and masking by hand; target: 1.2 or less.

Every leg is checked equal to its reference before timing; figures are medians.
The deprecation notices of ``where`` and ``sum_where`` go to a handler that
drops them, so that the console is not part of the timing.

Run: PYTHONPATH=python python bench/misc.py   (BENCH_QUICK=1: tiny sizes)
"""

import logging

import numpy as np

from support.timing import QUICK, median_seconds

from tamblix.sdk.engines.expression.functions import miscellaneous
from tamblix.sdk.engines.expression.interpreter import evaluate_expression
from tamblix.sdk.engines.helpers.formater import format_property

SIZE = 1_000 if QUICK else 100_000
LARGE = 1_000 if QUICK else 1_000_000
MEMBERS = 100 if QUICK else 1_000
REPEATS = 1 if QUICK else 7



def is_empty_by_hand(values):
    empties = (None, "", {}, [])
    return np.array(
        [
            any(v is e or (type(v) is type(e) and v == e) for e in empties)
            or (isinstance(v, float) and not np.isfinite(v))
            for v in values
        ]
    )


def main():
    quiet = logging.getLogger(miscellaneous.__name__)
    quiet.addHandler(logging.NullHandler())
    quiet.propagate = False

    rng = np.random.default_rng(0)
    numbers = rng.integers(0, 4 * MEMBERS, SIZE)
    members = rng.integers(0, 4 * MEMBERS, MEMBERS)
    texts = np.array([f"id{n}" for n in numbers])
    text_members = np.array([f"id{n}" for n in members])
    column = np.empty(SIZE, dtype=object)
    column[:] = [None if n % 7 == 0 else ("" if n % 5 == 0 else f"v{n}") for n in numbers]
    floats = rng.standard_normal(SIZE) * 1e5
    floats[::11] = np.nan
    large = rng.standard_normal(LARGE)
    variables = {
        "numbers": numbers, "members": members, "texts": texts, "text_members": text_members,
        "column": column, "floats": floats, "large": large,
    }  # fmt: skip

    def is_in_by_hand(values, container):
        found = set(container)
        return np.array([v in found for v in values])

    comprehensions = {
        "is_in(numbers, members)": lambda: is_in_by_hand(numbers, members),
        "is_in(texts, text_members)": lambda: is_in_by_hand(texts, text_members),
        "exists(column)": lambda: np.array([v is not None for v in column]),
        "is_empty(column)": lambda: is_empty_by_hand(column),
        "is_empty(floats)": lambda: is_empty_by_hand(floats),
        'to_format(floats, "N2")': lambda: np.array(
            [None if v is None else format_property(v, "N2")["value"] for v in floats]
        ),
    }
    numpy_legs = {
        'where(large, ">", 0.5)': lambda: large[large > 0.5],
        'sum_where(large, ">", 0.5)': lambda: float(np.sum(large[large > 0.5])),
    }
    print(f"{SIZE} values ({LARGE} for where and sum_where), median of {REPEATS} runs")
    for legs, target in ((comprehensions, "comprehension"), (numpy_legs, "NumPy by hand")):
        for formula, reference in legs.items():
            engine_run = lambda f=formula: evaluate_expression(f, variables)  # noqa: E731
            result, expected = engine_run(), reference()
            assert type(result) is type(expected), formula
            assert np.array_equal(result, expected), formula
            engine = median_seconds(engine_run, REPEATS)
            by_hand = median_seconds(reference, REPEATS)
            ratio = by_hand / engine if target == "comprehension" else engine / by_hand
            shown = f"{ratio:6.1f}x faster" if target == "comprehension" else f"ratio {ratio:5.2f}"
            print(f"{formula:30s} engine {engine * 1e3:9.3f} ms  {target} "
                  f"{by_hand * 1e3:9.3f} ms  {shown}")


if __name__ == "__main__":
    main()
