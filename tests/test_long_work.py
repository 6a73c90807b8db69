"""Long native work: it stops at Ctrl-C, other Python threads go on running while it
runs, and what it computes in pieces is what NumPy computes whole.  The timed checks
run in child interpreters, with generous bounds."""

import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

from tamblix.sdk.engines.expression.functions.math import func_correlate

SLOWER = 10 if os.environ.get("TAMBLIX_SANITIZED") else 1

# A BLAS that spreads one dot product over threads slows to a crawl on a busy machine;
# the children keep it on one (the results are the same as NumPy's in the same setting).
CHILD_ENV = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")

RNG = np.random.default_rng(28)


def floats(n):
    return RNG.standard_normal(n)


def integers(n):
    return RNG.integers(-1000, 1000, n)


# Operand pairs long enough to be computed in pieces: either one longer, kernels short
# (NumPy's own loop) and long (dot products), integers, and mixed element types.
CORRELATED = {
    "longer first": (floats(3000), floats(2000)),
    "longer second": (floats(2000), floats(3000)),
    "short kernel": (floats(900_000), floats(5)),
    "short kernel first": (floats(11), floats(500_000)),
    "equal lengths": (floats(2500), floats(2500)),
    "odd lengths": (floats(4097), floats(1025)),
    "integers": (integers(3000), integers(2000)),
    "integers and floats": (integers(2000), floats(3000)),
    "reversed view": (floats(6000)[::-2], floats(2000)),
}


@pytest.mark.parametrize("mode", ["valid", "same", "full"])
@pytest.mark.parametrize("name", CORRELATED)
def test_correlate_in_pieces_is_numpys_to_the_bit(name, mode):
    x, y = CORRELATED[name]
    ours, numpys = func_correlate(x, y, mode), np.correlate(x, y, mode)
    assert ours.dtype == numpys.dtype and ours.shape == numpys.shape
    assert ours.tobytes() == numpys.tobytes()


def test_correlate_keeps_numpys_refusals():
    with pytest.raises(ValueError) as numpys:
        np.correlate(floats(3000), floats(3000), "sideways")
    with pytest.raises(ValueError) as ours:
        func_correlate(floats(3000), floats(3000), "sideways")
    assert str(ours.value) == str(numpys.value)


INTERRUPTED_CHILD = """
import time
import numpy as np
from expression import Expression

x = np.random.default_rng(0).standard_normal(3_000_000)
print("go", flush=True)
start = time.perf_counter()
try:
    Expression().solve('correlate(x, x, "full")', {"x": x})
except KeyboardInterrupt:
    print(f"interrupted {time.perf_counter() - start:.3f}", flush=True)
print(Expression().solve('correlate(x, [1, 2], "valid")', {"x": [1, 2, 3]}), flush=True)
"""


def test_ctrl_c_stops_a_correlation_of_trillions_of_products_within_a_second():
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_CHILD], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=CHILD_ENV)
    try:
        assert child.stdout.readline() == "go\n"
        time.sleep(0.5 * SLOWER)
        sent = time.perf_counter()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60 * SLOWER)
        waited = time.perf_counter() - sent
    finally:
        child.kill()
    assert child.returncode == 0, err
    lines = out.splitlines()
    assert lines[0].startswith("interrupted ") and lines[1] == "[5, 8]", out
    # From the signal to the end of the child, with its start-up and exit.
    assert waited < 1.0 * SLOWER + 1.0, out


# A thread ticking every 10 ms beside one long call: the longest time between ticks
# while the call runs.  Each call takes well over the bound when nothing lets the GIL go.
HEARTBEAT_CHILD = """
import threading, time
import numpy as np
from expression import Expression

solve = Expression().solve
{setup}
solve(*call)  # warm: first-use costs are not the loop's
stop, ticks = False, []

def beat():
    while not stop:
        ticks.append(time.perf_counter())
        time.sleep(0.01)

thread = threading.Thread(target=beat)
thread.start()
time.sleep(0.05)
start = time.perf_counter()
solve(*call)
end = time.perf_counter()
stop = True
thread.join()
marks = [start] + [t for t in ticks if start < t < end] + [end]
print(f"{{end - start:.3f}} {{max(b - a for a, b in zip(marks, marks[1:])):.3f}}")
"""

LONG_CALLS = {
    "walk": ('f = "[" + ",".join(["x*x*x*x*x*x*x"] * 250_000) + "]"; call = (f, {"x": 1})'),
    "element loop": ('v = np.array(["abc\\u00e9"] * 600_000, dtype=object); '
                     'call = (\'str_normalize(v, "NFD")\', {"v": v})'),
    "date search": ('d = np.array([f"{1000 + i % 8000:04d}0105" for i in range(30_000)], '
                    'dtype=object); call = (\'date_delta(d, 100000, "B", "BR")\', {"d": d})'),
    "sort": ("v = np.empty(1_200_000, dtype=object); v[:] = [10**30 + 1, 10**30] * 600_000; "
             'call = ("sort(v)", {"v": v})'),
    "correlate": ('x = np.random.default_rng(0).standard_normal(60_000); '
                  'call = (\'correlate(x, x, "full")\', {"x": x})'),
}


def longest_heartbeat_gap(name):
    """The call's time and the longest gap between the heartbeat thread's ticks."""
    done = subprocess.run(
        [sys.executable, "-c", HEARTBEAT_CHILD.format(setup=LONG_CALLS[name])],
        capture_output=True, text=True, timeout=300 * SLOWER, env=CHILD_ENV)
    assert done.returncode == 0, done.stderr[-3000:]
    seconds, longest_gap = map(float, done.stdout.split())
    return seconds, longest_gap


@pytest.mark.parametrize("name", LONG_CALLS)
def test_other_threads_run_during_long_native_work(name):
    # The aim is under 50 ms; the bound leaves room for a busy machine, and a run slowed
    # by the tests beside it is measured again (a call that never lets the GIL go shows
    # its whole length as the gap every time).
    bound = 0.25 * SLOWER
    measured = []
    for _ in range(3):
        measured.append(longest_heartbeat_gap(name))
        if measured[-1][1] < bound:
            break
    assert measured[-1][1] < bound, measured
