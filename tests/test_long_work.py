"""Long native work: it stops at Ctrl-C, other Python threads go on running while it
runs, and what it computes in pieces is what NumPy computes whole.  The timed checks
run in child interpreters, with generous bounds."""

import os
import subprocess
import sys

import numpy as np
import pytest

from child_process import TIMEOUT, run_python
from interrupted_child import interrupted_run
from tamblix.sdk.engines.expression.functions.math import func_correlate

SLOWER = 10 if os.environ.get("TAMBLIX_SANITIZED") else 1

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


def test_a_replaced_numpy_correlate_is_called_once_over_the_whole(monkeypatch):
    x, y = CORRELATED["longer first"]
    calls = []

    def replacement(a, v, mode):
        calls.append((a.tobytes(), v.tobytes(), mode))
        return np.zeros(3)

    monkeypatch.setattr(np, "correlate", replacement)
    assert func_correlate(x, y, "full").tolist() == [0.0, 0.0, 0.0]
    assert calls == [(x.tobytes(), y.tobytes(), "full")]


INTERRUPTED_CHILD = """
import time
import numpy as np
from expression import Expression

x = np.random.default_rng(0).standard_normal(3_000_000)
print("go", flush=True)
try:
    Expression().solve('correlate(x, x, "full")', {"x": x})
except KeyboardInterrupt:
    print(f"interrupted {time.process_time():.3f}", flush=True)
print(Expression().solve('correlate(x, [1, 2], "valid")', {"x": [1, 2, 3]}), flush=True)
"""


def test_ctrl_c_stops_a_correlation_of_trillions_of_products_within_a_second():
    code, out, err, taken = interrupted_run(INTERRUPTED_CHILD, after=0.5 * SLOWER,
                                            timeout=TIMEOUT * SLOWER)
    assert code == 0, err
    lines = out.splitlines()
    assert lines[0].startswith("interrupted ") and lines[1] == "[5, 8]", out
    # The child's processor time from the signal to the interrupt; the whole correlation
    # takes hours.
    assert float(lines[0].split()[1]) - taken < 1.0 * SLOWER, (out, taken)


# The end of both children below: `longest_wait(run)` measured over the call, then over a
# loop of Python's own for as long, then the longest the machine took to hand out 2 MiB of
# new memory (a huge page, where NumPy has the system back its arrays with them: one
# fault, which no poll can split; some tens of milliseconds on a machine short of
# memory); printed as "seconds longest python's-longest new-memory".
MEASURED_BESIDE_PYTHON = """
seconds, longest = longest_wait(work)

def python_work():
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        pass

def slowest_new_memory():
    fresh = np.empty(64 << 20, dtype=np.uint8)
    first = -fresh.ctypes.data % (1 << 21)  # where the first huge page starts
    slowest = 0.0
    for at in range(first, fresh.size - (1 << 21), 1 << 21):
        start = time.perf_counter()
        fresh[at:at + (1 << 21):4096] = 1
        slowest = max(slowest, time.perf_counter() - start)
    return slowest

print(f"{{seconds:.3f}} {{longest:.3f}} {{longest_wait(python_work)[1]:.3f}} "
      f"{{slowest_new_memory():.3f}}")
"""


def bound_of(aim, python_longest, new_memory):
    """The longest wait allowed: the aim, or more where the machine keeps Python's own
    loop waiting longer, or takes longer to hand out the memory a poll may follow."""
    return max(aim * SLOWER, 1.5 * python_longest, 1.5 * new_memory)

# A thread ticking every 10 ms beside one long call: the longest time between ticks
# while the call runs.  Each call takes well over the bound when nothing lets the GIL go.
# Then the same beside a loop of Python's own for as long as the call took: how long the
# host's threads wait beside Python work on this machine, at this moment.
HEARTBEAT_CHILD = """
import threading, time
import numpy as np
from expression import Expression
from tamblix._native import parser

solve = Expression().solve
{setup}
work()  # warm: first-use costs are not the loop's

def longest_wait(run):
    stop, ticks = False, []

    def beat():
        while not stop:
            ticks.append(time.perf_counter())
            time.sleep(0.01)

    thread = threading.Thread(target=beat)
    thread.start()
    time.sleep(0.05)
    start = time.perf_counter()
    result = run()  # freed after the end: the host's own work, which holds the GIL
    end = time.perf_counter()
    stop = True
    thread.join()
    marks = [start] + [t for t in ticks if start < t < end] + [end]
    return end - start, max(b - a for a, b in zip(marks, marks[1:]))

""" + MEASURED_BESIDE_PYTHON

# The aim for the longest gap; a case still above it is held to a looser bound.
AIM = 0.05
# group_by's medians run without the GIL and take it back between groups: on a
# machine the rest of the suite keeps busy, the scheduler stretches that wait
# several times over (0.06-0.18 s seen), where holding it throughout gave 0.3-0.5 s.
MEDIANS_AIM = 0.25

# Each case: the setup of `work`, and the bound of its longest gap.
LONG_CALLS = {
    "walk": ('f = "[" + ",".join(["x*x*x*x*x*x*x"] * 250_000) + "]"; '
             'work = lambda: solve(f, {"x": 1})', 0.25),
    # The texts made one by one, then gathered into one array and that into a list.
    "element loop": ('v = np.array(["abc\\u00e9"] * 600_000, dtype=object); '
                     'work = lambda: solve(\'str_normalize(v, "NFD")\', {"v": v})', AIM),
    "date search": ('d = np.array([f"{1000 + i % 8000:04d}0105" for i in range(30_000)], '
                    'dtype=object); work = lambda: solve(\'date_delta(d, 100000, "B", "BR")\', '
                    '{"d": d})', 0.25),
    # A text of five million characters, mixing ASCII words with marks, precomposed
    # letters and the ring, normalised in pieces; then one without ASCII, one piece
    # whose characters are looked at one by one.
    "normalize": ('t = ("Cre\\u0300me bru\\u0302le\\u0301e, \\u00c5ngstro\\u0308m cafe\\u0301 "'
                  ' * 170_000)[:5_000_000]; work = lambda: solve("str_normalize(t)", {"t": t})',
                  AIM),
    "normalize without ASCII": ('t = "".join(map(chr, range(0x4E00, 0x9FA0))) * 240; '
                                'work = lambda: solve("str_normalize(t)", {"t": t})', AIM),
    "sort": ("v = np.empty(1_200_000, dtype=object); v[:] = [10**30 + 1, 10**30] * 600_000; "
             'work = lambda: solve("sort(v)", {"v": v})', 0.25),
    "correlate": ('x = np.random.default_rng(0).standard_normal(60_000); '
                  'work = lambda: solve(\'correlate(x, x, "full")\', {"x": x})', 0.25),
    # The hashed passes: membership over both arrays at once, group_by's label tables
    # as they grow, its scatter of the values and its sums, a group of one value each.
    "membership over floats": ('x = np.random.default_rng(0).random(4_000_000); '
                               'work = lambda: solve("x in y", {"x": x, "y": x[::-1]})', AIM),
    "membership over texts": ('x = np.random.default_rng(0).integers(0, 10**9, 1_500_000)'
                              '.astype(str); '
                              'work = lambda: solve("x in y", {"x": x, "y": x[::-1]})', AIM),
    "group_by over floats": ('g = np.random.default_rng(0).random(3_000_000); v = np.ones(g.size); '
                             'work = lambda: solve(\'group_by(g, v, "sum")\', {"g": g, "v": v})',
                             AIM),
    "group_by over integers": ('g = np.random.default_rng(0).integers(0, 2**62, 3_000_000); '
                               'v = np.ones(g.size); '
                               'work = lambda: solve(\'group_by(g, v, "sum")\', {"g": g, "v": v})',
                               AIM),
    "group_by over texts": ('g = np.random.default_rng(0).integers(0, 10**9, 1_500_000)'
                            '.astype(str); v = np.ones(g.size); '
                            'work = lambda: solve(\'group_by(g, v, "sum")\', {"g": g, "v": v})',
                            AIM),
    # A formula's lark tree of half a million nodes, within the parse cache's budget,
    # built and then let go with the formula as the cache empties.
    "release": ('f = "[" + ",".join(["x*x*x"] * 100_000) + "]"\n'
                "def work():\n"
                "    parser.parse_expression(f)\n"
                "    parser.cache_clear()", AIM),
}


def longest_heartbeat_gaps(name):
    """The call's time, the longest gap between the heartbeat thread's ticks during it,
    the longest gap beside Python work as long, and the slowest 2 MiB of new memory."""
    done = subprocess.run(
        [sys.executable, "-c", HEARTBEAT_CHILD.format(setup=LONG_CALLS[name][0])],
        capture_output=True, text=True, timeout=TIMEOUT * SLOWER)
    assert done.returncode == 0, done.stderr[-3000:]
    return tuple(map(float, done.stdout.split()))


@pytest.mark.parametrize("name", LONG_CALLS)
def test_other_threads_run_during_long_native_work(name):
    # On a busy machine (the tests beside this one) the heartbeat waits for a core as
    # much as for the GIL, beside Python work too: the bound grows with what Python's
    # own loop gets, and a slowed run is measured again.  A call that never lets the GIL
    # go shows its whole length as the gap every time.
    measured = []
    for _ in range(5):
        seconds, native_gap, python_gap, new_memory = longest_heartbeat_gaps(name)
        measured.append((seconds, native_gap, python_gap, new_memory))
        bound = bound_of(LONG_CALLS[name][1], python_gap, new_memory)
        if native_gap < bound:
            break
    assert native_gap < bound, measured


# An array of the host's changed by a signal handler while it becomes a list: the items
# read before the change are the array's, those after it come from the array as it is.
GROWN_CHILD = """
import signal
import numpy as np
from tamblix.sdk.engines.expression.validator import convert_to_external_value

v = np.arange(4_000_000)
grown = []

def grow(signum, frame):
    signal.setitimer(signal.ITIMER_REAL, 0)
    if not grown:
        v.resize(8_000_000, refcheck=False)  # the items move to a new buffer
        grown.append(True)

signal.signal(signal.SIGALRM, grow)
signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
out = convert_to_external_value(v)
print(len(out), bool(grown), out == v.tolist())
"""


def test_an_array_changed_while_it_becomes_a_list_is_followed():
    done = subprocess.run([sys.executable, "-c", GROWN_CHILD], capture_output=True, text=True,
                          timeout=TIMEOUT * SLOWER)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.split() == ["8000000", "True", "True"]


# A vector of the host's changed by a signal handler a millisecond into a pass of our own
# over it: the pass stops at its next slice, and the function gives what it gives for the
# vector as it then is.  A float vector's bytes are then read in the other byte order (as
# other numbers, NaN and infinities among them, which each function's general route
# takes), or all its entries become finite (drop_nan then finds more of them than it
# counted); an object vector becomes a table of two rows.
CHANGED_PASS_CHILD = """
import signal, warnings
import numpy as np
from tamblix.sdk.engines.expression.functions import logic, math
from tamblix.sdk.engines.helpers.mathematical import normal_quantile

warnings.simplefilter("ignore")

def outcome(call):
    try:
        result = call()
    except Exception as error:
        return type(error).__name__, str(error)
    return result.dtype.str, result.tolist() if result.dtype == object else result.tobytes()

def floats():
    return np.random.default_rng(0).random(5_000_000)

def objects():
    return np.array([None, 1.5, "", "a"] * 5_000_000, dtype=object)

def tenth_nan():
    x = floats()
    x[::10] = np.nan
    return x

def flip(x):
    x.dtype = x.dtype.newbyteorder()

def fold(x):
    x.shape = (2, x.size // 2)

def fill(x):
    x[:] = 1.0

for function, more, make, change in [
        (math.func_drop_nan, (), floats, flip), (math.func_drop_nan, (), tenth_nan, fill),
        (math.func_cast_float, (0,), floats, flip),
        (math.func_cast_float, (None,), floats, flip), (math.func_floor, (2,), floats, flip),
        (math.func_clip, (0.2, 0.8), floats, flip), (math.func_round, (2,), floats, flip),
        (math.func_diff, (), floats, flip), (getattr(math, "func_return"), (3,), floats, flip),
        (logic.func_is_empty, (), objects, fold), (logic.func_exists, (), objects, fold),
        (normal_quantile, (), floats, flip)]:
    x = make()
    changed = []

    def handler(signum, frame):
        change(x)
        changed.append(True)

    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.001)
    during = outcome(lambda: function(x, *more))
    signal.setitimer(signal.ITIMER_REAL, 0)
    print(function.__name__, changed == [True] and during == outcome(lambda: function(x, *more)))
"""


def test_a_vector_changed_during_a_pass_is_read_as_it_then_is():
    done = subprocess.run([sys.executable, "-c", CHANGED_PASS_CHILD], capture_output=True,
                          text=True, timeout=TIMEOUT * SLOWER)
    assert done.returncode == 0, done.stderr[-3000:]
    lines = done.stdout.splitlines()
    assert len(lines) == 12 and all(line.endswith(" True") for line in lines), done.stdout



# Long calls whose native work runs with the GIL let go or polls only for signals: the
# longest time between runs of a Python signal handler ticking every millisecond, then
# the same beside a loop of Python's own for as long (the machine's share, at this
# moment).  The result is freed after the timed stretch (the host's own work).
SIGNAL_CHILD = """
import signal, time
import numpy as np
from expression import Expression

solve = Expression().solve
{setup}

def longest_wait(run):
    ticks = []
    signal.signal(signal.SIGALRM, lambda signum, frame: ticks.append(time.perf_counter()))
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    start = time.perf_counter()
    result = run()
    end = time.perf_counter()
    signal.setitimer(signal.ITIMER_REAL, 0)
    marks = [start] + [t for t in ticks if start < t < end] + [end]
    return end - start, max(b - a for a, b in zip(marks, marks[1:]))

""" + MEASURED_BESIDE_PYTHON

# The hashed passes over 1,100 rows of 256 KiB items (255 distinct ones, repeated), as
# bytes and as texts of the same bytes: distinct values, membership and group_by's
# labels.  Each step hashes and compares a quarter of a megabyte: counted as a step of
# a word, a thousand of them ran between two polls.
WIDE_ITEMS = """
from flooding_inputs import {items}
y = {items}(255, 256 * 1024).view("S262144").ravel()
x = y[np.arange(1100) % y.size]
texts = {{"x": x.view("<U65536"), "y": y.view("<U65536"), "v": np.ones(x.size)}}
calls = [("unique(x)", {{"x": x}}), ("x in y", {{"x": x, "y": y}}), ("x in y", texts),
         ('group_by(x, v, "sum")', texts)]
for formula, variables in calls:  # first-use costs are not the passes'
    solve(formula, {{name: value[:3] for name, value in variables.items()}})

def work():
    for formula, variables in calls:
        solve(formula, variables)
"""

# One of the engine's own passes over a large float64 vector, through evaluate_expression
# (which reads the host's array where it lies); first over a few entries.  Made a slice at
# a time: an array in the other byte order is filled from a native one in pieces.
VECTOR_PASS = """
from tamblix.sdk.engines.expression.interpreter import evaluate_expression
rng = np.random.default_rng(0)
x = np.empty({n}, dtype="{dtype}")
for start in range(0, x.size, 1 << 20):
    x[start:start + (1 << 20)] = rng.random(min(1 << 20, x.size - start))
x[rng.integers(0, x.size, int(x.size * {nan}))] = np.nan
evaluate_expression({formula!r}, {{"x": x[:3]}})
work = lambda: evaluate_expression({formula!r}, {{"x": x}})
"""


def vector_pass(formula, n, dtype="<f8", nan=0.0):
    return VECTOR_PASS.format(formula=formula, n=n, dtype=dtype, nan=nan)


# The bound of a pass of our own that polls between slices of a millisecond or so.
SLICED = 0.1

# The bound of a copy of hundreds of megabytes into new memory, a mebibyte between polls:
# where the machine is short of memory, single faults of a huge page take from a few to
# a hundred milliseconds, apart from what the 2 MiB measured after the call took.
COPIED = 0.1

# Each case: the setup of `work`, and the bound of its longest wait.
SIGNAL_CALLS = {
    # The first solve over a large array of the host's, which the boundary copies (a
    # copy made at once is one stretch of a tenth of a second or more).
    "argument copied": ('x = np.random.default_rng(0).standard_normal(30_000_000); '
                        'solve("len(x)", {"x": x[:10]}); '  # first-use costs are not the copy's
                        'work = lambda: solve("len(x)", {"x": x})', COPIED),
    # group_by's label table as it grows, its scatter of the values and its sums, then
    # its medians, computed with the GIL let go.
    "group_by's table and sums": ('g = np.random.default_rng(0).random(3_000_000); '
                                  'v = np.ones(g.size); solve(\'group_by(g, v, "sum")\', '
                                  '{"g": g, "v": v}); work = lambda: '
                                  'solve(\'group_by(g, v, "sum")\', {"g": g, "v": v})', AIM),
    "group_by's medians": ('g = np.random.default_rng(0).integers(0, 1000, 10_000_000); '
                           'v = np.random.default_rng(1).random(g.size); '
                           'solve(\'group_by(g, v, "median")\', {"g": g[:10], "v": v[:10]}); '
                           'work = lambda: solve(\'group_by(g, v, "median")\', '
                           '{"g": g, "v": v})', MEDIANS_AIM),
    # The distinct values of a Fortran-ordered table, flattened in C order first.
    "unique over a Fortran-ordered table": (
        "from tamblix.sdk.engines.helpers.algorithms import np_unique; "
        "x = np.asfortranarray(np.random.default_rng(0).integers(0, 100, (4000, 3000)), "
        "dtype=float); np_unique(x[:3, :3]); work = lambda: np_unique(x)", COPIED),
    # Items chosen to share a hash under an unkeyed table's (long probes), and random ones.
    "hashed passes over wide chosen items": (WIDE_ITEMS.format(items="chain_variants"), 0.1),
    "hashed passes over wide random items": (WIDE_ITEMS.format(items="random_items"), 0.1),
    # Each a whole pass without a poll before (0.1-0.3 s here, longer under the sanitizers):
    # the vectors are as short as keeps that well above the bound.
    "drop_nan with a tenth NaN": (vector_pass("drop_nan(x)", 50_000_000, nan=0.1), SLICED),
    "cast_float with a tenth NaN": (vector_pass("cast_float(x)", 5_000_000, nan=0.1), SLICED),
    "floor in the other byte order": (vector_pass("floor(x)", 50_000_000, ">f8"), SLICED),
    "clip in the other byte order": (vector_pass("clip(x, 0.2, 0.8)", 50_000_000, ">f8"), SLICED),
    "round in the other byte order": (vector_pass("round(x, 2)", 50_000_000, ">f8"), SLICED),
    "diff": (vector_pass("diff(x)", 50_000_000), SLICED),
    # group_by's labels of 1 MiB items of bytes, each read as a text of a million code
    # points (a quarter of a gigabyte for the column, made in one call before).
    "group_by over wide bytes": (
        "from tamblix.sdk.engines.expression.interpreter import evaluate_expression\n"
        "items = np.random.default_rng(0).integers(97, 123, (60, 1 << 20), dtype=np.uint8)\n"
        "items[::3] = items[0]\n"
        "g = items.view('S1048576').ravel(); v = np.ones(g.size)\n"
        "evaluate_expression('group_by(g, v, \"sum\")', {'g': g[:3], 'v': v[:3]})\n"
        "work = lambda: evaluate_expression('group_by(g, v, \"sum\")', {'g': g, 'v': v})", SLICED),
    # A service's map of every entry, some tens of nanoseconds each.
    "normal_quantile": ("from tamblix.sdk.engines.helpers.mathematical import normal_quantile\n"
                        "p = np.random.default_rng(0).random(5_000_000); normal_quantile(p[:3])\n"
                        "work = lambda: normal_quantile(p)", SLICED),
}


@pytest.mark.parametrize("name", SIGNAL_CALLS)
def test_signal_handlers_run_during_long_native_work(name):
    # A stretch the machine took from the child (a busy machine's) is measured again.
    measured = []
    setup, aim = SIGNAL_CALLS[name]
    for _ in range(5):
        done = run_python(SIGNAL_CHILD.format(setup=setup), timeout=TIMEOUT * SLOWER)
        assert done.returncode == 0, done.stderr[-3000:]
        seconds, stretch, python_stretch, new_memory = map(float, done.stdout.split())
        measured.append((seconds, stretch, python_stretch, new_memory))
        bound = bound_of(aim, python_stretch, new_memory)
        if stretch < bound:
            break
    assert stretch < bound, measured


# The same calls, counting the pages first written between two runs of a handler
# ticking every 0.2 ms: the system clears a page of new memory at its first write,
# which on a machine short of memory takes tens of milliseconds a megabyte, so no
# more than a mebibyte or two may be first written between two polls.  Without huge
# pages (which the system clears 2 MiB at a time) each fault is one page of 4 KiB.
FRESH_PAGES_CHILD = """
import ctypes, resource, signal
ctypes.CDLL(None).prctl(41, 1, 0, 0, 0)  # PR_SET_THP_DISABLE
import numpy as np
from expression import Expression

solve = Expression().solve
{setup}

def faults():
    return resource.getrusage(resource.RUSAGE_THREAD).ru_minflt

marks = [0] * 1_000_000  # made before: the handler writes no new memory
count = 0

def tick(signum, frame):
    global count
    marks[count] = faults()
    count += 1

signal.signal(signal.SIGALRM, tick)
signal.setitimer(signal.ITIMER_REAL, 0.0002, 0.0002)
first = faults()
work()
last = faults()
signal.setitimer(signal.ITIMER_REAL, 0)
seen = [first] + marks[:count] + [last]
print(max(b - a for a, b in zip(seen, seen[1:])), last - first)
"""

# Not the calls that NumPy's new object arrays take part in: it fills one with None
# as it makes it, megabytes at once.  Nor the release of a formula, of memory only.
FRESH_PAGE_CALLS = {**SIGNAL_CALLS, **{name: call for name, call in LONG_CALLS.items()
                                       if name not in ("element loop", "sort", "release")}}


@pytest.mark.skipif(sys.platform != "linux", reason="counts the pages Linux faults in")
@pytest.mark.skipif(bool(os.environ.get("TAMBLIX_SANITIZED")),
                    reason="AddressSanitizer writes the shadow of a whole allocation as it is made")
@pytest.mark.parametrize("name", FRESH_PAGE_CALLS)
def test_long_native_work_writes_little_new_memory_between_polls(name):
    setup, _ = FRESH_PAGE_CALLS[name]
    done = run_python(FRESH_PAGES_CHILD.format(setup=setup), timeout=TIMEOUT * SLOWER)
    assert done.returncode == 0, done.stderr[-3000:]
    most, pages = map(int, done.stdout.split())
    assert pages > 768  # the call writes megabytes of new memory
    assert most <= 768, (most, pages)  # 3 MiB


# An argument of the host's resized by a signal handler while the boundary copies it:
# the copy is the array as numpy.array makes it after the change.
RESIZED_COPY_CHILD = """
import signal
import numpy as np
from tamblix.sdk.engines.expression.validator import convert_to_internal_value

v = np.arange(8_000_000, dtype=float)
resized = []

def shrink(signum, frame):
    signal.setitimer(signal.ITIMER_REAL, 0)
    if not resized:
        v.resize(5_000_000, refcheck=False)  # the items move to a new buffer
        resized.append(True)

signal.signal(signal.SIGALRM, shrink)
for _ in range(100):
    signal.setitimer(signal.ITIMER_REAL, 0.0002, 0.0002)
    out = convert_to_internal_value(v)
    signal.setitimer(signal.ITIMER_REAL, 0)
    if resized:
        break
print(bool(resized), out.shape, np.array_equal(out, np.arange(5_000_000)))
"""


def test_an_argument_resized_while_it_is_copied_is_copied_as_it_is_then():
    done = subprocess.run([sys.executable, "-c", RESIZED_COPY_CHILD], capture_output=True,
                          text=True, timeout=TIMEOUT * SLOWER)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.split() == ["True", "(5000000,)", "True"]


# A daemon thread inside a long call while the main thread lets the interpreter exit:
# the thread must stay where it is, not take the process down (it used to abort or
# crash in nearly every run).  The first call is made before the thread starts: its
# imports are Python work, not the call's.
EXITING_CHILD = """
import sys, threading, time
import numpy as np
from expression import Expression
from tamblix._native import parser
from tamblix.sdk.engines.expression.interpreter import evaluate_expression

solve = Expression().solve
{setup}
work()
inside = threading.Event()

def loop():
    inside.set()
    while True:
        work()

threading.Thread(target=loop, daemon=True).start()
inside.wait()
time.sleep({delay})
{ending}
"""

# Each a call of about 0.1 s that lets the GIL go and takes it back again and again.
CALLS_AT_EXIT = {
    "element loop": ('v = np.array(["abc\\u00e9"] * 200_000, dtype=object); '
                     'work = lambda: solve(\'str_normalize(v, "NFD")\', {"v": v})'),
    "sort": ("v = np.empty(300_000, dtype=object); v[:] = [10**30 + 1, 10**30] * 150_000; "
             'work = lambda: solve("sort(v)", {"v": v})'),
    "normalize": ('t = "Cre\\u0300me bru\\u0302le\\u0301e, \\u00c5ngstro\\u0308m " * 300_000; '
                  'work = lambda: solve("str_normalize(t)", {"t": t})'),
    "correlate": ('x = np.random.default_rng(0).standard_normal(20_000); '
                  'work = lambda: solve(\'correlate(x, x, "full")\', {"x": x})'),
    # Run on the pool's threads with the GIL let go throughout.
    "fused": ('x = np.random.default_rng(0).standard_normal(10_000_000); '
              'work = lambda: evaluate_expression("x * 2.0 + x * x - 1.0", {"x": x})'),
    "walk": ('f = "[" + ",".join(["x*x*x*x*x*x*x"] * 200_000) + "]"; '
             'work = lambda: solve(f, {"x": 1})'),
    "release": ('f = "[" + ",".join(["x*x*x"] * 100_000) + "]"\n'
                "def work():\n"
                "    parser.parse_expression(f)\n"
                "    parser.cache_clear()"),
    # Calls of about 10 ms in which NumPy (a reduction, a sort, the copy of an argument)
    # or the host's code that an operator calls lets the GIL go and takes it back itself.
    "sum": ('v = np.random.default_rng(0).standard_normal(2_000_000); '
            'work = lambda: solve("sum(v)", {"v": v})'),
    "float sort": ('v = np.random.default_rng(0).standard_normal(200_000); '
                   'work = lambda: solve("sort(v)", {"v": v})'),
    "family call": ("from tamblix.sdk.engines.expression.functions.math import func_sum; "
                    "v = np.random.default_rng(0).standard_normal(2_000_000); "
                    "work = lambda: func_sum(v)"),
    "copied argument": ('v = np.random.default_rng(0).standard_normal(10_000_000); '
                        'work = lambda: solve("len(v)", {"v": v})'),
    "host code": ("class Slow:\n"
                  "    def __add__(self, other):\n"
                  "        return sum(i for i in range(300_000))\n"
                  'work = lambda: evaluate_expression("x + 1", {"x": Slow()})'),
}

# The script's end, and sys.exit with a code of its own.
ENDINGS = [("", 0), ("sys.exit(3)", 3)]


@pytest.mark.parametrize("name", CALLS_AT_EXIT)
def test_a_daemon_thread_inside_a_long_call_lets_the_interpreter_exit(name):
    runs = []
    for i in range(4):
        ending, code = ENDINGS[i % 2]
        child = EXITING_CHILD.format(setup=CALLS_AT_EXIT[name], delay=0.01 * (i + 1),
                                     ending=ending)
        runs.append((code, subprocess.Popen([sys.executable, "-c", child],
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            text=True)))
    for code, child in runs:
        try:
            _, err = child.communicate(timeout=TIMEOUT * SLOWER)
        finally:
            child.kill()
        assert (child.returncode, err) == (code, ""), err[-3000:]


# The thread that finalises the interpreter takes the GIL back as usual: a long call
# from a finaliser run as the modules are cleared ends, and so does the process.
FINALISING_CHILD = """
from tamblix._native import parser

parser.parse_expression(f := "[" + ",".join(["x*x*x"] * 100_000) + "]")
parser.cache_clear()

class Last:
    def __del__(self, parser=parser, f=f):
        parser.parse_expression(f)
        parser.cache_clear()
        print("parsed", flush=True)

last = Last()
"""


def test_a_long_call_while_the_interpreter_exits_ends():
    done = subprocess.run([sys.executable, "-c", FINALISING_CHILD], capture_output=True,
                          text=True, timeout=TIMEOUT * SLOWER)
    assert (done.returncode, done.stdout, done.stderr) == (0, "parsed\n", "")
