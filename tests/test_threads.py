"""Threads: solves on shared engines from several threads at once give exactly what the
same solves give one after the other (the parse cache and the function table are shared
by all); a thread that meddles with every list it finds cannot touch a result list before
it is complete; an argument reshaped or retyped while the engine reads it gives an answer
or an error, never a fault."""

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


# Arguments that a signal handler reshapes or retypes whenever the engine lets Python code
# run while it reads them (a poll, a copy), in direct calls that take the host's array as
# it is: (setup, the handler's change, what restores the argument, the call, and the
# answers it may give).  A guarded array ends where a page that cannot be read begins, so
# that reading past its end faults at once.
CHANGED_ARGUMENTS = {
    "fused program over booleans retyped to floats": (
        "x = guarded(np.bool_, 1 << 16); x[:] = True",
        "x.dtype = np.float64",
        "x.dtype = np.bool_",
        "evaluate_expression('x == (' + ' * '.join(['1.0'] * 25) + ')', {'x': x})",
        "(len(got), got.all(), got.any()) in {(1 << 16, True, True), (1 << 13, False, False)}",
    ),
    "membership of numbers whose members become zero-dimensional": (
        "x = np.arange(1 << 20); y = np.array([5])",
        "y.shape = ()",
        "y.shape = (1,)",
        "operators.within_in(x, y)",
        "got.tolist() == (x == 5).tolist()",
    ),
    "membership of dates whose members become zero-dimensional": (
        "x = np.arange(1 << 20).astype('M8[s]'); y = np.array([5], dtype='M8[s]')",
        "y.shape = ()",
        "y.shape = (1,)",
        "operators.within_in(x, y)",
        "got.tolist() == (x == y.reshape(-1)[0]).tolist()",
    ),
    "membership of floats read in place, retyped to narrower floats": (
        "x = guarded(np.float64, 1 << 20); x[:] = np.arange(1 << 20) % 9; y = np.array([5.0, 7.0]); "
        "wide = np.isin(x, y).tolist(); narrow = np.isin(x.view(np.float32), y).tolist()",
        "x.dtype = np.float32",
        "x.dtype = np.float64",
        "operators.within_in(x, y)",
        "got.tolist() in (wide, narrow)",
    ),
    "membership of integers against object members reshaped": (
        "x = guarded(np.int64, 1 << 16); x[:] = np.arange(1 << 16); "
        "y = np.array([str(k) for k in range(1 << 18)], dtype=object); y[-1] = 5",
        "y.shape = (1 << 17, 2)",
        "y.shape = (1 << 18,)",
        "operators.within_in(x, y)",
        "got.tolist() == (x == 5).tolist()",
    ),
    "texts in one text, the texts reshaped": (
        "x = guarded('<U2', 1 << 18); x[:] = 'ab'",
        "x.shape = (1 << 17, 2)",
        "x.shape = (1 << 18,)",
        "operators.within_in(x, 'a b ab')",
        "got.tolist() == [True] * (1 << 18)",
    ),
    "texts of objects in one text, reshaped": (
        "x = np.array(['ab', 'b '] * (1 << 16), dtype=object)",
        "x.shape = (1 << 16, 2)",
        "x.shape = (1 << 17,)",
        "operators.within_not_in(x, 'a b ab')",
        "got.tolist() == [False] * (1 << 17)",
    ),
    "repetition of texts by counts retyped to wider integers": (
        "x = np.array(['ab'] * 4096, dtype=np.dtypes.StringDType()); "
        "y = guarded(np.int8, 4096); y[:] = 0",
        "y.dtype = np.int64",
        "y.dtype = np.int8",
        "evaluate_expression('x * y', {'x': x, 'y': y})",
        "got.tolist() == [''] * 4096",
    ),
    "repetition of object texts reshaped": (
        "x = np.array(['ab', 'cé'] * (1 << 15), dtype=object)",
        "x.shape = (1 << 15, 2)",
        "x.shape = (1 << 16,)",
        "evaluate_expression('x * 3', {'x': x})",
        "got.size == 1 << 16 and got.ravel().tolist() == ['ababab', 'cécécé'] * (1 << 15)",
    ),
    "find with starts retyped to wider integers": (
        "x = np.array(['banana'] * (1 << 16)); k = guarded(np.int32, 1 << 16); k[:] = 2",
        "k.dtype = np.int64",
        "k.dtype = np.int32",
        "evaluate_expression('find(x, \"a\", k)', {'x': x, 'k': k})",
        "got.tolist() == [3] * (1 << 16)",
    ),
    "distinct texts of a text array reshaped": (
        "x = np.array([f't{i % 5000}' for i in range(1 << 16)])",
        "x.shape = (1 << 15, 2)",
        "x.shape = (1 << 16,)",
        "evaluate_expression('multiple_text(x)', {'x': x})",
        "got == ', '.join(f't{i}' for i in range(5000))",
    ),
    "distinct texts of an object array emptied": (
        "x = np.array([f't{i}' for i in range(1 << 16)], dtype=object); y = x.copy()",
        "x[:] = None",
        "x[:] = y",
        "evaluate_expression('multiple_text(x)', {'x': x})",
        "type(got) is str",
    ),
    # Entries compared as host values are read one at a time, with polls between them.
    "distinct values of half floats retyped to complex": (
        "x = guarded(np.float16, 1 << 12); x[:] = np.arange(1 << 12) % 256; "
        "halves = list(dict.fromkeys(x.tolist())); "
        "pairs = list(dict.fromkeys(x.view(np.complex64).tolist()))",
        "x.dtype = np.complex64",
        "x.dtype = np.float16",
        "algorithms.np_unique(x)",
        "got.tolist() in (halves, pairs)",
    ),
    "distinct values of half floats reshaped": (
        "x = guarded(np.float16, 1 << 12); x[:] = np.arange(1 << 12) % 256; "
        "halves = list(dict.fromkeys(x.tolist()))",
        "x.shape = (2, 1 << 11)",
        "x.shape = (1 << 12,)",
        "evaluate_expression('unique(x)', {'x': x})",
        "got.tolist() == halves",
    ),
    "distinct values of dates retyped to complex": (
        "x = guarded('M8[s]', 1 << 12); x[:] = np.arange(1 << 12) % 256; "
        "dates = list(dict.fromkeys(x.tolist())); "
        "pairs = list(dict.fromkeys(x.view(np.complex128).tolist()))",
        "x.dtype = np.complex128",
        "x.dtype = 'M8[s]'",
        "algorithms.np_unique(x)",
        "got.tolist() in (dates, pairs)",
    ),
    # An object array cannot lie before a guard page: read past its end, it gives
    # pointers that are not objects.
    "sort of object texts reshaped": (
        "x = np.array([f'{i:05d}' for i in range(1 << 16)][::-1], dtype=object); "
        "expected = sorted(x.tolist())",
        "x.shape = (1 << 15, 2)",
        "x.shape = (1 << 16,)",
        "algorithms.np_sort(x)",
        "got.tolist() == expected",
    ),
    "sort of object numbers reshaped": (
        "x = np.array(list(range(1 << 16))[::-1], dtype=object); expected = sorted(x.tolist())",
        "x.shape = (1 << 15, 2)",
        "x.shape = (1 << 16,)",
        "evaluate_expression('sort(x)', {'x': x})",
        "got.tolist() == expected",
    ),
}

ARGUMENT_CHANGED_BY_A_HANDLER = """
import ctypes
import mmap
import signal
import numpy as np
from tamblix._native import operators
from tamblix.sdk.engines.expression.interpreter import evaluate_expression
from tamblix.sdk.engines.helpers import algorithms

libc = ctypes.CDLL(None)
libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]

def guarded(dtype, count):
    size = count * np.dtype(dtype).itemsize
    pages = -(-size // mmap.PAGESIZE)
    memory = mmap.mmap(-1, (pages + 1) * mmap.PAGESIZE)
    array = np.frombuffer(memory, dtype, count, pages * mmap.PAGESIZE - size)
    assert libc.mprotect(array.ctypes.data + size, mmap.PAGESIZE, 0) == 0  # PROT_NONE
    return array

{setup}

def change(*_):
    try:
        {change}
    except ValueError:  # changed already, or an array in use by a view
        pass

answers = set()
signal.signal(signal.SIGALRM, change)
signal.setitimer(signal.ITIMER_REAL, 1e-4, 1e-4)
for _ in range(100):
    {restore}
    try:
        got = {call}
        answers.add("right" if {right} else f"misread {{got!r:.200}}")
    except (ValueError, TypeError) as error:
        answers.add(type(error).__name__)
signal.setitimer(signal.ITIMER_REAL, 0)
print(sorted(answers))
"""


@pytest.mark.parametrize("case", CHANGED_ARGUMENTS)
def test_an_argument_changed_while_it_is_read_gives_an_answer_or_an_error(case):
    setup, change, restore, call, right = CHANGED_ARGUMENTS[case]
    result = run_python(ARGUMENT_CHANGED_BY_A_HANDLER.format(
        setup=setup, change=change, restore=restore, call=call, right=right))
    assert result.returncode == 0, result.stderr[-3000:]
    assert set(eval(result.stdout)) <= {"right", "ValueError", "TypeError"}, result.stdout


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
    "find, texts and none reshaped": (
        "evaluate_expression('find(a, \"b\")', {'a': a})",
        "np.array(['ab', None] * (1 << 17), dtype=object)", "a.shape = (1 << 17, 2)"),
}


# The child of the tests below: three calls, each over a new `argument` as `a`, which
# the other thread changes the moment the call first lets the GIL go; after each call it
# prints `check` of what the call found.
CALLED_WHILE_CHANGED = """
import sys
import threading
import time
import warnings
import numpy as np
from tamblix.sdk.engines.expression.functions import logic
from tamblix.sdk.engines.expression.interpreter import evaluate_expression
from tamblix.sdk.engines.helpers import algorithms

# NumPy 2.5 deprecates setting an array's shape or dtype in place; the
# meddler does it on purpose, as a host's thread still may.
warnings.simplefilter("ignore", DeprecationWarning)
{setup}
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
        a = {argument}
        armed.set()
        found = {call}
        print({check}, end=" ")
finally:
    done = True
    meddler.join()
"""


def called_while_changed(call, argument, change, check, setup=""):
    """What the child printed, with its exit status and errors."""
    result = run_python(CALLED_WHILE_CHANGED.format(
        setup=setup, argument=argument, change=change, call=call, check=check))
    return result.returncode, result.stdout, result.stderr


@pytest.mark.parametrize("call, argument, change", CHANGED_WHILE_CALLED.values(),
                         ids=CHANGED_WHILE_CALLED.keys())
def test_a_call_over_an_array_another_thread_changes_meanwhile(call, argument, change):
    assert called_while_changed(call, argument, change, "len(found) <= len(a)") == (
        0, "True " * 3, "")


# NumPy's text sorts read the element size of the array they sort as they start, after
# NumPy lets the GIL go: a sort of the host's own array that another thread widens then
# reads past its end.  The sort is of what the array held before or after the change.
@pytest.mark.parametrize("call", ["algorithms.np_sort(a)",
                                  "evaluate_expression('sort(a)', {'a': a})"])
@pytest.mark.parametrize("kind", ["U8", "S8"])
def test_a_text_sort_over_an_array_another_thread_widens_meanwhile(kind, call):
    setup = (f"made = np.random.default_rng(1).integers(0, 10**8, 1 << 18).astype({kind!r})\n"
             "wide = made.view(made.dtype.kind + '16')\n"
             "answers = (np.sort(made), np.sort(wide))")
    assert called_while_changed(
        call, "made.copy()", "a.dtype = wide.dtype",
        "any(np.array_equal(found, answer) for answer in answers)", setup) == (
        0, "True " * 3, "")
