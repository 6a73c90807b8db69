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
    """The median times of a formula's runs and its reference's, taken in turns (each
    going first every other round), so that neither alone meets the memory the other
    leaves behind: the allocator hands the first of two a fresh block to fault in."""
    times = ([], [])
    for round_ in range(repeats):
        order = (0, 1) if round_ % 2 == 0 else (1, 0)
        for which in order:
            run = (formula, reference)[which]
            start = time.perf_counter()
            run()
            times[which].append(time.perf_counter() - start)
    return statistics.median(times[0]), statistics.median(times[1])
