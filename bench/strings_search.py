"""Search, slicing, pattern and composition string functions over 100,000 texts.

Each formula runs through ``evaluate_expression`` on a text array of about 12
characters a text (some of them not ASCII), side by side with its reference
in one process:

- array-wide functions (cast_string, find, startswith, str_slice) against the
  NumPy call written by hand (``np.strings``, or ``astype(str)`` for the cast);
- find over an object array of the same texts with none in every tenth entry,
  against a list comprehension of the host's str.find;
- per-element functions (split, join, match) against a Python list
  comprehension (or one ``str.join``) of the host's own operation.

Every leg is checked equal to its reference before it is timed; the figure is
the median of REPEATS runs and the ratio is formula time / reference time.

Run: PYTHONPATH=python python bench/strings_search.py   (BENCH_QUICK=1: tiny)
"""

import re
import time

import numpy as np

from support.timing import QUICK, median_seconds

from tamblix.sdk.engines.expression.interpreter import evaluate_expression

SIZE = 200 if QUICK else 100_000
REPEATS = 1 if QUICK else 7
WORDS = ["alpha", "beta", "gamma", "délta", "eps", "zeta", "eta", "theta", "ιota", "kappa"]



def same(a, b):
    if isinstance(a, np.ndarray) and a.dtype == object:
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        return np.array_equal(a, np.asarray(b))
    return a == b


def main():
    rng = np.random.default_rng(0)
    texts = np.array([" ".join(rng.choice(WORDS, 2)) for _ in range(SIZE)])
    objects = texts.astype(object)
    objects[::10] = None
    variables = {"s": texts, "o": objects}
    pattern = "[ab]l"
    legs = [
        ("cast_string(s)", lambda: texts.astype(str)),
        ('find(s, "ta")', lambda: np.strings.find(texts, "ta")),
        ('startswith(s, "al")', lambda: np.strings.startswith(texts, "al")),
        (
            'find(o, "a")',
            lambda: np.array([None if t is None else t.find("a") for t in objects], dtype=object),
        ),
        ("str_slice(s, 1, 4)", lambda: np.strings.slice(texts, 1, 4)),
        ('split(s, " ")', lambda: [t.split(" ") for t in texts.tolist()]),
        ('join(s, " ")', lambda: " ".join(texts.tolist())),
        (
            f'match(s, "{pattern}")',
            lambda: np.array([re.match(pattern, t) is not None for t in texts.tolist()]),
        ),
    ]
    print(f"{SIZE} texts, median of {REPEATS} runs; ratio = formula / reference")
    for formula, reference in legs:
        result = evaluate_expression(formula, variables)
        assert same(result, reference()), formula
        ours = median_seconds(lambda: evaluate_expression(formula, variables), REPEATS)
        theirs = median_seconds(reference, REPEATS)
        print(f"{formula:22s} {ours * 1e3:8.2f} ms   reference {theirs * 1e3:8.2f} ms   "
              f"{ours / theirs:5.2f}x")


if __name__ == "__main__":
    main()
