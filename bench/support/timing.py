"""What every benchmark shares: its quick mode and the median time of repeated runs."""

import os
import statistics
import time

# BENCH_QUICK=1: tiny sizes and one round, as the test suite runs every benchmark.
QUICK = os.environ.get("BENCH_QUICK") == "1"


def median_seconds(run, repeats):
    """The median wall time of `repeats` calls of `run()`."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def side_by_side(formula, reference, repeats):
    """The median times of a formula's run and its reference's, one after the other."""
    return median_seconds(formula, repeats), median_seconds(reference, repeats)
