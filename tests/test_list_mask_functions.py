"""List family: masks (where_np, map, filter), apply by name and group_by."""

import inspect
import warnings

import numpy as np
import pytest
from hypothesis import assume, example, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from child_process import output_of
from flooding_inputs import assert_holds_pace
from one_type_arrays import NUMERIC_TYPES, numeric_elements, one_type_arrays
from shared_arguments import VIEWS
from tamblix.sdk.engines.expression import Expression
from tamblix.sdk.engines.expression.functions import list as L
from tamblix.sdk.engines.expression.functions.base import get_functions
from tamblix.sdk.engines.expression.interpreter import evaluate_expression

NAN, INF = float("nan"), float("inf")


def obj(*items):
    out = np.empty(len(items), dtype=object)
    out[:] = list(items)
    return out


def arr(*items, dtype=None):
    return np.array(items, dtype=dtype)


def same(actual, expected):
    """Equal arrays of equal element type, shape and entries (NaN equals NaN)."""
    return (
        isinstance(actual, np.ndarray)
        and actual.dtype == expected.dtype
        and actual.shape == expected.shape
        and all(
            a == e or (a != a and e != e) for a, e in zip(actual.ravel().tolist(),
                                                          expected.ravel().tolist())
        )
        and all(type(a) is type(e) for a, e in zip(actual.ravel().tolist(),
                                                   expected.ravel().tolist()))
    )


def solve(formula, variables=None):
    return Expression().solve(formula, variables or {})


T, F = True, False

# --- where_np ----------------------------------------------------------------------

WHERE_ROWS = [
    ((arr(T, F, T), arr(1, 2, 3), arr(4, 5, 6)), arr(1, 5, 3)),
    (([T, F, T], [1, 2, 3], [4, 5, 6]), arr(1, 5, 3)),
    ((arr(), arr(), arr()), arr()),
    ((arr(T), arr(), arr()), arr()),
    ((arr(T, F), arr(1), arr(2)), arr(1, 2)),
    ((arr(T, F), 1, arr(2, 2)), arr(1, 2)),
    ((arr(T, F), arr(1, 1), 2), arr(1, 2)),
    ((arr(T, F, T, F, T), obj(None, 2, 3, 4, 5), arr(6, 7, 8, 9, 10)), obj(None, 7, 3, 9, 5)),
    ((True, 1, 2), arr(1)),
    ((False, 1, 2), arr(2)),
    ((True, obj(None, 2, 3, 4, 5), arr(6, 7, 8, 9, 10)), obj(None, 2, 3, 4, 5)),
    ((arr(F), obj(None, 2, 3, 4, 5), arr(6, 7, 8, 9, 10)), obj(6, 7, 8, 9, 10)),
    ((None, 1, 2), np.array([], dtype=np.int64)),
]


@pytest.mark.parametrize("args, expected", WHERE_ROWS)
def test_where_np(args, expected):
    assert same(L.func_where_np(*args), expected)


@pytest.mark.parametrize(
    "args",
    [
        (arr(T, F), arr(), arr()),
        (arr(T, F), arr(1), arr()),
        (arr(T, F), 1, arr(6, 7, 8, 9, 10)),
        (arr(T, F), arr(6, 7, 8, 9, 10), 1),
    ],
)
def test_where_np_refuses_shapes_that_do_not_broadcast(args):
    with pytest.raises(ValueError, match="^operands could not be broadcast together with shapes"):
        L.func_where_np(*args)


# --- map ------------------------------------------------------------------------------

MAP_ROWS = [
    ((arr(1, 2, 3, 4, 5),), arr(1, 2, 3, 4, 5)),
    ((obj(1, None, 3, None, 5), arr(F, T, F, T, F), 0), obj(1, 0, 3, 0, 5)),
    ((arr(1, 2, 3, 4, 5), arr(T, F, T, F, T), 100, arr(F, T, F, T, F), 200),
     arr(100, 200, 100, 200, 100)),
    ((arr("a", "b", "c", "d"), arr(T, F, T, F), "z"), arr("z", "b", "z", "d")),
    ((obj(None, 2, None, 4), arr(T, F, T, F), "z"), obj("z", 2, "z", 4)),
    ((obj(None, "b", 3, "d"), arr(T, F, T, F), "z"), obj("z", "b", "z", "d")),
    ((arr(1, 2, 3), arr(T, T, F), 7, arr(F, T, T), 9), arr(7, 9, 9)),
    ((arr(1, 2, 3), arr(T, F, F), 7, arr(F, F, T)), arr(7, 2, 3)),
    ((arr(1.5, 2.5), arr(T, F), 3), arr(3.0, 2.5)),
    ((arr(1, 2, 3), arr(T, F, T), arr(8, 9)), arr(8, 2, 9)),
    ((arr(F, F), arr(T, F), 1), arr(T, F)),
    ((arr(1.0, 2.0), arr(F, T), None), arr(1.0, NAN)),
    ((arr(1.0, 2.0), arr(T, F), 2**53), arr(2.0**53, 2.0)),
    ((arr(1, 2), arr(T, F), "5"), arr(5, 2)),
]


@pytest.mark.parametrize("args, expected", MAP_ROWS)
def test_map_writes_into_the_array_it_is_given(args, expected):
    result = L.func_map(*args)
    assert result is args[0]
    assert same(result, expected)


@pytest.mark.parametrize(
    "target, value, text",
    [
        (arr("a", "b"), "zz", "Value 'zz' cannot be stored whole in an array of element type <U1."),
        (arr(1, 2), 2.5, "Value 2.5 cannot be stored whole in an array of element type int64."),
        (arr(1, 2), arr(2.5), None),
        (arr(T, F), 2, "Value 2 cannot be stored whole in an array of element type bool."),
        (arr("ab", "cd"), 123, None),
        (arr(T, F), "False", "Value 'False' cannot be stored whole in an array of element type bool."),
        (arr(1.0, 2.0), 2**53 + 1,
         "Value 9007199254740993 cannot be stored whole in an array of element type float64."),
        (arr(1.0, 2.0), np.int64(2**53 + 1), None),
        (arr(1.0, 2.0), 2**70 + 1, None),
        (arr("a", "bcde"), None, "Value None cannot be stored whole in an array of element type <U4."),
        (arr(1, 2, dtype=np.int8), 300, "Value 300 cannot be stored whole in an array of element type int8."),
        (arr(1, 2, dtype=np.uint8), -1, None),
        (arr(1, 2), 10**20, None),
    ],
)
def test_map_refuses_values_it_would_cut_before_writing_anything(target, value, text):
    before = target.copy()
    with pytest.raises(ValueError) as caught:
        L.func_map(target, np.ones(2, dtype=bool), target[0], np.ones(2, dtype=bool), value)
    if text is not None:
        assert str(caught.value) == text
    assert same(target, before)


@pytest.mark.parametrize(
    "formula, variables",
    [
        ('map(b, [True, False], "False")', {"b": [True, False]}),
        ("map(x, [True, False], y)", {"x": [1.0, 2.0], "y": 2**53 + 1}),
        ('map(s, s == "a", None)', {"s": ["a", "bcde"]}),
        ("map(x, x > 1, 300)", {"x": np.array([1, 2], dtype=np.int8)}),
        ("map(x, x > 1, -1)", {"x": np.array([1, 2], dtype=np.uint8)}),
        ("map(x, x > 1, 100000000000000000000)", {"x": [1, 2]}),
    ],
)
def test_map_refuses_through_the_engine_what_the_element_type_would_change(formula, variables):
    with pytest.raises(ValueError, match="cannot be stored whole"):
        solve(formula, variables)


def test_map_failing_pair_keeps_the_writes_before_it():
    target = arr(1, 2, 3)
    with pytest.raises(IndexError):
        L.func_map(target, arr(T, F, F), 7, arr(T, F), 9)
    assert same(target, arr(7, 2, 3))


@pytest.mark.parametrize(
    "formula, values, expected",
    [
        ("map(x, x > 2, 0, x > 6, 1)", [1, 5, 9], [1, 0, 1]),
        ("x + map(x, x > 2, 0)", [1, 5], [2, 0]),
        ("map(x, x > 2, 0) + x", [1, 5], [2, 0]),
        ("map(x, x == None, 0)", [1, None, 3], [1, 0, 3]),
        ("map(x, x > 1, None)", [1.0, 2.0], [1.0, None]),
    ],
)
def test_map_through_the_engine(formula, values, expected):
    host = list(values)
    assert solve(formula, {"x": host}) == expected
    assert host == values


# The host's own code run during the call (a value's array form, a mask's length) stands
# for another thread or a signal handler that reshapes the array meanwhile: the masks
# made for it no longer fit it.
def reshaped_to_rows(array):
    array.resize((2, array.size // 2), refcheck=False)  # same entries, same memory


class ReshapingValue:
    def __init__(self, target):
        self.target = target

    def __array__(self, dtype=None, copy=None):
        reshaped_to_rows(self.target)
        return np.array(0)


class ReshapingMask(np.ndarray):
    def __len__(self):
        reshaped_to_rows(self.target)
        return super().__len__()


def test_an_array_reshaped_while_map_or_filter_indexes_it_is_refused_with_value_error():
    x = np.arange(8)
    with pytest.raises(ValueError, match="^The array changed while it was indexed"):
        evaluate_expression("map(x, x > 1, v)", {"x": x, "v": ReshapingValue(x)})
    x = np.arange(8)
    mask = (x > 1).view(ReshapingMask)
    mask.target = x
    with pytest.raises(ValueError, match="^The array changed while it was indexed"):
        evaluate_expression("filter(x, m)", {"x": x, "m": mask})


# --- filter -----------------------------------------------------------------------------

FILTER_ROWS = [
    ((arr(), arr()), arr()),
    ((arr(1, 2, 3, 4, 5), arr(F, F, F, F, F)), np.array([], dtype=np.int64)),
    ((arr(1, 2, 3, 4, 5), arr(T, T, T, T, T)), arr(1, 2, 3, 4, 5)),
    ((arr(1, 2, 3, 4, 5), arr(T, F, T, F, T)), arr(1, 3, 5)),
    ((arr("a", "b", "c", "d"), arr(T, F, T, F)), arr("a", "c")),
    ((obj(None, 2, None, 4), arr(T, F, T, F)), obj(None, None)),
    ((obj(None, "b", 3, "d"), arr(F, F, T, F)), obj(3)),
    ((arr(1, 2, 3), arr()), np.array([], dtype=np.int64)),
    ((arr(1, 2, 3), obj()), np.array([], dtype=np.int64)),
    ((arr(1, 2, 3), arr(2, 0)), arr(3, 1)),
]


@pytest.mark.parametrize("args, expected", FILTER_ROWS)
def test_filter(args, expected):
    assert same(L.func_filter(*args), expected)


@pytest.mark.parametrize(
    "args, error",
    [
        ((arr(1, 2, 3), arr(T, F)), IndexError),
        ((arr(1, 2, 3), np.array(True)), TypeError),
        ((arr(1, 2, 3), arr(7)), IndexError),
    ],
)
def test_filter_failures(args, error):
    with pytest.raises(error):
        L.func_filter(*args)


def test_filter_with_a_scalar_mask_indexes_as_numpy_does():
    assert same(L.func_filter(arr(1, 2), True), np.array([[1, 2]]))


# --- apply -------------------------------------------------------------------------------

ROWS = np.arange(10).reshape(2, 5)
WORDS = obj(arr("hello", "world"), arr("foo", "bar"))
RAGGED = obj(arr("a", "b"), arr("c", "d", "e"))


@pytest.mark.parametrize(
    "args, expected",
    [
        ((ROWS, "at", 0), arr(0, 5)),
        ((ROWS, "at", -1), arr(4, 9)),
        ((ROWS, "at", True), arr(1, 6)),
        ((ROWS, "at", 9), obj(None, None)),
        ((ROWS, "at", None), obj(None, None)),
        ((np.arange(5).reshape(1, 5), "at", 2), arr(2)),
        ((WORDS, "at", 0), arr("hello", "foo")),
        ((WORDS, "at", 1), arr("world", "bar")),
        ((WORDS, "len"), arr(2, 2)),
        ((RAGGED, "at", 2), obj(None, np.str_("e"))),
        ((RAGGED, "at", -1), arr("b", "e")),
        ((arr(), "at", 0), arr()),
        ((arr(), "at", "refused", "anyway", 1, 2), arr()),
        ((np.array([["hello", "world"], ["foo", "bar"]]), "at", 1), arr("world", "bar")),
        ((WORDS, np.str_("at"), 0), arr("hello", "foo")),
        ((arr(1, 2, 3), "apply", "len"), None),
    ],
)
def test_apply(args, expected):
    before = [a.copy() for a in WORDS]
    if expected is None:
        with pytest.raises(TypeError):
            L.func_apply(*args)
        return
    assert same(L.func_apply(*args), expected)
    assert all(same(a, b) for a, b in zip(WORDS, before))


@pytest.mark.parametrize("name, shown", [("does_not_exist", "does_not_exist"), ("AT", "AT"),
                                         ("func_at", "func_at"), (5, "5")])
@pytest.mark.parametrize("values", [ROWS, arr(), None])
def test_apply_names_not_in_the_table(name, shown, values):
    with pytest.raises(KeyError) as caught:
        L.func_apply(values, name)
    assert caught.value.args == (f"Function not found: '{shown}'",)
    assert isinstance(caught.value.__cause__, KeyError)


@pytest.mark.parametrize("values", [None, 5, np.array(3)])
def test_apply_over_a_value_that_cannot_be_iterated(values):
    with pytest.raises(TypeError):
        L.func_apply(values, "at", 0)


def test_apply_stops_at_the_first_failing_element():
    calls = []
    table = get_functions()

    def probe(x, *args):
        calls.append(x)
        if x == 2:
            raise RuntimeError("stop")
        return x

    table["probe_for_apply"] = probe
    try:
        with pytest.raises(RuntimeError, match="stop"):
            L.func_apply(arr(1, 2, 3), "probe_for_apply")
    finally:
        del table["probe_for_apply"]
    assert calls == [1, 2]


@pytest.mark.parametrize(
    "formula, variables, expected",
    [
        ("apply([[1, 2, 3], [4, 5, 6]], \"at\", 1)", {}, [2, 5]),
        ("apply([[1, 2], [3, 4]], name, 0)", {"name": "at"}, [1, 3]),
    ],
)
def test_apply_through_the_engine(formula, variables, expected):
    assert solve(formula, variables) == expected


def test_apply_with_ragged_results_fails_in_the_array_construction():
    with pytest.raises(ValueError):
        L.func_apply(obj(arr(1, 2), arr(1, 2, 3)), "slice", 0, 5)


# A deadline's signal handler raising while one call over the whole array runs (NumPy
# code of Python's own runs inside it, where the handler is called).
DEADLINE_DURING_A_WHOLE_CALL = """
import signal
import numpy as np
from tamblix.sdk.engines.expression.functions import list as L

def deadline(*_):
    raise TimeoutError("deadline")

signal.signal(signal.SIGALRM, deadline)
values = np.random.default_rng(0).random(10_000_000)
# The function table is built first: its imports stat and list files, and the host's
# import machinery takes an OSError there (TimeoutError is one) for a missing file.
L.func_apply(values[:10], "sqrt")
signal.setitimer(signal.ITIMER_REAL, 0.01)
try:
    L.func_apply(values, "sqrt")
    print("finished")
except TimeoutError as error:
    print("TimeoutError:", error)
"""


def test_a_signal_handlers_exception_during_a_whole_array_call_passes_through():
    # Not taken for a failure of the call, after which each element would be called.
    assert output_of(DEADLINE_DURING_A_WHOLE_CALL).splitlines() == [
        "TimeoutError: deadline"]



# The same with a deadline of the type of a failure the whole call meets itself, after
# which each element is called: only where it came from tells it apart.  The alarm
# goes off at a different moment of each solve; a solve that ends before it says so.
# A handler of the host's may also be native code (no frame of Python's):
# divmod(signum, frame) raises TypeError.
DEADLINE_OF_A_CALLS_OWN_TYPE = """
import signal
import numpy as np
from expression import Expression

{handler}
signal.signal(signal.SIGALRM, deadline)
values = np.random.default_rng(0).random(3_000_000)
solve = Expression().solve
solve('apply(x, "sqrt")', {{"x": values[:10]}})
for step in range(1, 16):
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.002 * step)
        solve('apply(x, "sqrt")', {{"x": values}})
        print("before the alarm" if signal.setitimer(signal.ITIMER_REAL, 0)[0] else "lost")
    except Deadline:
        print("Deadline")
"""

RAISING = "class Deadline({}):\n    pass\ndef deadline(*_):\n    raise Deadline('deadline')"
DEADLINE_HANDLERS = {
    **{base: RAISING.format(base) for base in
       ["ValueError", "TypeError", "ArithmeticError", "FloatingPointError"]},
    "native": "Deadline = TypeError\ndeadline = divmod",
}


@pytest.mark.parametrize("handler", DEADLINE_HANDLERS)
def test_a_signal_handlers_exception_of_a_whole_calls_own_type_passes_through(handler):
    script = DEADLINE_OF_A_CALLS_OWN_TYPE.format(handler=DEADLINE_HANDLERS[handler])
    outcomes = output_of(script).splitlines()
    assert "lost" not in outcomes and "Deadline" in outcomes, outcomes

def call_outcome(call):
    """A call's result or error, with the warnings it reports (each one, however often)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            given = ("result", call())
        except Exception as error:  # the same error, from the same entry
            given = ("error", type(error), str(error))
    return given, [(w.category, str(w.message)) for w in caught]


def same_call_outcome(actual, expected):
    (given, reported), (wanted, expected_reports) = actual, expected
    if reported != expected_reports or given[0] != wanted[0]:
        return False
    return same(given[1], wanted[1]) if given[0] == "result" else given == wanted


def per_entry(values, name, *extra):
    """apply's own steps: the function called for each entry, the results gathered."""
    function = get_functions()[name]
    return np.array([function(entry, *extra) for entry in values])


NUMBER_FUNCTIONS = ["sqrt", "abs", "rint", "square", "cbrt", "exp", "log", "log2", "log10", "sign"]
NUMBERS = st.one_of(
    st.sampled_from([0.0, -0.0, 1.0, -1.0, 2.5, 4.0, 1e300, -1e-300, 5e-324, INF, -INF, NAN,
                     2.0**63, -(2.0**63), 127.0, 255.0, 1e20, 710.0, -746.0]),
    st.floats(allow_nan=True, allow_infinity=True),
)


@settings(max_examples=150, deadline=None)
@given(st.lists(NUMBERS, min_size=1, max_size=8),
       st.sampled_from(["float64", "float32", "float16", "int64", "int32", "int8", "uint8",
                        "uint64", "bool", ">f8", ">i8"]),
       st.sampled_from(list(VIEWS)), st.sampled_from(NUMBER_FUNCTIONS),
       st.sampled_from(["warn", "ignore", "raise"]))
# NumPy's cbrt over a reversed view rounds 2.0's root up by one unit in the last place.
@example([2.0], "float64", "reversed", "cbrt", "ignore")
def test_apply_over_numbers_gives_what_the_calls_per_entry_give(numbers, dtype, view, name, mode):
    with np.errstate(all="ignore"):
        values = np.array(numbers).astype(dtype)[VIEWS[view]]
    with np.errstate(all=mode):
        assert same_call_outcome(call_outcome(lambda: L.func_apply(values, name)),
                                 call_outcome(lambda: per_entry(values, name))), (values, name, mode)


TEXT_CALLS = st.one_of(
    st.tuples(st.just("replace"), st.sampled_from(["a", "bb", "", "ß", None, 5, np.str_("a")]),
              st.sampled_from(["a", "bb", "", "xyz", None, 7])),
    st.tuples(st.sampled_from(["zfill", "expand_tabs"]),
              st.one_of(st.integers(-3, 12), st.sampled_from([True, "x", 2.5, None, 2**70]))),
    st.tuples(st.sampled_from(["center", "ljust", "rjust"]),
              st.one_of(st.integers(-2, 12), st.sampled_from(["4", None])),
              st.sampled_from([" ", "*", "ab", "", 5, None])),
)


class Text(str):
    pass


@settings(max_examples=200, deadline=None)
@given(st.lists(st.text(alphabet="ab -+\t\n0ß\x00", max_size=8), min_size=1, max_size=6),
       st.sampled_from(["fixed width", "objects", "with none", "with nan", "with a subclass"]),
       st.sampled_from(list(VIEWS)), TEXT_CALLS)
def test_apply_of_a_text_function_with_arguments_gives_what_the_calls_per_entry_give(
        texts, kind, view, call):
    extra = {"with none": [None], "with nan": [NAN], "with a subclass": [Text("ab")]}.get(kind, [])
    values = (np.array(texts) if kind == "fixed width" else obj(*texts, *extra))[VIEWS[view]]
    name, *arguments = call
    assert same_call_outcome(call_outcome(lambda: L.func_apply(values, name, *arguments)),
                             call_outcome(lambda: per_entry(values, name, *arguments))), (values, call)


# --- group_by --------------------------------------------------------------------------------

GROUP_ROWS = [
    ((arr("a", "b", "a", "b"), arr(1, 2, 3, 4), "sum"), arr(4, 6)),
    ((arr("x", "y", "x"), arr(10, 20, 30), "mean"), arr(20.0, 20.0)),
    ((["a", "b", "a", "b"], [1, 5, 3, 2], "max"), arr(3, 5)),
    ((["a", "b", "a", "b"], [1, 5, 3, 2], "min"), arr(1, 2)),
    ((arr("a", "b", "a", "b", "a"), arr(1, 5, 3, 2, 7), "median"), arr(3.0, 3.5)),
    ((arr("a", "b", "a", "b", "a"), obj(1, None, NAN, 4, 7), "mean"),
     arr(2.6666666666666665, 2.0)),
    ((obj("a", None, NAN, None, "a"), arr(1, 2, 3, 4, 7), "mean"), arr(4.0, 3.0, 3.0)),
    ((arr("a", "b", "a", "b"), arr(1, 2, 3, 4), "std"), arr(1.0, 1.0)),
    ((arr("a", "b", "a", "b"), arr(1, 2, 3, 4), "var"), arr(1.0, 1.0)),
    ((arr("a", "b", "a"), arr(1, 2, 3), "size"), arr(2, 1)),
    ((arr("a", "b", "a"), arr(2, 2, 3), "prod"), arr(6, 2)),
    ((arr("a", "a"), arr(INF, 1.0), "sum"), arr(1.0)),
    ((arr("a", "a"), obj("x", "2.5"), "sum"), arr(2.5)),
    ((obj(1, "1", "None", None), arr(1, 2, 3, 4), "sum"), arr(3, 3, 4)),
    ((np.array(["a", "a\x00", "b"]), arr(1, 2, 3), "sum"), arr(3, 3)),
    # Bytes read as the ASCII texts of their bytes objects, trailing NULs left out.
    ((np.array([b"a", b"a\x00b", b"", b"a\x00", b"\x00b", b"ab\x7f"], "S3"), arr(1, 2, 3, 4, 5, 6),
      "sum"), arr(5, 2, 3, 5, 6)),
    ((np.array([b"b", b"a", b"b", b"c"], "S1")[::-1], arr(1, 2, 3, 4), "sum"), arr(1, 6, 3)),
    ((arr(1.5, 1.5, 2), arr(1, 2, 3), "sum"), arr(3, 3)),
    ((arr(T, F, T), arr(1, 2, 3), "sum"), arr(4, 2)),
    ((arr(0.0, -0.0, 0.0, NAN, -NAN, 1.0), arr(1, 2, 3, 4, 5, 6), "sum"), arr(4, 2, 9, 6)),
    ((arr(1, 2, 1, 3), arr(1.0, 2.0, 3.0, 4.0), "median"), arr(2.0, 2.0, 4.0)),
    ((arr(2**63 - 1, -(2**63), 2**63 - 1), arr(1, 2, 3), "sum"), arr(4, 2)),
    ((np.array([2**64 - 1, 1, 2**64 - 1], np.uint64), arr(1, 2, 3), "sum"), arr(4, 2)),
    ((obj(1, T, 1.0, 1), arr(1, 2, 3, 4), "sum"), arr(5, 2, 3)),
    ((arr("a", "b", "a"), [T, T, F], "max"), arr(T, T)),
    ((arr("a", "b", "a"), obj(T, T, F), "max"), arr(T, T)),
    ((arr("a", "b", "a"), [T, T, F], "min"), arr(F, T)),
    ((arr("a", "b", "a"), obj(T, T, F), "min"), arr(F, T)),
    ((arr("a", "b", "a"), [T, 2, F], "max"), arr(1, 2)),
    ((arr(), arr(), "sum"), np.array([], dtype=np.float64)),
    ((arr(), arr(), 123), np.array([], dtype=np.float64)),
    ((arr(), arr(), "not_a_function"), np.array([], dtype=np.float64)),
]


@pytest.mark.parametrize("args, expected", GROUP_ROWS)
def test_group_by(args, expected):
    assert same(L.func_group_by(*args), expected)


@pytest.mark.parametrize(
    "args, error, text",
    [
        ((arr("a", "b"), arr(1), 123), ValueError, "`groups` and `values` must have the same length"),
        ((arr("a"), arr(1), 123), TypeError,
         "`agg` must be a string naming a NumPy function: e.g., 'mean', 'sum'"),
        ((arr("a"), arr(1), "not_a_function"), ValueError,
         "`agg='not_a_function'` is not a valid permitted NumPy function name. Examples: "
         "'sum', 'mean', 'max', 'min', 'median', 'std'"),
        ((arr("a"), arr(1), "Sum"), ValueError,
         "`agg='Sum'` is not a valid permitted NumPy function name. Examples: "
         "'sum', 'mean', 'max', 'min', 'median', 'std'"),
        ((arr("a"), arr(1), "cumsum"), ValueError, None),
        # The first item that is no ASCII text, as the decoding of its bytes object says.
        ((np.array([b"ab", b"c\x00\x90", b"\xff"]), arr(1, 2, 3), "sum"), UnicodeDecodeError,
         "'ascii' codec can't decode byte 0x90 in position 2: ordinal not in range(128)"),
    ],
)
def test_group_by_failures(args, error, text):
    with pytest.raises(error) as caught:
        L.func_group_by(*args)
    if text is not None:
        assert str(caught.value) == text


def test_group_by_with_a_numpy_function_that_is_not_callable(monkeypatch):
    monkeypatch.setattr(np, "var", None)
    with pytest.raises(ValueError) as caught:
        L.func_group_by(arr("a"), arr(1), "var")
    assert str(caught.value) == "`np.var` is not callable."


@pytest.mark.parametrize(
    "agg, expected",
    [("sum", [3, 7, 11]), ("mean", [1.5, 3.5, 5.5]), ("max", [2, 4, 6]),
     ("median", [1.5, 3.5, 5.5])],
)
def test_group_by_through_the_engine(agg, expected):
    variables = {"groups": np.array(["A", "A", "B", "B", "C", "C"]),
                 "values": np.arange(1, 7), "agg_func": agg}
    result = solve("group_by(groups, values, agg_func)", variables)
    assert result == expected and [type(r) for r in result] == [type(e) for e in expected]


def test_group_by_of_an_empty_column_reaches_the_host_as_an_empty_list():
    assert solve("group_by(g, v, \"sum\")", {"g": [], "v": []}) == []


@settings(max_examples=100, deadline=None)
@given(
    hnp.arrays(np.int64, st.integers(0, 40), elements=st.integers(0, 5)),
    st.sampled_from(["sum", "mean", "median", "min", "max", "std", "var", "size", "prod"]),
    st.booleans(),
)
def test_group_by_agrees_with_a_dict_of_lists(codes, agg, with_none):
    labels = np.array([f"g{c}" for c in codes.tolist()], dtype=object if with_none else str)
    if with_none and len(labels):
        labels[::3] = None
    values = np.random.default_rng(len(codes)).standard_normal(len(codes))
    groups = {}
    for label, value in zip(labels.tolist(), values.tolist()):
        groups.setdefault(label, []).append(value)
    expected = np.array([getattr(np, agg)(np.array(v)) for v in groups.values()])
    if not groups:
        expected = np.array([], dtype=np.float64)
    assert same(L.func_group_by(labels, values, agg), expected)


# NumPy's reductions are computed natively for float64, int64 and boolean values: the
# results must be those of NumPy's call on each group, bit for bit, with its warnings
# (a float sum that overflows) and its errors under np.errstate.

AGGREGATIONS = ["sum", "mean", "median", "min", "max", "std", "var", "size", "prod"]
GROUP_VALUES = st.one_of(
    st.lists(st.sampled_from([0.0, -0.0, 2.5, -7.25, 1e300, -1e300, 1e-310, 2.0**53])
             | st.floats(-1e6, 1e6), max_size=300).map(lambda v: np.array(v, np.float64)),
    st.lists(st.sampled_from([-(2**63), 2**63 - 1, 0, -1]) | st.integers(-(2**63), 2**63 - 1)
             | st.integers(-3, 3), max_size=300).map(lambda v: np.array(v, np.int64)),
    st.lists(st.booleans(), max_size=300).map(lambda v: np.array(v, bool)),
)


def per_group_numpy(labels, values, agg):
    """NumPy's function called on each group's values, groups in order of first
    appearance: what group_by computes."""
    groups = {}
    for label, value in zip(labels.tolist(), values.tolist()):
        groups.setdefault(label, []).append(value)
    return np.array([getattr(np, agg)(np.array(v, values.dtype)) for v in groups.values()])


def same_outcome(actual, expected):
    (result, warned), (wanted, expected_warnings) = actual, expected
    if isinstance(wanted, str):
        return result == wanted and warned == expected_warnings
    return (result.dtype == wanted.dtype and result.tobytes() == wanted.tobytes()
            and warned == expected_warnings)


@settings(max_examples=300, deadline=None)
@given(
    values=GROUP_VALUES,
    groups=st.integers(1, 12),
    seed=st.integers(0, 2**32 - 1),
    agg=st.sampled_from(AGGREGATIONS),
    errors=st.sampled_from(["warn", "raise", "ignore"]),
)
def test_group_by_matches_numpys_call_on_each_group_bit_for_bit(warned, values, groups, seed,
                                                                 agg, errors):
    assume(len(values) > 0)
    codes = np.random.default_rng(seed).integers(0, groups, len(values))
    labels = np.array([f"g{c}" for c in codes.tolist()])
    with np.errstate(all=errors):
        actual = warned(lambda: L.func_group_by(labels, values, agg), FloatingPointError)
        expected = warned(lambda: per_group_numpy(labels, values, agg), FloatingPointError)
    assert same_outcome(actual, expected)


# Labels of one numeric type are grouped on their values; the groups must stay those of
# the labels' texts (0.0 apart from -0.0, every NaN one group, True apart from 1).
def numeric_labels(size):
    return one_type_arrays(numeric_elements, NUMERIC_TYPES, min_size=size, max_size=size)


def per_label_text(labels, values, agg):
    """NumPy's function on each group of labels whose texts are equal, in order of first
    appearance."""
    groups = {}
    for label, value in zip(labels, values.tolist()):
        groups.setdefault(str(label), []).append(value)
    return np.array([getattr(np, agg)(np.array(v, values.dtype)) for v in groups.values()])


@settings(max_examples=200, deadline=None)
@given(data=st.data(), size=st.integers(1, 40), agg=st.sampled_from(AGGREGATIONS))
def test_group_by_of_numeric_labels_groups_as_their_texts(data, size, agg):
    labels = data.draw(numeric_labels(size))
    values = data.draw(st.sampled_from([
        hnp.arrays(np.float64, size, elements=st.sampled_from([0.0, -0.0, 2.5, 1e300, -1e300])
                   | st.floats(-1e6, 1e6)),
        hnp.arrays(np.int64, size, elements=st.sampled_from([-(2**63), 2**63 - 1])
                   | st.integers(-3, 3)),
        hnp.arrays(np.bool_, size),
    ]).flatmap(lambda arrays: arrays))
    with np.errstate(all="ignore"):
        result = L.func_group_by(labels, values, agg)
        general = L.func_group_by(labels.astype(object), values, agg)  # by each label's str()
        expected = per_label_text(labels, values, agg)
    assert same(result, general)
    assert result.dtype == expected.dtype and result.tobytes() == expected.tobytes()


@pytest.mark.parametrize("agg", ["mean", "var", "std"])
@pytest.mark.parametrize("buffer", [1024, 8192])
def test_group_by_of_integers_sums_in_numpys_buffers(agg, buffer):
    # NumPy casts integers to float64 buffer by buffer and adds the buffers' sums.
    values = np.random.default_rng(buffer).integers(-(2**62), 2**62, 30_000)
    labels = np.array(["a", "b", "a"])[np.arange(30_000) % 3]
    previous = np.setbufsize(buffer)
    try:
        result = L.func_group_by(labels, values, agg)
        expected = per_group_numpy(labels, values, agg)
    finally:
        np.setbufsize(previous)
    assert result.tobytes() == expected.tobytes()


# Text labels are keyed by their code points without the trailing NULs, NUL inside a
# text kept: in narrow entries (keyed whole), wide ones, and ones the texts fill.
@pytest.mark.parametrize("width", [2, 3, 12, 13, 40])
def test_group_by_of_texts_with_nuls_groups_as_their_texts(width):
    texts = ["a", "a\0b", "", "\0b", "ab", "\0\0c", "a\0", "ba"]
    codes = np.random.default_rng(width).integers(0, len(texts), 200)
    labels = np.array(texts, dtype=f"<U{width}")[codes]
    values = np.arange(200.0)
    expected = per_group_numpy(labels, values, "sum")
    assert len(expected) == len(set(labels.tolist()))
    assert L.func_group_by(labels, values, "sum").tobytes() == expected.tobytes()


# Labels chosen to share a slot in every table of an unkeyed hash: integers j * c for
# the inverse c of Fibonacci hashing's multiplier, two-character texts found by trial;
# and texts that share a hash in a rotate-multiply hash whatever its key.
@pytest.mark.parametrize("case", ["group_by over integer labels", "group_by over text labels",
                                  "group_by over chained texts"])
def test_group_by_over_labels_chosen_to_collide_holds_its_pace(case):
    assert_holds_pace(case)


@pytest.mark.parametrize("agg", AGGREGATIONS)
def test_group_by_calls_a_replaced_numpy_function(monkeypatch, agg):
    calls = []
    monkeypatch.setattr(np, agg, lambda group: calls.append(group.tolist()) or 7.5)
    assert same(L.func_group_by(arr("a", "b", "a"), arr(1.0, 2.0, 3.0), agg), arr(7.5, 7.5))
    assert calls == [[1.0, 3.0], [2.0]]


def test_group_by_min_and_max_of_zeros_of_both_signs():
    # Which zero NumPy's vectorised minimum and maximum give is up to its loops.
    rng = np.random.default_rng(1)
    values = np.array([0.0, -0.0, 1.0])[rng.integers(0, 3, 3_000)]
    labels = np.array([f"g{c}" for c in rng.integers(0, 30, 3_000).tolist()])
    for agg, sign in (("min", 1.0), ("max", -1.0)):
        assert L.func_group_by(labels, sign * values, agg).tobytes() == per_group_numpy(
            labels, sign * values, agg).tobytes()


# --- the module --------------------------------------------------------------------------------

SIGNATURES = {
    "where_np": "(condition, x, y)",
    "map": "(arr, *args)",
    "filter": "(arr, mask)",
    "apply": "(arr, func_name, *args)",
    "group_by": "(groups, values, agg)",
}


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_functions_are_in_the_table_with_their_parameters(name):
    function = getattr(L, "func_" + name)
    assert get_functions()[name] is function
    assert str(inspect.signature(function)) == SIGNATURES[name]
    assert function.__doc__.splitlines()[0]


# Each group's entries keep the column's order: among up to 1,024 groups they are placed
# two at a time, one from each half of the column, among more one at a time.
@pytest.mark.parametrize("rows", [1, 2, 2_001, 2_048])
@pytest.mark.parametrize("groups", [1, 3, 1_024, 1_025])
@pytest.mark.parametrize("kind", ["int64", "float64", "text", "object"])
def test_group_by_keeps_each_groups_entries_in_column_order(monkeypatch, rows, groups, kind):
    rng = np.random.default_rng(rows * groups)
    codes = rng.permutation(np.arange(rows) % groups)  # every group present when rows allow
    labels = {"int64": codes * 3 - 7, "float64": codes / 8,
              "text": np.array([f"g{c}" for c in codes.tolist()]),
              "object": np.array([f"g{c}" for c in codes.tolist()], dtype=object)}[kind]
    # Sums whose last bits follow the order of their terms.
    values = rng.standard_normal(rows) * 10.0 ** rng.integers(-9, 9, rows)
    assert (L.func_group_by(labels, values, "sum").tobytes()
            == per_group_numpy(labels, values, "sum").tobytes())
    calls = []
    monkeypatch.setattr(np, "size", lambda group: calls.append(group.tolist()) or 0)
    L.func_group_by(labels, np.arange(rows, dtype=np.float64), "size")
    in_order = {}
    for row, label in enumerate(labels.tolist()):
        in_order.setdefault(label, []).append(float(row))
    assert calls == list(in_order.values())
