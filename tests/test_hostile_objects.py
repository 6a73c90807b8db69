"""Arguments, array items and module names that run Python code in the middle of the
engine's work (a key's `__eq__`, an item's `__class__` or `__hash__`, a property, a
replaced module name) give a clean result or exception, never a fault, whatever that code
rebinds, resizes or frees.  Each case runs in a fresh interpreter with the debugging
allocator, which makes freed memory unusable at once (hostile_cases.py)."""

import ast
import os
import subprocess
import sys
import threading
from pathlib import Path

import pytest

from child_process import TIMEOUT
from expression import Expression
from hostile_cases import LIBRARY_WALKS, SWAPPED_BY_A_THREAD

HERE = Path(__file__).parent
NOT_FOUND = ("KeyError", "\"'Variable not found: 'xyzzy_var_name'\"")
RESIZED = "(1000000, [None, 1.5, 2.5], ['float', 'int'])"

CASES = {
    "reentrant_key": repr([NOT_FOUND] * 3),
    "key_compared_in_another_thread": repr(([NOT_FOUND], [2], True)),
    "array_resized_while_validated": RESIZED,
    "array_resized_while_converted": RESIZED,
    "settings_rebound_while_read": repr([("value", 2)] * 3),
    "quote_kinds_rebound_while_compared": repr([("value", "a b")] * 3),
    "module_function_rebound_while_called": repr([("value", 8)] * 3),
    "array_shrunk_while_made_distinct": "('value', 1001, ['0', '1', '2'], (1,))",
    "array_shrunk_while_sorted": "('value', 1001, [0.0, 1.0, np.float32(2.0)], (1,))",
    "array_shrunk_while_repetition_is_counted": "('value', 1, ['abab'])",
    "array_retyped_while_window_is_read": "('value', True)",
}


def child_environment():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(HERE), *sys.path])
    if not env.get("TAMBLIX_SANITIZED"):  # the sanitizer run brings its own allocator
        env["PYTHONMALLOC"] = "debug"
    return env


@pytest.fixture(scope="module")
def finished_cases():
    """Every case started at once, each in its own interpreter."""
    env = child_environment()
    running = {
        case: subprocess.Popen(
            [sys.executable, str(HERE / "hostile_cases.py"), case],
            env=env,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        for case in CASES
    }
    return {case: (process.wait(timeout=TIMEOUT), *process.communicate()) for case, process in running.items()}


@pytest.mark.parametrize("case", CASES)
def test_code_run_by_an_argument_cannot_make_the_engine_read_freed_memory(finished_cases, case):
    status, out, err = finished_cases[case]
    assert (status, out.strip()) == (0, CASES[case]), err[-2000:]


# What the refusal of a value says, whatever its entries' code did to it meanwhile.
REFUSALS = {
    case: ("ValueError", "Invalid type for vectorial argument x")
    for case in ["refused_array_whose_text_folds_it", "refused_long_array_whose_text_folds_it"]
}


@pytest.mark.parametrize("case", LIBRARY_WALKS)
def test_a_library_walks_a_copy_of_the_hosts_array_that_its_entries_cannot_change(case):
    """pandas and NumPy routines (numeric coercion, casts, element loops, printing,
    sorting, the conversion of a list) hold the entries they walk borrowed and read the
    array's shape as they go: the host's entries, whose own code reshapes their array or
    drops them from it in the middle of the walk, give a value or the engine's own
    refusal, never a fault or NumPy's IndexError."""
    done = subprocess.run(
        [sys.executable, str(HERE / "hostile_cases.py"), "library_walk", case],
        env=child_environment(), capture_output=True, text=True, timeout=300,
    )
    assert done.returncode == 0, done.stderr[-2000:]
    kind, message = ast.literal_eval(done.stdout.strip())
    assert kind in {"value", "ValueError", "TypeError"}, message
    if case in REFUSALS:
        assert (kind, message) == REFUSALS[case]


@pytest.mark.parametrize("case", SWAPPED_BY_A_THREAD)
def test_entries_another_thread_puts_in_the_array_never_run_in_a_library_walk(case):
    """Another thread swaps entries whose arithmetic and comparisons drop the array's
    entries into an array of host floats while formulas run over it: the engine walks
    the host's array itself, or hands NumPy a copy that holds the entries it read."""
    done = subprocess.run(
        [sys.executable, str(HERE / "hostile_cases.py"), "entries_swapped_by_a_thread", case],
        env=child_environment(), capture_output=True, text=True, timeout=TIMEOUT,
    )
    assert done.returncode == 0, done.stderr[-2000:]
    assert ast.literal_eval(done.stdout.strip()) == []


def test_threads_with_hostile_keys_get_the_serial_results():
    """Keys whose comparison is slow Python code, solved in several threads beside plain
    keys that the cached formula keeps swapping in as its name."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)

    class SlowKey(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            for _ in range(100):
                pass
            return str.__eq__(self, other)

    formula = "alpha_name + beta_name * 2"
    expected = {"slow": 7, "plain": 11, "missing": "KeyError"}
    seen = [set() for _ in range(4)]

    def solve(kind):
        alpha, beta = "".join(["alpha", "_name"]), "".join(["beta", "_name"])
        if kind == "slow":
            args = {SlowKey(alpha): 1, SlowKey(beta): 3}
        elif kind == "plain":
            args = {alpha: 3, beta: 4}
        else:
            args = {SlowKey(alpha): 1}
        try:
            return Expression().solve(formula, args)
        except KeyError:
            return "KeyError"

    def work(index, kind):
        for _ in range(400):
            got = solve(kind)
            if got != expected[kind]:
                seen[index].add((kind, got))

    kinds = ["slow", "plain", "missing", "plain"]
    threads = [threading.Thread(target=work, args=(i, kind)) for i, kind in enumerate(kinds)]
    try:
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert seen == [set()] * 4
