"""Threads: solves on shared engines from several threads at once give exactly what the
same solves give one after the other (the parse cache and the function table are shared
by all); a thread that meddles with every list it finds cannot touch a result list before
it is complete."""

import sys
import threading

import pytest

from child_process import run_python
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


# Results long enough that their lists are made over many checks for interrupts, which
# let the other thread run: (formula, source of the argument, source of the result).
LONG_RESULTS = {
    "floats": ("x * 2.0", "np.arange(3_000_000, dtype=float)", "[v * 2.0 for v in x.tolist()]"),
    "texts": ("upper(x)", "np.array(['ab', 'c'] * 1_000_000)", "[v.upper() for v in x.tolist()]"),
}


@pytest.mark.parametrize("formula, argument, expected", LONG_RESULTS.values(),
                         ids=LONG_RESULTS.keys())
def test_a_result_list_is_out_of_other_threads_reach_until_complete(formula, argument,
                                                                     expected):
    """The other thread clears every list of the result's items it finds through the
    garbage collector that is not complete yet; each result comes out whole."""
    result = run_python(f"""
        import gc
        import threading
        import numpy as np
        from expression import Expression

        x = {argument}
        expected = {expected}
        done = threading.Event()

        def clear_unfinished_lists():
            while not done.is_set():
                for found in gc.get_objects():
                    if (type(found) is list and 1000 < len(found) < len(x)
                            and type(found[0]) is type(expected[0])):
                        found.clear()

        meddler = threading.Thread(target=clear_unfinished_lists)
        meddler.start()
        try:
            print([Expression().solve({formula!r}, {{"x": x}}) == expected for _ in range(3)])
        finally:
            done.set()
            meddler.join()
    """)
    assert (result.returncode, result.stdout, result.stderr) == (0, "[True, True, True]\n", "")


# A function called with the host's own array, which another thread changes the moment
# the call first lets the GIL go (a NumPy allocation, copy or cast: the host's switch
# interval is long, so that thread runs only then).  The call reads the array again where
# it must agree with what it read before, and gives no more entries than the array has
# along its first axis afterwards: (call, array, change).
CHANGED_WHILE_CALLED = {
    "exists, objects reshaped": (
        "logic.func_exists(a)", "np.array([None, 1] * (1 << 17), dtype=object)",
        "a.shape = (1 << 17, 2)"),
    "np_unique, floats retyped": (
        "algorithms.np_unique(a)", "np.zeros(1 << 21, 'f4')", "a.dtype = 'f8'"),
    "np_sort, floats filled": ("algorithms.np_sort(a)", "np.zeros(1 << 20)", "a[:] = np.nan"),
}


@pytest.mark.parametrize("call, argument, change", CHANGED_WHILE_CALLED.values(),
                         ids=CHANGED_WHILE_CALLED.keys())
def test_a_call_over_an_array_another_thread_changes_meanwhile(call, argument, change):
    result = run_python(f"""
        import sys
        import threading
        import time
        import numpy as np
        from tamblix.sdk.engines.expression.functions import logic
        from tamblix.sdk.engines.helpers import algorithms

        a = {argument}
        armed = threading.Event()
        done = False

        def meddle():
            while not done:
                if armed.is_set():
                    armed.clear()
                    {change}
                time.sleep(0)

        meddler = threading.Thread(target=meddle)
        meddler.start()
        sys.setswitchinterval(100)
        try:
            for _ in range(3):
                armed.set()
                found = {call}
                print(len(found) <= len(a), end=" ")
                a = {argument}
        finally:
            done = True
            meddler.join()
    """)
    assert (result.returncode, result.stdout, result.stderr) == (0, "True " * 3, "")
