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


# Another thread changes a host array while solves copy it (more than a slice, four
# mebibytes): NumPy lets the GIL go while it allocates a zero-filled text array and
# while it copies, and the copy polls.  The texts take a million 8-character entries,
# which NumPy allocates from the C heap and zero-fills at length.
MEDDLINGS = {
    "reshape": "a.shape = (2, n // 2) if flip else (n,)",
    "retype": "a.dtype = narrow if flip else wide",  # eight times the entries
    "replace": 'args["x"] = other if flip else a',
    "fill": "a[::2] = a[1] if flip else a[2]",
}
MEDDLED_ARRAYS = {
    "texts": ('np.array(["ab", "cdefgh", "x"], dtype="U8")[np.arange(n) % 3]', '"U1"'),
    "numbers": ("np.arange(n, dtype=np.float64) % 1000", '"u1"'),
}


@pytest.mark.parametrize("meddling", MEDDLINGS)
@pytest.mark.parametrize("kind", MEDDLED_ARRAYS)
def test_an_argument_changed_by_another_thread_during_its_copy(kind, meddling):
    """Each solve ends with a result or a ValueError or TypeError (NumPy's own copy
    raises a ValueError when the array changes while it allocates; NumPy's printing of
    a refused argument an IndexError when it is reshaped meanwhile); the process lives."""
    made, narrow = MEDDLED_ARRAYS[kind]
    result = run_python(f"""
        import sys
        import threading
        import time
        import numpy as np
        from expression import Expression

        sys.setswitchinterval(1e-6)
        n = 1_000_000
        a = {made}
        wide, narrow, other = a.dtype, {narrow}, a[::-1].copy()
        args = {{"x": a, "y": a, "v": np.ones(n)}}
        formulas = ["len(x)", "x in y", 'group_by(x, v, "sum")', "unique(x)", "x * 2 + v"]
        done = threading.Event()

        def meddle():
            flip = False
            while not done.is_set():
                flip = not flip  # one change a step: a thread let in finds either state
                {MEDDLINGS[meddling]}

        meddler = threading.Thread(target=meddle)
        meddler.start()
        engine = Expression()
        end = time.monotonic() + 1
        try:
            while True:
                for formula in formulas:
                    try:
                        engine.solve(formula, args)
                    except (ValueError, TypeError, IndexError):
                        pass
                if time.monotonic() > end:
                    break
        finally:
            done.set()
            meddler.join()
        print("lived")
    """)
    assert (result.returncode, result.stdout) == (0, "lived\n"), result.stderr[-3000:]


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
