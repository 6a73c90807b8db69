"""Arguments and module names that run Python code where the engine compares, reads or
walks them, each a function returning what the engine gave.  The tests run each case in
a fresh interpreter (`python hostile_cases.py <case>` prints the repr of the outcome),
because a fault here would end the whole process."""

import sys
import threading

import numpy as np
from lark import Token, Tree

from expression import Expression
from tamblix.sdk.engines.expression import base, validator

FORMULA = "xyzzy_var_name"


def fresh_name():
    """The formula's name as a new str object at every call."""
    return "".join(["xyzzy_", "var_name"])


def outcome(call):
    try:
        return "value", call()
    except Exception as error:  # noqa: BLE001 - failures are outcomes too
        return type(error).__name__, str(error)


def reentrant_key():
    """A key whose comparison solves the same formula with a plain key, which makes the
    cached formula take that key as its name."""

    class Key(str):
        calls = 0
        __hash__ = str.__hash__

        def __eq__(self, other):
            Key.calls += 1
            if Key.calls == 1:
                return True  # the test whether the argument is referenced
            Expression().solve(FORMULA, {fresh_name(): 2})
            return False  # the lookup of the variable

    def solve():
        Key.calls = 0
        return Expression().solve(FORMULA, {Key(FORMULA): 1})

    return [outcome(solve) for _ in range(3)]


def key_compared_in_another_thread():
    """One thread compares a slow key while another solves the same formula with new
    plain keys."""
    sys.setswitchinterval(1e-6)

    class SlowKey(str):
        calls = 0
        __hash__ = str.__hash__

        def __eq__(self, other):
            SlowKey.calls += 1
            for _ in range(200):
                pass
            # Referenced, but not found when the variable is looked up.
            return SlowKey.calls == 1

    done = threading.Event()
    plain = []

    def plain_keys():
        while not done.is_set():
            plain.append(Expression().solve(FORMULA, {fresh_name(): 2}))

    thread = threading.Thread(target=plain_keys)
    thread.start()
    slow = set()
    for _ in range(3000):
        SlowKey.calls = 0
        slow.add(outcome(lambda: Expression().solve(FORMULA, {SlowKey(FORMULA): 1})))
    done.set()
    thread.join()
    return sorted(slow), sorted(set(plain)), len(plain) > 0


class ResizesItsArray:
    """An item whose `__class__` resizes the array holding it (once) and claims None."""

    array = None

    @property
    def __class__(self):
        if ResizesItsArray.array is not None:
            array, ResizesItsArray.array = ResizesItsArray.array, None
            array.resize(1_000_000, refcheck=False)
        return type(None)


def array_resized_while_validated():
    arr = np.array([ResizesItsArray(), 1.5, 2.5], dtype=object)
    ResizesItsArray.array = arr
    result = outcome(lambda: Expression().solve("x", {"x": arr}))
    if result[0] == "value":
        return len(result[1]), result[1][:3], sorted({type(item).__name__ for item in result[1][1:]})
    return result


def array_resized_while_converted():
    arr = np.array([ResizesItsArray(), 1.5, 2.5], dtype=object)
    ResizesItsArray.array = arr
    result = outcome(lambda: validator.convert_to_external_value(arr))
    if result[0] == "value":
        return len(result[1]), result[1][:3], sorted({type(item).__name__ for item in result[1][1:]})
    return result


def settings_rebound_while_read():
    class Plain:
        ENGINES_EXPRESSION_DEFAULT_DATA_TYPES = ("cpp_var", "str_var")

    class Rebinds:
        @property
        def ENGINES_EXPRESSION_DEFAULT_DATA_TYPES(self):
            base.settings = Plain()
            return ("cpp_var", "str_var")

    results = []
    for _ in range(3):
        base.settings = Rebinds()
        results.append(outcome(lambda: Expression().solve("x + 1", {"x": 1})))
    return results


def quote_kinds_rebound_while_compared():
    class Kind(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            base.REMOVE_QUOTE_TYPES = frozenset({"str_var", "string"})
            return str.__eq__(self, other)

    engine = Expression()
    results = []
    for _ in range(3):
        base.REMOVE_QUOTE_TYPES = frozenset({"str_var", "string"})
        node = Tree(Kind("str_var"), [Token("ESCAPED_STRING_SINGLE", "'a b'")])
        results.append(outcome(lambda: engine._get_data(node)))
    return results


def module_function_rebound_while_called():
    """A replacement of a module name of the facade that rebinds that name while it runs."""

    class Validates:
        def __call__(self, values):
            base.validate_external_values = Validates()
            return None

    results = []
    for _ in range(3):
        base.validate_external_values = Validates()
        results.append(outcome(lambda: Expression().solve("x * 2", {"x": 4})))
    return results


class ShrinksItsArray:
    """An entry whose hash (or count, or float) shrinks the array holding it (once)."""

    array = None

    def shrink(self):
        if ShrinksItsArray.array is not None:
            array, ShrinksItsArray.array = ShrinksItsArray.array, None
            array.resize(1, refcheck=False)

    def __hash__(self):
        self.shrink()
        return 1

    def __index__(self):
        self.shrink()
        return 2


class FloatShrinks(np.float32):
    def __float__(self):
        ShrinksItsArray.shrink(self)
        return 1.0


def shrinking(entries):
    arr = np.empty(len(entries), dtype=object)
    arr[:] = entries
    ShrinksItsArray.array = arr
    return arr


def array_shrunk_while_made_distinct():
    from tamblix.sdk.engines.helpers.algorithms import np_unique

    arr = shrinking([ShrinksItsArray()] + [str(i) for i in range(1000)])
    result = outcome(lambda: np_unique(arr))
    return result[0], len(result[1]), result[1][1:4].tolist(), arr.shape


def array_shrunk_while_sorted():
    from tamblix.sdk.engines.helpers.algorithms import np_sort

    arr = shrinking([FloatShrinks(2.0)] + [float(i) for i in range(1000)])
    result = outcome(lambda: np_sort(arr))
    return result[0], len(result[1]), result[1][:3].tolist(), arr.shape


def array_shrunk_while_repetition_is_counted():
    from tamblix.sdk.engines.expression.interpreter import evaluate_expression

    arr = shrinking(["ab"] * 1000)
    result = outcome(lambda: evaluate_expression("x * n", {"x": arr, "n": ShrinksItsArray()}))
    return result[0], len(result[1]), result[1][:2].tolist()


def array_retyped_while_window_is_read():
    """return's window whose conversion gives the float64 array being read another
    element type (a complex number in place of each pair of floats)."""
    from tamblix.sdk.engines.expression.functions.math import func_return

    arr = np.arange(8, dtype=float)

    class Window:
        def __int__(self):
            arr.dtype = np.complex128
            return 1

    result = outcome(lambda: func_return(arr, Window()))
    return result[0], str(result) == str(outcome(lambda: func_return(arr, 1)))


if __name__ == "__main__":
    print(repr(globals()[sys.argv[1]]()))
