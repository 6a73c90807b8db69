"""Arguments and module names that run Python code where the engine compares, reads or
walks them, each a function returning what the engine gave.  The tests run each case in
a fresh interpreter (`python hostile_cases.py <case>` prints the repr of the outcome),
because a fault here would end the whole process."""

import sys
import threading
import time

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


class Changed:
    """The array or list a case's entries change from inside their own code, once, at the
    first call of one of their methods: `fold` reshapes the array into one row, `drop`
    replaces every entry by None (dropping the only references to them) or empties the
    list."""

    value = None
    how = None

    @classmethod
    def hold(cls, value, how):
        cls.value, cls.how = value, how
        return value

    @classmethod
    def change(cls):
        value, cls.value = cls.value, None
        if value is None:
            return
        if cls.how == "fold":
            value.shape = (1, value.size)
        elif isinstance(value, list):
            value.clear()
        else:
            value[...] = None


class KeyThatFolds(str):
    """A number's text whose hash changes the array holding it."""

    def __hash__(self):
        Changed.change()
        return str.__hash__(self)


class TextThatDrops(str):
    """A text that reads as no number, whose repr changes the array holding it."""

    def __repr__(self):
        Changed.change()
        return str.__repr__(self)


class OperandThatDrops:
    """An object whose arithmetic, comparisons, truth and length change the array or list
    holding it, and then leave the operation to the other operand."""

    def _change(self, *other):
        Changed.change()
        return NotImplemented

    __add__ = __radd__ = __sub__ = __rsub__ = __mul__ = __rmul__ = _change
    __truediv__ = __rtruediv__ = __floordiv__ = __rfloordiv__ = __mod__ = __rmod__ = _change
    __lt__ = __le__ = __gt__ = __ge__ = __eq__ = __ne__ = _change
    __hash__ = object.__hash__

    def __bool__(self):
        Changed.change()
        return True

    def __len__(self):
        Changed.change()
        return 1

    def __getitem__(self, index):
        raise IndexError(index)


class ShownThatFolds:
    """An object the engine does not take, whose text changes the array holding it."""

    def __repr__(self):
        Changed.change()
        return "shown"

    __str__ = __repr__


def entries(kind, count):
    """`count` new entries of one of the classes above, numbers' texts for KeyThatFolds."""
    if kind is KeyThatFolds:
        return [KeyThatFolds(i) for i in range(count)]
    if kind is TextThatDrops:
        return [TextThatDrops("not a number %d" % i) for i in range(count)]
    if kind is ShownThatFolds:
        return [ShownThatFolds()] + [1.5] * (count - 1)
    return [kind() for _ in range(count)]


def held_by_host(kind, shape, how):
    """An object array of `shape` (a list for None, an array of two arrays for "nested")
    holding the only references to its entries, registered as the value they change."""
    if shape is None:
        return Changed.hold(entries(kind, 8), how)
    if shape == "nested":
        inner = held_by_host(kind, (4,), how)
        outer = np.empty(2, dtype=object)
        outer[0] = outer[1] = inner
        return outer
    arr = np.empty(shape, dtype=object)
    arr.reshape(-1)[:] = entries(kind, arr.size)
    return Changed.hold(arr, how)


def formula(text):
    from tamblix.sdk.engines.expression.interpreter import evaluate_expression

    return lambda x: evaluate_expression(text, {"x": x})


def service(name, *further):
    from tamblix.sdk.engines.helpers import mathematical

    return lambda x: getattr(mathematical, name)(x, *further)


def solved(text):
    return lambda x: Expression().solve(text, {"x": x})


OPERATORS = ["x + 1", "x - 1", "x * 2.5", "1 - x", "x / 2", "x // 2", "x % 2", "x < 1", "x >= 1",
             "sum(x + 1)", "x == 1 or x"]
SERVICES = [("scale", 0.0, 2.0), ("annualize", 252), ("normal_quantile",), ("var_to_vol", "0.99"),
            ("vol_to_var", "0.99"), ("vol_to_cvar", "0.99"), ("float_equals", 1.0)]

# Calls that hand the host's array or list to a library routine (pandas' numeric
# coercion, NumPy's casts, element loops, printing, sorting and conversion of lists)
# that walks it while its entries' own code changes it: case -> (entry class, shape or
# None for a list, change, call).
LIBRARY_WALKS = {
    **{f"{name}_of_texts_whose_hash_folds_the_array": (KeyThatFolds, (8,), "fold", formula(f"{name}(x)"))
       for name in ["sum", "abs", "std", "drop_nan", "floor"]},
    "clip_of_texts_whose_hash_folds_the_array":
        (KeyThatFolds, (8,), "fold", formula("clip(x, 0, 5)")),
    **{f"{args[0]}_of_texts_whose_repr_drops_them": (TextThatDrops, (8,), "drop", service(*args))
       for args in SERVICES},
    **{f"operator {text}": (OperandThatDrops, (8,), "drop", formula(text)) for text in OPERATORS},
    "count_where": (OperandThatDrops, (8,), "drop", formula('count_where(x, "<", 1)')),
    "conditional_display": (OperandThatDrops, (8,), "drop", formula('conditional_display(x, "<", 1, 0)')),
    "round_up": (OperandThatDrops, (8,), "drop", formula("round_up(x, 2)")),
    "round_down": (OperandThatDrops, (8,), "drop", formula("round_down(x, 2)")),
    "from_ordinal_days_of_rows": (OperandThatDrops, (2, 4), "drop", formula("from_ordinal_days(x)")),
    "trim": (OperandThatDrops, (8,), "drop", formula('trim(x, "fb", 0)')),
    "days_range": (OperandThatDrops, (8,), "drop", formula('days_range(x, "20241130")')),
    "operator x + 1 over arrays in an array":
        (OperandThatDrops, "nested", "drop", formula("x + 1")),
    "sort_of_arrays_in_an_array": (OperandThatDrops, "nested", "drop", formula("sort(x)")),
    "from_ordinal_days_of_arrays_in_an_array":
        (OperandThatDrops, "nested", "drop", formula("from_ordinal_days(x)")),
    "refused_array_whose_text_folds_it": (ShownThatFolds, (8,), "fold", solved("x")),
    # NumPy shows only the ends of an array past its print threshold.
    "refused_long_array_whose_text_folds_it": (ShownThatFolds, (3000,), "fold", solved("x")),
    "text_form_of_an_array_folded_while_written":
        (ShownThatFolds, (8,), "fold", formula('to_upper(x)')),
    "list_emptied_while_numpy_converts_it": (OperandThatDrops, None, "drop", formula("flip(x)")),
}


class DroppedByAnother:
    """An entry whose arithmetic, comparisons, hash and float() drop every entry of the
    array it was put in, and then leave the operation to the other operand."""

    array = None

    def _drop(self, *other):
        DroppedByAnother.array[...] = None
        return NotImplemented

    __add__ = __radd__ = __sub__ = __rsub__ = __mul__ = __rmul__ = _drop
    __truediv__ = __rtruediv__ = __lt__ = __gt__ = __neg__ = _drop

    def __hash__(self):
        self._drop()
        return 0

    def __float__(self):
        self._drop()
        return 0.5


# Formulas over an object array of host floats, which run no code of the host's, while
# another thread keeps putting entries of DroppedByAnother into it: NumPy lets other
# threads run as it makes its result, before its loop walks the array.
SWAPPED_BY_A_THREAD = {
    text: formula(text) for text in ["x + 1", "1 - x", "x * 2.5", "x / 2", "x < 1", "1 < x"]
}


def entries_swapped_by_a_thread(case, calls="3000"):
    """Outcome kinds of `calls` calls of one of SWAPPED_BY_A_THREAD: the engine read the
    array while the thread let it, and either saw the floats or the other thread's
    entries, whose code then ran on the engine's own copy of them."""
    call = SWAPPED_BY_A_THREAD[case]
    count = 1000
    floats = np.array([float(i) for i in range(count)], dtype=object)
    x = DroppedByAnother.array = floats.copy()
    done = threading.Event()

    def swap():
        while not done.is_set():
            x[...] = np.array([DroppedByAnother() for _ in range(count)], dtype=object)
            time.sleep(0)
            x[...] = floats

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    thread = threading.Thread(target=swap)
    thread.start()
    try:
        kinds = {outcome(lambda: call(x))[0] for _ in range(int(calls))}
    finally:
        done.set()
        thread.join()
        sys.setswitchinterval(interval)
    return sorted(kinds - {"value", "TypeError"})


def library_walk(case):
    """The kind of outcome of one of LIBRARY_WALKS, and the first words of its message."""
    kind, shape, how, call = LIBRARY_WALKS[case]
    result = outcome(lambda: call(held_by_host(kind, shape, how)))
    Changed.value = None
    return result[0], str(result[1]).split(",")[0] if result[0] != "value" else None


if __name__ == "__main__":
    print(repr(globals()[sys.argv[1]](*sys.argv[2:])))
