"""Function library framework: table, element-wise application, count check,
coercion wrappers, casts, and native formula functions."""

import importlib
import inspect
import math
import os
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from tamblix._native import families
from tamblix._native import framework as native
from tamblix.sdk.engines.expression.functions import base
from tamblix.sdk.engines.expression.functions.base import (
    _check_arguments,
    cast_date,
    cast_int,
    cast_np_array,
    cast_string,
    float_vectorize,
    string_vectorize,
    vectorize,
)
from tamblix.core.log import Logger
from sample_family import samples
from tamblix.sdk.engines.helpers.transform import to_int

NAN, INF = float("nan"), float("inf")


def obj(*items):
    out = np.empty(len(items), dtype=object)
    out[:] = list(items)
    return out


def outcome(call):
    """A call's result, or the type and text of what it raised."""
    try:
        return ("ok", call())
    except Exception as e:  # noqa: BLE001 - the outcome is what is compared
        return (type(e), str(e))


def same(a, b):
    """Equal values of equal types (arrays: equal element type and items)."""
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return (
            type(a) is type(b)
            and a.dtype == b.dtype
            and a.shape == b.shape
            and all(same(x, y) for x, y in zip(a.ravel().tolist(), b.ravel().tolist()))
        )
    if isinstance(a, (tuple, list)) and type(a) is type(b):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return type(a) is type(b)
    return type(a) is type(b) and a == b


# --- the decorated functions of the count-check cases -------------------------


@vectorize
def f1():
    return "f1"


@vectorize
def f2(a):
    return f"f2: {a}"


@vectorize
def f3(a, b=None):
    return f"f3: ({a}, {b})"


@vectorize
def f4(*args):
    return f"f4: {args}"


@vectorize
def f5(**kwargs):
    return "f5"


@vectorize
def f6(a, b=None, *args, **kwargs):
    return f"f6: {(a, b, args, kwargs)}"


@vectorize
def f7(*args, **kwargs):
    return f"f7: {args}, {kwargs}"


@vectorize
def three(a, b, c=1):
    return a


@vectorize
def two_and_args(a, b, *args):
    return a


MISSING_VALUE = "missing 1 required positional argument: 'value'"
WRAPPER = "vectorize.<locals>.wrapper() "


@pytest.mark.parametrize(
    "func, args, kwargs, expected",
    [
        (f1, (1,), {}, (TypeError, "f1 takes 0 arguments but 1 was given.")),
        (f2, (1,), {}, "f2: 1"),
        (f2, (), {"value": 1}, "f2: 1"),
        (f2, (1, 1), {}, (TypeError, "f2 takes 1 arguments but 2 was given.")),
        (f2, (1,), {"b": 1}, (TypeError, "f2 takes 1 arguments but 2 was given.")),
        (f3, (1,), {}, "f3: (1, None)"),
        (f3, (1, 2), {}, "f3: (1, 2)"),
        (f3, (1,), {"b": 2}, "f3: (1, 2)"),
        (f3, (1, 2, 3), {}, (TypeError, "f3 takes 2 arguments but 3 was given.")),
        (f3, (1,), {"b": 2, "c": 3}, (TypeError, "f3 takes 2 arguments but 3 was given.")),
        (three, (1,), {}, (TypeError, "three takes 3 arguments but 1 was given.")),
        (f4, (1,), {}, "f4: (1,)"),
        (f4, (1, 2), {}, "f4: (1, 2)"),
        (f4, (1,), {"b": 2}, (TypeError, "f4 got an unexpected keyword argument.")),
        (two_and_args, (1,), {"b": 2}, (TypeError, "two_and_args got an unexpected keyword argument.")),
        (two_and_args, (1,), {}, (TypeError, "two_and_args takes 2 arguments but 1 was given.")),
        (f5, (1,), {}, (TypeError, "f5 takes 0 arguments but 1 was given.")),
        (f5, (1,), {"b": 2}, (TypeError, "f5 takes 0 arguments but 1 was given.")),
        (f6, (1,), {}, "f6: (1, None, (), {})"),
        (f6, (1, 2), {}, "f6: (1, 2, (), {})"),
        (f6, (1, 2, 3), {}, "f6: (1, 2, (3,), {})"),
        (f6, (1, 2, 3), {"d": 4}, "f6: (1, 2, (3,), {'d': 4})"),
        (f6, (1, 2), {"c": 3, "d": 4}, "f6: (1, 2, (), {'c': 3, 'd': 4})"),
        (f6, (1,), {"b": 2, "c": 3, "d": 4}, "f6: (1, 2, (), {'c': 3, 'd': 4})"),
        (f7, (1,), {}, "f7: (1,), {}"),
        (f7, (1, 2), {}, "f7: (1, 2), {}"),
        (f7, (1,), {"b": 2}, "f7: (1,), {'b': 2}"),
        # no first argument: refused by the wrapper's own binding
        (f1, (), {}, (TypeError, WRAPPER + MISSING_VALUE)),
        (f2, (), {"a": 1}, (TypeError, WRAPPER + MISSING_VALUE)),
        (f3, (), {"a": 1, "b": 2, "c": 3}, (TypeError, WRAPPER + MISSING_VALUE)),
        (f4, (), {"a": 1}, (TypeError, WRAPPER + MISSING_VALUE)),
        (f5, (), {"a": 1, "b": 2}, (TypeError, WRAPPER + MISSING_VALUE)),
        (f6, (), {"a": 1, "b": 2, "c": 3, "d": 4}, (TypeError, WRAPPER + MISSING_VALUE)),
        (f7, (), {"a": 1, "b": 2}, (TypeError, WRAPPER + MISSING_VALUE)),
        # the count passes, the host's own binding refuses the unknown keyword
        (f3, (1,), {"c": 2}, (TypeError, "f3() got an unexpected keyword argument 'c'")),
        # what is not callable fails the count check with the host's inspection error
        (vectorize(None), (1,), {}, (TypeError, "None is not a callable object")),
        (vectorize(3), ([1, 2],), {}, (TypeError, "3 is not a callable object")),
    ],
)
def test_vectorize_count_check_cases(func, args, kwargs, expected):
    result = outcome(lambda: func(*args, **kwargs))
    assert result == (expected if isinstance(expected, tuple) else ("ok", expected))


def test_wrapper_presents_itself_as_the_decorators_inner_function():
    assert f2.__name__ == "wrapper"
    assert f2.__qualname__ == "vectorize.<locals>.wrapper"
    assert f2.__module__ == "tamblix.sdk.engines.expression.functions.base"
    assert f2.__doc__ is None
    assert str(inspect.signature(f2)) == "(value: Any, *args: Any, **kwargs: Any) -> Any"
    assert not hasattr(f2, "__wrapped__")
    assert inspect.isfunction(f2)


def test_check_arguments_returns_none_and_reads_the_code_name():
    def inner(a, b=1):
        return a

    assert _check_arguments(inner, 1) is None
    assert _check_arguments(inner, 1, b=3) is None
    with pytest.raises(TypeError, match=r"^inner takes 2 arguments but 3 was given\.$"):
        _check_arguments(inner, 1, 2, 3)
    # no keyword name is reserved, the function's own included
    with pytest.raises(TypeError, match=r"^inner takes 2 arguments but 3 was given\.$"):
        _check_arguments(inner, 1, func=2, args=3)
    assert inspect.getdoc(_check_arguments).startswith(
        "Checks if the number of arguments passed to a function matches the number of "
        "parameters declared in the function signature."
    )


# --- element-wise application ---------------------------------------------------


@vectorize
def multiply(x, factor=2):
    return x if factor is None or x is None else x * factor


class Recorder:
    """Records the calls of its plain function `func`."""

    def __init__(self, fail_at=None):
        self.calls = []

        def func(value, *args, **kwargs):
            self.calls.append((value, args, kwargs))
            if len(self.calls) == fail_at:
                raise LookupError("element failed")
            return value

        self.func = func

    def __call__(self, *args, **kwargs):
        return self.func(*args, **kwargs)


@pytest.mark.parametrize(
    "value, extra",
    [
        (np.array([]), (2,)),
        (np.array([], dtype=object), ("ignoring_this_arg",)),
        (np.array([], dtype=str), (np.array(["ignoring_this_arg"]),)),
        (np.empty((0, 3), dtype=np.int64), (2,)),
    ],
)
def test_empty_array_gives_empty_float_array_without_calls(value, extra):
    rec = Recorder()
    result = vectorize(lambda x, y: rec(x, y))(value, *extra)
    assert result.dtype == np.float64 and result.shape == (0,)
    assert rec.calls == []


@pytest.mark.parametrize(
    "value, kwargs, expected",
    [
        (3, {}, 6),
        (None, {}, None),
        (np.array([1, 2, 3]), {"factor": 3}, np.array([3, 6, 9])),
        (np.array([[1, 2], [3, 4]]), {}, np.array([[2, 4], [6, 8]])),
        (np.array([1.5]), {}, np.array([3.0])),
        (obj(None, None), {"factor": 1}, obj(None, None)),
        (obj(1, None, 3), {"factor": 1}, obj(1, None, 3)),
        (obj(3, 4), {"factor": None}, np.array([3, 4])),
        (obj("a", "bc"), {}, np.array(["aa", "bcbc"])),
        (obj(True, False), {"factor": True}, np.array([1, 0])),
        ((1, 2), {}, (1, 2, 1, 2)),
    ],
)
def test_multiply_results(value, kwargs, expected):
    before = value.copy() if isinstance(value, np.ndarray) else value
    result = multiply(value, **kwargs)
    assert same(result, expected)
    if isinstance(value, np.ndarray):
        assert result is not value and same(value, before)


@pytest.mark.parametrize("value", [[1, 2], []])
def test_plain_list_is_refused_but_count_check_comes_first(value):
    rec = Recorder()
    wrapped = vectorize(lambda x: rec(x))
    with pytest.raises(ValueError, match=r"^Input value must be a a NumPy array\.$"):
        wrapped(value)
    with pytest.raises(TypeError, match=r"takes 1 arguments but 2 was given\.$"):
        wrapped(value, 1)
    assert rec.calls == []


def test_elements_and_further_arguments_are_passed_whole():
    rec = Recorder()
    inner = np.array([7, 8])
    result = vectorize(rec.func)(np.array([1, 2]), inner, k=inner)
    assert [c[0] for c in rec.calls] == [1, 2]
    assert all(c[1][0] is inner and c[2]["k"] is inner for c in rec.calls)
    assert same(result, np.array([1, 2]))

    rec = Recorder()
    sub = obj(np.array([1, 2]), [3, 4])
    vectorize(rec.func)(sub)
    assert len(rec.calls) == 2 and rec.calls[1][0] == [3, 4]

    rec = Recorder()
    vectorize(rec.func)((1, 2))
    assert rec.calls == [((1, 2), (), {})]


def test_array_in_second_place_is_not_paired():
    assert same(f3(np.array([1, 2]), np.array([7, 8])), np.array(["f3: (1, [7 8])", "f3: (2, [7 8])"]))


def test_zero_dimensional_array_and_element_errors():
    rec = Recorder()
    with pytest.raises(TypeError, match="iteration over a 0-d array"):
        vectorize(rec.func)(np.array(5))
    assert rec.calls == []

    rec = Recorder(fail_at=2)
    with pytest.raises(LookupError, match="element failed"):
        vectorize(rec.func)(np.array([1, 2, 3]))
    assert len(rec.calls) == 2


@pytest.mark.parametrize("dtype", [object, float])
def test_array_shrunk_during_application_ends_like_host_iteration(dtype):
    arr = np.array([1.0, 2.0, 3.0, 4.0], dtype=dtype)

    def shrink(x):
        arr.resize(1, refcheck=False)
        return x

    assert same(vectorize(shrink)(arr), np.array([1.0]))


@pytest.mark.filterwarnings("ignore:Warning. converting a masked element:UserWarning")
@pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")
def test_array_subclasses_iterate_their_own_way():
    masked = np.ma.masked_array(obj(1.5, 2.5, 3.5), mask=[False, True, False])
    seen = []
    vectorize(lambda x: seen.append(x))(masked)
    assert seen[1] is np.ma.masked
    python = repr(vectorize(lambda x, factor: x * factor)(masked, 1))
    for name in ("func_sample_scale", "func_sample_scale_each"):
        assert repr(FAMILY[name](masked, 1)) == python
    assert same(vectorize(lambda x: x)(np.matrix([[1, 2], [3, 4]])), np.array([[[1, 2]], [[3, 4]]]))


RESULT_VALUES = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(min_value=-(2**70), max_value=2**70),
    st.floats(allow_nan=True, allow_infinity=True),
    st.text(max_size=3),
    st.sampled_from([np.float64(1.5), np.int64(3), np.bool_(True), np.float32(2.5)]),
)


@settings(max_examples=300, deadline=None)
@given(st.lists(RESULT_VALUES, min_size=1, max_size=6))
def test_result_array_matches_the_array_constructor(values):
    # The identity function returns each stored object, so the result must be
    # exactly np.array(list of those objects).
    expected = outcome(lambda: np.array(values))
    got = outcome(lambda: vectorize(lambda x: x)(obj(*values)))
    if expected[0] == "ok":
        assert got[0] == "ok" and same(got[1], expected[1])
    else:
        assert got == expected


# Texts of every kind of code point (surrogates and NULs too), some longer than the
# pieces the gathering copies at a time.
GATHERED_TEXTS = st.one_of(st.text(max_size=3), st.text(min_size=60, max_size=200),
                           st.sampled_from(["", "\x00", "a\x00", "\ud800", "\U0001f600" * 70]))


@settings(max_examples=300, deadline=None)
@given(st.lists(GATHERED_TEXTS, min_size=1, max_size=8))
def test_gathered_texts_are_the_array_constructors_to_the_byte(texts):
    expected = np.array(texts)
    got = vectorize(lambda x: x)(obj(*texts))
    assert got.dtype == expected.dtype and got.tobytes() == expected.tobytes()


# --- native formula functions ----------------------------------------------------

FAMILY = samples.define("tests.sample_family")
SCALE = FAMILY["func_sample_scale"]
SCALE_EACH = FAMILY["func_sample_scale_each"]
BOUND = FAMILY["func_sample_bound"]


def test_native_functions_present_themselves_like_the_family_functions():
    assert list(FAMILY) == [
        "func_sample_length",
        "func_sample_sqrt",
        "func_sample_upper",
        "func_sample_scale",
        "func_sample_scale_each",
        "func_sample_bound",
    ]
    assert (BOUND.__name__, BOUND.__qualname__, BOUND.__module__) == (
        "func_sample_bound",
        "func_sample_bound",
        "tests.sample_family",
    )
    assert BOUND.__doc__ == "The bound arguments as a tuple."
    assert str(inspect.signature(BOUND)) == "(value, label='x', *rest)"
    # an element-wise one is the decorator's wrapper
    assert (SCALE.__name__, SCALE.__qualname__, SCALE.__module__) == (
        "wrapper",
        "vectorize.<locals>.wrapper",
        "tamblix.sdk.engines.expression.functions.base",
    )
    assert str(inspect.signature(SCALE)) == "(value: Any, *args: Any, **kwargs: Any) -> Any"
    assert repr(BOUND) == "<native function func_sample_bound>"
    assert type(BOUND) is native.NativeFunction


def test_each_family_definition_makes_fresh_functions():
    first, second = families.define("math", "x"), families.define("math", "x")
    assert list(first) == list(second) and "func_sqrt" in first
    assert all(first[name] is not second[name] for name in first)
    assert first["func_sqrt"].__module__ == "x"
    assert families.define("no_such_family", "x") == {}


def test_computed_default_is_read_when_the_family_is_defined(monkeypatch):
    from tamblix.config import settings

    monkeypatch.setattr(settings, "SIMPLE_UNIQUE_ID_LENGTH", 5)
    length = samples.define("x")["func_sample_length"]
    monkeypatch.setattr(settings, "SIMPLE_UNIQUE_ID_LENGTH", 9)
    assert length() == 5 and str(inspect.signature(length)) == "(length=5)"


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((1,), {}, (1, "x", ())),
        ((1, 2, 3, 4), {}, (1, 2, (3, 4))),
        ((), {"value": 5, "label": "y"}, (5, "y", ())),
        ((), {}, (TypeError, "func_sample_bound() missing 1 required positional argument: 'value'")),
        ((1,), {"value": 2}, (TypeError, "func_sample_bound() got multiple values for argument 'value'")),
        ((1,), {"rest": 2}, (TypeError, "func_sample_bound() got an unexpected keyword argument 'rest'")),
    ],
)
def test_whole_value_native_call(args, kwargs, expected):
    result = outcome(lambda: BOUND(*args, **kwargs))
    assert result == (expected if expected[0] is TypeError else ("ok", expected))


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((3,), {}, 6),
        ((obj(1.5, 2.5), 3), {}, np.array([4.5, 7.5])),
        ((np.array([1, 2]),), {"factor": 3}, np.array([3, 6])),
        ((np.array(["a", "b"]),), {}, np.array(["aa", "bb"])),
        ((np.array([]),), {"unknown": 1}, np.array([])),
        ((np.array([1]),), {"unknown": 1}, (TypeError, "{name}() got an unexpected keyword argument 'unknown'")),
        ((np.array([1]),), {"value": 1}, (TypeError, WRAPPER + "got multiple values for argument 'value'")),
        ((), {"value": 4}, 8),
        (([1.0],), {}, (ValueError, "Input value must be a a NumPy array.")),
        ((1, 2, 3), {}, (TypeError, "{name} takes 2 arguments but 3 was given.")),
        ((), {}, (TypeError, WRAPPER + MISSING_VALUE)),
        ((np.array(1.0),), {}, (TypeError, "iteration over a 0-d array")),
    ],
)
@pytest.mark.parametrize("name", ["func_sample_scale", "func_sample_scale_each"])
def test_elementwise_native_call(name, args, kwargs, expected):
    result = outcome(lambda: FAMILY[name](*args, **kwargs))
    if isinstance(expected, tuple):
        assert result == (expected[0], expected[1].format(name=name))
    else:
        assert result[0] == "ok" and same(result[1], expected)


@vectorize
def python_scale(value, factor=2):
    return value * factor


@pytest.mark.parametrize(
    "name, args",
    [
        ("func_sample_bound", (1, 2, 3)),
        ("func_sample_bound", ()),
        ("func_sample_scale", (obj(1.5, 2.5), 2)),
        ("func_sample_scale_each", (np.array([1, 2]),)),
        ("func_sample_scale", (1, 2, 3)),
        ("func_sample_sqrt", ("9",)),
    ],
)
def test_evaluator_call_path_matches_the_python_call(name, args):
    function = FAMILY[name]
    direct = outcome(lambda: function(*args))
    through = outcome(lambda: samples.call_positional(function, *args))
    assert through[0] == direct[0]
    assert same(through[1], direct[1]) if direct[0] == "ok" else through == direct
    # any other callable goes through the host's call
    assert samples.call_positional(lambda *a: a, *args) == args


ELEMENTS = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True), st.integers(-(10**6), 10**6), st.none(), st.text(max_size=2)
)


@settings(max_examples=200, deadline=None)
@given(
    st.one_of(
        st.lists(st.floats(allow_nan=True, allow_infinity=True), max_size=8).map(lambda v: obj(*v)),
        st.lists(st.floats(allow_nan=True, allow_infinity=True), max_size=8).map(np.array),
        st.lists(ELEMENTS, max_size=8).map(lambda v: obj(*v)),
    ),
    # Integers that repeat a text up to a million times, or too many times to allocate:
    # one in between (some 10^9) would build gigabytes of text on both sides.
    st.one_of(st.integers(-(10**6), 10**6), st.sampled_from([2**53 + 1, 2**60, -(2**60)]),
              st.floats(allow_nan=True), st.sampled_from([2, 0.5, -3])),
)
@pytest.mark.filterwarnings("ignore::RuntimeWarning")  # NumPy scalars warn alike on both paths
def test_native_elementwise_matches_python_vectorize(values, factor):
    python = outcome(lambda: python_scale(values, factor))
    for native_func in (SCALE, SCALE_EACH):
        got = outcome(lambda: native_func(values, factor))
        assert got[0] == python[0]
        assert same(got[1], python[1]) if got[0] == "ok" else got == python


# Signatures and calls for the oracle: a native probe against the same
# parameter list written as a Python function.
PARAM_NAMES = ["a", "b", "c", "d"]


@st.composite
def signatures(draw):
    n_pos = draw(st.integers(0, 3))
    n_defaults = draw(st.integers(0, n_pos))
    params = [(PARAM_NAMES[i], "positional_or_keyword") for i in range(n_pos - n_defaults)]
    params += [(PARAM_NAMES[i], "positional_or_keyword", i * 10) for i in range(n_pos - n_defaults, n_pos)]
    if draw(st.booleans()):
        params.append(("args", "var_positional"))
    for name in draw(st.lists(st.sampled_from(["k", "m"]), unique=True, max_size=2)):
        params.append((name, "keyword_only", *([7] if draw(st.booleans()) else [])))
    if draw(st.booleans()):
        params.append(("kwargs", "var_keyword"))
    return params


def python_twin(params):
    parts, star = [], False
    for p in params:
        name, kind = p[0], p[1]
        default = f"={p[2]!r}" if len(p) > 2 else ""
        if kind == "var_positional":
            parts.append("*" + name)
            star = True
        elif kind == "keyword_only":
            if not star:
                parts.append("*")
                star = True
            parts.append(name + default)
        elif kind == "var_keyword":
            parts.append("**" + name)
        else:
            parts.append(name + default)
    names = ", ".join(p[0] for p in params)
    namespace = {}
    exec(f"def func_probe({', '.join(parts)}):\n    return ({names}{',' if params else ''})", namespace)
    return namespace["func_probe"]


CALLS = st.tuples(
    st.lists(st.integers(0, 9), max_size=5).map(tuple),
    st.dictionaries(st.sampled_from(["a", "b", "c", "k", "m", "x", "args", "value"]), st.integers(0, 9), max_size=3),
)


@settings(max_examples=400, deadline=None)
@given(signatures(), CALLS)
def test_native_binding_matches_the_host(params, call):
    args, kwargs = call
    probe = samples.probe("probe", params, False, "tests")
    twin = python_twin(params)
    assert str(inspect.signature(probe)) == str(inspect.signature(twin))
    assert outcome(lambda: probe(*args, **kwargs)) == outcome(lambda: twin(*args, **kwargs))


@settings(max_examples=300, deadline=None)
@given(signatures(), CALLS, st.sampled_from([5, np.array([1, 2]), np.array([]), np.array([[1, 2]])]))
def test_native_elementwise_binding_matches_vectorize(params, call, value):
    args, kwargs = call
    probe = samples.probe("probe", params, True, "tests")
    twin = vectorize(python_twin(params))
    expected = outcome(lambda: twin(value, *args, **kwargs))
    got = outcome(lambda: probe(value, *args, **kwargs))
    if expected[0] == "ok":
        assert got[0] == "ok" and same(np.asarray(got[1], dtype=object), np.asarray(expected[1], dtype=object))
    else:
        assert got == expected
    # the count check reads a native function's parameters like a Python one's
    expected = outcome(lambda: _check_arguments(python_twin(params), *args, **kwargs))
    plain = samples.probe("probe", params, False, "tests")
    assert outcome(lambda: _check_arguments(plain, *args, **kwargs)) == expected


# --- coercion wrappers -------------------------------------------------------------

F = np.array


@pytest.mark.parametrize(
    "value, default, expected",
    [
        (None, None, None),
        (None, 0.0, np.float64(0.0)),
        (None, 2, np.float64(2.0)),
        (10, None, np.int64(10)),
        (10.5, None, np.float64(10.5)),
        (True, None, np.bool_(True)),
        ("10.5", None, np.float64(10.5)),
        ("123", None, np.int64(123)),
        ("abc", None, None),
        ("abc", 0.0, np.float64(0.0)),
        ("True", None, None),
        ("None", 3, np.float64(3.0)),
        ("abc", "x", "x"),
        (NAN, None, None),
        (INF, 1, np.float64(1.0)),
        (-INF, 5, np.float64(5.0)),
        (NAN, NAN, np.float64(NAN)),
        (obj(None, None, None, None, None), 0.0, np.zeros(5)),
        (obj(1.1, 2.0, 6, None, False, NAN, INF), 5, np.array([1.1, 2.0, 6.0, 5.0, 0.0, 5.0, 5.0])),
        (obj(1.1, 2.0, 6, None, False, NAN, INF), None, obj(1.1, 2.0, 6.0, None, 0.0, None, None)),
        (obj(None, 5, False, NAN), None, obj(None, 5.0, 0.0, None)),
        (obj(None, 5, False, NAN), 7, np.array([7.0, 5.0, 0.0, 7.0])),
        (obj(None, 10, 10.5, True, "10.5", "abc"), None, obj(None, 10.0, 10.5, 1.0, 10.5, None)),
        (obj(None, 10, 10.5, True, "10.5", "abc"), 8, np.array([8.0, 10.0, 10.5, 1.0, 10.5, 8.0])),
        (np.array([1, 2, 3]), None, np.array([1, 2, 3])),
        (np.array([True, False]), None, np.array([True, False])),
        (np.array([]), 0.0, np.array([])),
        (obj(None, 1, None), np.array([7, 8]), np.array([7.0, 1.0, 8.0])),
    ],
)
def test_float_vectorize_as_the_numeric_cast_uses_it(value, default, expected):
    assert same(float_vectorize(np.array, True, default, value), expected)


def test_float_vectorize_widens_narrow_numbers_and_hands_booleans_on():
    assert same(float_vectorize(np.square, False, None, np.array([12], dtype=np.int8)), np.array([144]))
    assert same(float_vectorize(np.exp, False, None, np.float16(1)), np.float64(np.e))
    assert same(float_vectorize(np.array, False, None, np.True_), np.True_)


def test_float_vectorize_passes_arguments_and_keeps_infinity():
    assert same(float_vectorize(np.array, False, None, INF), np.float64(INF))
    assert same(float_vectorize(np.round, False, None, obj("1.26", None), 1), obj(1.3, None))
    assert same(float_vectorize(np.clip, False, 0, np.array([1.0, 5.0]), a_min=2, a_max=4), np.array([2.0, 4.0]))
    assert same(float_vectorize(lambda v: float(v) * 2, False, None, 2), np.float64(4.0))
    with pytest.raises(AttributeError):
        float_vectorize(lambda v: 1, False, None, 2)
    with pytest.raises(IndexError):
        float_vectorize(np.array, False, None)
    with pytest.raises(TypeError):
        float_vectorize(np.array, False, None, np.array([[1, 2]], dtype=object))
    # the default's own NaN test: only a TypeError selects objects
    with pytest.raises(ValueError):
        float_vectorize(np.array, True, np.array([1, 2, 3]), obj(None, None))


COERCIBLE = st.one_of(
    st.integers(-(2**70), 2**70),
    st.floats(allow_nan=True, allow_infinity=True),
    st.booleans(),
    st.sampled_from([np.int8(3), np.float32(1.5), np.bool_(False), np.uint64(7), np.complex128(1j)]),
    st.sampled_from(["int64", "float64", "bool", "int8", "uint16", "float16", ">i4", "complex64"]).flatmap(
        lambda dtype: st.lists(st.integers(0, 5), max_size=5).map(lambda v: np.array(v).astype(dtype))
    ),
    st.lists(st.integers(0, 5), min_size=2, max_size=6).map(lambda v: np.array(v, dtype=np.float64)[::2]),
    st.sampled_from([np.array(5), np.array(2.5), np.array([[1, 2]])]),
)


@settings(max_examples=300, deadline=None)
@given(COERCIBLE)
def test_numeric_coercion_shortcut_is_pandas(value):
    expected = outcome(lambda: pd.to_numeric(value, errors="coerce"))
    got = outcome(lambda: native.to_numeric(value))
    assert got[0] == expected[0]
    if got[0] == "ok":
        assert got[1] is value and expected[1] is value
    else:
        assert got == expected


@vectorize
def report(value, *args, **kwargs):
    return f"{type(value).__name__} {value} {args} {kwargs}"


@pytest.mark.parametrize(
    "value, default, kwargs, expected",
    [
        ([1], None, {"kw1": 1, "kw2": 2}, np.array(["str_ 1 () {'kw1': 1, 'kw2': 2}"])),
        (np.array([0.0]), None, {"k": 3}, np.array(["str_ 0.0 () {'k': 3}"])),
        ([np.array([0.0])], None, {"x": 0}, np.array(["ndarray ['0.0'] () {'x': 0}"])),
        (["2", "3"], None, {"k": 4}, np.array(["str_ 2 () {'k': 4}", "str_ 3 () {'k': 4}"])),
        ([1, None], "default", {}, np.array(["str_ 1 () {}", "default"])),
        ([1, None], 0, {}, obj("str_ 1 () {}", 0)),
        ([NAN], None, {}, np.array(["str_ nan () {}"])),
    ],
)
def test_string_vectorize_with_an_elementwise_operation(value, default, kwargs, expected):
    result = string_vectorize(report, default, value, **kwargs)
    assert same(result, expected)


@pytest.mark.parametrize(
    "value, default, expected",
    [
        (True, None, np.str_("TRUE")),
        (None, None, None),
        (None, "-", np.str_("-")),
        ("ab", None, np.str_("AB")),
        (obj("a", None, 1.5), None, obj("A", None, "1.5")),
        (np.array([["a", "b"]]), None, np.array([["A", "B"]])),
    ],
)
def test_string_vectorize_with_a_text_array_operation(value, default, expected):
    assert same(string_vectorize(np.char.upper, default, value), expected)


@pytest.mark.parametrize(
    "value, default",
    [(4, None), ("x", 0), (obj(4, None, "9", -1.0), None), (obj(4, None), -1), (np.array([1.0, 2.0]), None)],
)
@pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")
def test_native_functions_on_the_coercion_wrappers(value, default):
    assert same(FAMILY["func_sample_sqrt"](value, default), float_vectorize(np.sqrt, False, default, value))
    assert same(FAMILY["func_sample_upper"](value, default), string_vectorize(np.char.upper, default, value))


def test_string_vectorize_failures():
    with pytest.raises(IndexError):
        string_vectorize(np.char.upper, None)
    with pytest.raises(AttributeError):
        string_vectorize(lambda v: "x", None, ["a"])


# --- casts --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, np.array([])),
        ([], np.array([])),
        (1, np.array([1])),
        ("batata", np.array(["batata"])),
        ([1, 2, 3], np.array([1, 2, 3])),
        ([1, None], obj(1, None)),
        ((1, 2), np.array([[1, 2]])),
        (np.float64(2.5), np.array([2.5])),
    ],
)
def test_cast_np_array(value, expected):
    assert same(cast_np_array(value), expected)


def test_cast_np_array_returns_arrays_themselves_and_passes_errors():
    arr = np.array([1, 2])
    assert cast_np_array(arr) is arr
    with pytest.raises(ValueError):
        cast_np_array([[1], [1, 2]])


@pytest.mark.parametrize(
    "value, default, expected",
    [
        (7, None, 7),
        (True, None, 1),
        (np.int64(4), None, 4),
        ("2", None, 2),
        ("20230630", None, 20230630),
        (" -3 ", None, -3),
        (10.5, None, 10),
        (-10.5, None, -10),
        (np.float64(-1.5), None, -1),
        (np.float32(2.5), None, 2),
        (np.uint64(2**64 - 1), None, 2**64 - 1),
        (np.str_("12"), None, 12),
        (1.0, None, 1),
        ("1.5", None, None),
        ("invalid", -1, -1),
        (None, None, None),
        (NAN, 0, 0),
        (INF, None, None),
        (np.array([3]), "d", "d"),
        (2**80, None, 2**80),
    ],
)
def test_cast_int_and_to_int(value, default, expected):
    for result in (cast_int(value, default=default), to_int(value, default=default)):
        assert type(result) is type(expected) and result == expected


@pytest.mark.parametrize(
    "value, default, expected",
    [(None, None, None), (None, "batata", "batata"), (1, "x", "1"), (3.14, None, "3.14"), (NAN, None, "nan")],
)
def test_cast_string(value, default, expected):
    assert cast_string(value, default) == expected


def test_cast_string_keeps_exact_text_and_converts_subclasses():
    text = "batata"
    assert cast_string(text) is text

    class Text(str):
        def __str__(self):
            return "converted"

    assert cast_string(Text("a")) == "converted"


@pytest.fixture
def dates():
    from tamblix.core.datetime import Date, DateTime

    return Date, DateTime


def test_framework_logger():
    assert isinstance(base.log, Logger) and base.log.name == base.__name__


@pytest.mark.parametrize(
    "value, default, logged",
    [
        (None, None, "None, <class 'NoneType'> -> None, <class 'NoneType'>"),
        ("invalid", None, "invalid, <class 'str'> -> None, <class 'NoneType'>"),
        ("2023-07-04", None, "2023-07-04, <class 'str'> -> None, <class 'NoneType'>"),
        ("20231515", None, "20231515, <class 'str'> -> None, <class 'NoneType'>"),
        (141212, None, "141212, <class 'int'> -> None, <class 'NoneType'>"),
        (141212, 1, "141212, <class 'int'> -> 1, <class 'int'>"),
        (np.array(["20230704"]), "d", "['20230704'], <class 'numpy.ndarray'> -> d, <class 'str'>"),
    ],
)
def test_cast_date_falls_back_with_one_warning(dates, warnings_logged, value, default, logged):
    assert cast_date(value, default=default) is default
    assert warnings_logged() == ["Datetime to_date forced to default: " + logged]


def test_cast_date_converts_texts_and_dates(dates, warnings_logged):
    Date, DateTime = dates
    assert cast_date("20230704") == Date(2023, 7, 4) and type(cast_date("20230704")) is Date
    moment = cast_date("20230704 01:02:03")
    assert type(moment) is DateTime and moment == DateTime(2023, 7, 4, 1, 2, 3)
    only = cast_date("20230704 01:02:03", only_date=True)
    assert type(only) is Date and only == Date(2023, 7, 4)
    day = Date(2023, 7, 4)
    assert cast_date(day) is day
    assert cast_date(np.str_("20230704")) == Date(2023, 7, 4)
    assert warnings_logged() == []
    assert cast_date("20230704 01:02:03", default="d", only_date=np.array([1, 2])) == "d"
    assert len(warnings_logged()) == 1


def test_string_vectorize_writes_dates_as_their_default_text(dates):
    Date, DateTime = dates
    result = string_vectorize(report, None, [Date(2023, 7, 4), DateTime(2023, 7, 4, 1, 2, 3)])
    assert result.tolist() == ["str_ 20230704 () {}", "str_ 20230704 01:02:03 () {}"]


# --- the function table -----------------------------------------------------------

NATIVE_FAMILY = (
    "from sample_family import samples\n"
    "globals().update(samples.define(__name__))\n"
)


def make_package(tmp_path, monkeypatch, modules, name="fakefuncs"):
    """A function package on sys.path: {module name: source}, plus its base module."""
    package = tmp_path / name
    package.mkdir()
    (package / "__init__.py").write_text("")
    (package / "base.py").write_text("def func_never(): pass\n")
    for module, source in modules.items():
        (package / f"{module}.py").write_text(textwrap.dedent(source))
    monkeypatch.syspath_prepend(str(tmp_path))
    for key in [k for k in sys.modules if k == name or k.startswith(name + ".")]:
        monkeypatch.delitem(sys.modules, key)
    importlib.invalidate_caches()
    return importlib.import_module(f"{name}.base")


FAMILIES = {
    "b_family": """
        import numpy as np
        from math import sqrt as func_not_a_function_kind
        from fakefuncs.a_family import func_shift as func_shift_

        def func_zeta(x): return x
        def func_alpha(x): return x
        def func_func_beta(x): return x
        def helper(x): return x
        func_lambda = lambda x: x
        class func_klass: pass
        func_constant = 3
        func_partial = __import__("functools").partial(func_zeta)
    """,
    "a_family": """
        def func_shift(x): return x
        def func_b(x): return x
    """,
    "c_native": NATIVE_FAMILY,
    "_private": "def func_hidden(): pass\n",
    "baseline": "raise RuntimeError('never loaded')\n",
}


def test_table_order_keys_and_members(tmp_path, monkeypatch):
    table = native.build_function_table(make_package(tmp_path, monkeypatch, FAMILIES))
    assert list(table) == [
        "b",
        "shift",
        "alpha",
        "beta",
        "lambda",
        "shift_",
        "zeta",
        "sample_bound",
        "sample_length",
        "sample_scale",
        "sample_scale_each",
        "sample_sqrt",
        "sample_upper",
    ]
    b_family = sys.modules["fakefuncs.b_family"]
    assert table["shift_"] is table["shift"] is sys.modules["fakefuncs.a_family"].func_shift
    assert table["beta"] is b_family.func_func_beta
    assert table["sample_scale"] is sys.modules["fakefuncs.c_native"].func_sample_scale
    assert "fakefuncs._private" not in sys.modules and "fakefuncs.baseline" not in sys.modules


@pytest.mark.parametrize(
    "modules, error",
    [
        ({"a": "def func_x(): pass\n", "b": "def func_x(): pass\n"}, (ValueError, "Duplicate function name: x.")),
        ({"a": "def func_x(): pass\ndef func_func_x(): pass\n"}, (ValueError, "Duplicate function name: x.")),
        (
            {"a": "def func_shift(): pass\n", "b": "from fakefuncs.a import func_shift\n"},
            (ValueError, "Duplicate function name: shift."),
        ),
        ({"a": "def func_x(): pass\n", "b": "raise LookupError('family failed')\n"}, (LookupError, "family failed")),
        ({"a": NATIVE_FAMILY, "b": NATIVE_FAMILY}, (ValueError, "Duplicate function name: sample_bound.")),
    ],
)
def test_table_build_failures(tmp_path, monkeypatch, modules, error):
    framework = make_package(tmp_path, monkeypatch, modules)
    assert outcome(lambda: native.build_function_table(framework)) == error


def test_get_functions_is_built_once_and_only_when_complete(tmp_path, monkeypatch):
    assert base.get_functions() is base.get_functions()
    assert base.get_names() is base.get_names()
    assert base.get_names() == list(base.get_functions())

    # A fresh cache over a package whose family fails: nothing is kept, and the
    # next call tries again.
    for attr in ("_function_table", "_function_names"):
        if hasattr(native, attr):
            monkeypatch.delattr(native, attr)
    fake = make_package(tmp_path, monkeypatch, {"a": "def func_x(): pass\n", "b": "raise LookupError('no')\n"})
    monkeypatch.setattr(base, "__file__", fake.__file__)
    monkeypatch.setattr(base, "__name__", fake.__name__)
    for _ in range(2):
        with pytest.raises(LookupError, match="no"):
            base.get_names()
        assert not hasattr(native, "_function_table")
    (tmp_path / "fakefuncs" / "b.py").write_text("def func_y(): pass\n")
    monkeypatch.delitem(sys.modules, "fakefuncs.b", raising=False)
    importlib.invalidate_caches()
    table = base.get_functions()
    assert list(table) == ["x", "y"] and base.get_functions() is table
    assert base.get_names() == ["x", "y"]


def test_a_table_the_module_listing_left_empty_is_not_kept(monkeypatch):
    # The host's listing takes a failure to read the folder (a signal handler's
    # TimeoutError is an OSError) for an empty folder.
    for attr in ("_function_table", "_function_names"):
        if hasattr(native, attr):
            monkeypatch.delattr(native, attr)

    def unreadable(path):
        raise TimeoutError("deadline")

    with monkeypatch.context() as patched:
        patched.setattr(os, "listdir", unreadable)
        assert base.get_functions() == {}
    assert "sqrt" in base.get_functions()
    assert base.get_functions() is base.get_functions()
