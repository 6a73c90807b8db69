"""Whole-array math functions through the evaluator against NumPy by hand.

Each formula runs through ``evaluate_expression`` over 10^6 float64 values (no
list conversion), beside the NumPy call that the function stands for, called by
hand on the same array in the same process. Every leg is checked equal to its
reference before timing. The ratio is engine time / NumPy time (target: 1.2 or
less).

Run: PYTHONPATH=python python bench/aggregates.py   (BENCH_QUICK=1: tiny sizes)
"""


import numpy as np

from support.timing import QUICK, median_seconds

from tamblix.sdk.engines.expression.interpreter import evaluate_expression

SIZE = 1_000 if QUICK else 1_000_000
REPEATS = 1 if QUICK else 15



def by_hand_return(x, window):
    shifted = np.full(len(x), np.nan)
    shifted[window:] = x[:-window]
    result = np.subtract(x, shifted)
    result[np.logical_not(np.isfinite(result))] = 0.0
    return result


def main():
    x = np.random.default_rng(0).standard_normal(SIZE)
    variables = {"x": x}
    legs = {
        "sum(x)": lambda: np.nansum(x),
        "mean(x)": lambda: np.mean(x),
        "std(x)": lambda: np.std(x),
        "percentile(x, 90)": lambda: np.percentile(x, 90.0, method="linear"),
        "cumsum(x)": lambda: np.nancumsum(x),
        "diff(x)": lambda: np.diff(x),
        "ma(x, 20)": lambda: np.convolve(x, np.ones(20), "valid") / 20,
        "return(x, 1)": lambda: by_hand_return(x, 1),
    }
    for formula, reference in legs.items():
        assert np.array_equal(evaluate_expression(formula, variables), reference()), formula
    print(f"{SIZE} float64 values, median of {REPEATS} runs")
    for formula, reference in legs.items():
        engine = median_seconds(lambda: evaluate_expression(formula, variables), REPEATS)
        numpy = median_seconds(reference, REPEATS)
        print(f"{formula:20s} engine {engine * 1e3:8.3f} ms  numpy {numpy * 1e3:8.3f} ms"
              f"  ratio {engine / numpy:5.2f}")


if __name__ == "__main__":
    main()
