"""Threads: solves on shared engines from several threads at once give exactly what the
same solves give one after the other (the parse cache and the function table are shared
by all)."""

import sys
import threading

import pytest

from reliability_entry import FAILING, FORMULAS, arguments, outcome, solver

THREADS = 4
SOLVES = 10_000
CASES = FORMULAS + FAILING


@pytest.fixture
def fast_switching():
    """Threads change hands as often as the host allows, so that solves interleave."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def test_parallel_solves_give_the_serial_results(fast_switching):
    engines = [solver(), solver()]
    args = arguments()  # one dictionary, shared by every thread
    serial = [outcome(engines[0], formula, args) for formula in CASES]
    start = threading.Barrier(THREADS)
    mismatches = [[] for _ in range(THREADS)]

    def work(index):
        start.wait()
        for k in range(SOLVES):
            # Each thread walks the formulas from its own place, on both engines.
            case = (k * (index + 1) + index * 17) % len(CASES)
            got = outcome(engines[k % 2], CASES[case], args)
            if got != serial[case]:
                mismatches[index].append((CASES[case], got, serial[case]))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert [m[:3] for m in mismatches] == [[]] * THREADS
    assert [outcome(engines[1], formula, args) for formula in CASES] == serial
