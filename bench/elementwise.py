"""Element-wise application over a 100,000-element object array, three ways.

1. a Python function under the Python-level ``vectorize`` decorator;
2. the same work as a native element-wise formula function, called from a
   formula through ``evaluate_expression`` and directly (``func_sample_scale``
   finishes arrays of floats at once; ``func_sample_scale_each`` runs its C++
   body element by element);
3. a plain Python list comprehension.

Run: PYTHONPATH=python python bench/elementwise.py   (BENCH_QUICK=1: 1,000 elements, one run)
"""

import sys
from pathlib import Path

import numpy as np

from support.timing import QUICK, median_seconds

from tamblix.sdk.engines.expression.functions.base import get_functions, vectorize
from tamblix.sdk.engines.expression.interpreter import evaluate_expression

# The sample family is the tests' own extension module, built on first use.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from sample_family import samples  # noqa: E402

SIZE = 1_000 if QUICK else 100_000
REPEATS = 1 if QUICK else 7


@vectorize
def scale(value, factor=2):
    return value * factor



def main():
    rng = np.random.default_rng(0)
    values = np.empty(SIZE, dtype=object)
    values[:] = rng.random(SIZE).tolist()
    native = samples.define("bench")
    # The sample functions are no formula functions of the library: lend them
    # to the table for this run only.
    table = get_functions()
    table["sample_scale"] = native["func_sample_scale"]
    table["sample_scale_each"] = native["func_sample_scale_each"]
    variables = {"v": values}
    legs = {
        "python vectorize": lambda: scale(values, 3),
        "formula sample_scale(v, 3)": lambda: evaluate_expression("sample_scale(v, 3)", variables),
        "formula sample_scale_each(v, 3)": lambda: evaluate_expression(
            "sample_scale_each(v, 3)", variables
        ),
        "native descriptor (array shortcut)": lambda: native["func_sample_scale"](values, 3),
        "native descriptor (C++ body per element)": lambda: native["func_sample_scale_each"](values, 3),
        "list comprehension": lambda: np.array([v * 3 for v in values]),
    }
    reference = legs["python vectorize"]()
    for name, run in legs.items():
        assert np.array_equal(run(), reference), name
    baseline = median_seconds(legs["python vectorize"], REPEATS)
    print(f"{SIZE} elements, median of {REPEATS} runs")
    for name, run in legs.items():
        seconds = baseline if name == "python vectorize" else median_seconds(run, REPEATS)
        print(f"{name:45s} {seconds * 1e3:8.2f} ms  {baseline / seconds:6.1f}x")


if __name__ == "__main__":
    main()
