"""What every benchmark shares: its quick mode and the median time of repeated runs."""

import os
import statistics
import time

# BENCH_QUICK=1: tiny sizes and one round, as the test suite runs every benchmark.
QUICK = os.environ.get("BENCH_QUICK") == "1"


def median_seconds(run, repeats):
    """The median wall time of `repeats` calls of `run()`."""
    return medians_in_turn([run], repeats)[0]


def medians_in_turn(runs, repeats):
    """The median wall times of `repeats` calls of each of `runs`, called in
    turn round after round: a change in the machine's load weighs on each alike."""
    times = [[] for _ in runs]
    for _ in range(repeats):
        for run, seconds in zip(runs, times):
            start = time.perf_counter()
            run()
            seconds.append(time.perf_counter() - start)
    return [statistics.median(seconds) for seconds in times]


def side_by_side(formula, reference, repeats):
    """The median times of a formula's run and its reference's, one after the other."""
    return median_seconds(formula, repeats), median_seconds(reference, repeats)
