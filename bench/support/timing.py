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
    """The median wall times of `repeats` calls of each of `runs`, called in turn
    round after round, the order reversed every other round: a change in the
    machine's load weighs on each alike, and none is always the one that meets the
    memory the others leave behind (the allocator hands the first a fresh block to
    fault in)."""
    times = [[] for _ in runs]
    for round_ in range(repeats):
        order = range(len(runs)) if round_ % 2 == 0 else reversed(range(len(runs)))
        for which in order:
            start = time.perf_counter()
            runs[which]()
            times[which].append(time.perf_counter() - start)
    return [statistics.median(seconds) for seconds in times]

