"""The time a formula takes over the time its reference takes, measured in a child
interpreter: the formula through `evaluate_expression` and the reference (a Python or
NumPy expression of the same values, checked equal first) in turn, the order reversed
every other round, the median of the rounds' ratios.  Each is timed in the child's
processor time, which the other processes of a busy machine do not stretch; a ratio over
its bound (caches shared with them) is measured again up to twice.  Under the sanitizers
every bound is ten times as wide (the reference runs at full speed there)."""

import json
import os

from child_process import output_of

SLOWER = 10 if os.environ.get("TAMBLIX_SANITIZED") else 1

CHILD = """
import json, statistics, sys, time
import numpy as np
from tamblix.sdk.engines.expression.interpreter import evaluate_expression

setup, formula, reference, rounds = json.loads(sys.argv[1])
names = {"np": np}
exec(setup, names)
variables = {name: value for name, value in names.items()
             if not name.startswith("_") and value is not np}
run = lambda: evaluate_expression(formula, variables)
expected = lambda: eval(reference, names)
got, want = run(), expected()
same = (got == want).all() if isinstance(want, np.ndarray) else got == want
assert type(got) is type(want) and same, (got, want)

def seconds(call):
    start = time.process_time()
    call()
    return time.process_time() - start

ratios = []
for round_ in range(rounds):
    if round_ % 2:
        theirs, ours = seconds(expected), seconds(run)
    else:
        ours, theirs = seconds(run), seconds(expected)
    ratios.append(ours / theirs)
print(statistics.median(ratios))
"""


def time_ratio(setup, formula, reference, rounds=9):
    """`setup` is Python code that defines the formula's variables (and `np`)."""
    return float(output_of(CHILD, json.dumps([setup, formula, reference, rounds])))


def assert_ratio_within(setup, formula, reference, bound):
    measured = []
    for _ in range(3):
        measured.append(time_ratio(setup, formula, reference))
        if measured[-1] <= bound * SLOWER:
            return
    raise AssertionError(f"{formula}: {measured} times as long as {reference}")
