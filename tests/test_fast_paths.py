"""Native paths for lone numbers give exactly what the general NumPy path gives:
same result type, same bits, same floating-point errors."""

import math
import operator
import struct
from types import MappingProxyType, SimpleNamespace

import numpy as np
import pytest
from hypothesis import example, given
from hypothesis import settings as hypothesis_settings
from hypothesis import strategies as st

from tamblix.config import settings
from tamblix.sdk.engines.expression import Expression, base, interpreter
from tamblix.sdk.engines.expression.functions import math as m
from tamblix.sdk.engines.expression.functions.base import float_vectorize, get_functions
from tamblix.sdk.engines.expression import validator
from tamblix.sdk.engines.expression.validator import convert_to_external_value

NAN, INF = float("nan"), float("inf")


# --- the general path, step by step ---------------------------------------------------


def computed(x):
    """The math functions compute booleans as the 64-bit integers 1 and 0 (the
    wrapper itself hands booleans on as they are)."""
    return np.int64(x) if isinstance(x, (bool, np.bool_)) else x


def through_numpy(operation):
    return lambda x: float_vectorize(operation, False, None, computed(x))


def is_integer(numbers):
    return np.asarray(numbers).dtype.kind in "iu"


def settled(numbers, rounded, precision):
    """A number whose scaling left the double range keeps its value at a positive
    precision, and becomes a zero of its sign at a negative one."""
    lost = ~np.isnan(numbers) & ~np.isfinite(rounded)
    if not np.any(lost):
        return rounded
    kept = numbers if precision > 0 else np.where(np.isfinite(numbers), np.copysign(0.0, numbers), numbers)
    return np.where(lost, kept, rounded)


def leaves_64_bits(integers, scale):
    return any(abs(int(v)) * scale >= 2**63 for v in np.ravel(integers)) or scale >= 2**63


def round_through_numpy(x, precision):
    def apply(numbers):
        if precision < -308 and is_integer(numbers):
            return np.multiply(numbers, 0)
        return settled(numbers, np.round(numbers, precision), precision)

    return float_vectorize(apply, False, None, computed(x))


def scaled_through_numpy(operation):
    def apply(x, precision):
        x = computed(x)
        if precision == 0:
            return float_vectorize(operation, False, None, x)
        scale = 10**precision if precision <= 308 else math.inf

        def scaled(numbers):
            if precision > 0 and is_integer(numbers) and leaves_64_bits(numbers, scale):
                numbers = np.asarray(numbers, "float64")
            quotient = np.true_divide(operation(np.multiply(numbers, scale)), scale)
            return settled(numbers, quotient, precision) if precision > 0 else quotient

        return float_vectorize(scaled, False, None, x)

    return apply


UNARY = {
    "abs": (m.func_abs, through_numpy(np.fabs)),
    "rint": (m.func_rint, through_numpy(np.rint)),
    "sqrt": (m.func_sqrt, through_numpy(np.sqrt)),
}

AT_PRECISION = {
    "round": (m.func_round, round_through_numpy),
    "floor": (m.func_floor, scaled_through_numpy(np.floor)),
    "ceil": (m.func_ceil, scaled_through_numpy(np.ceil)),
    "fix": (m.func_fix, scaled_through_numpy(np.trunc)),  # numpy.fix's values (fix is deprecated)
}


def outcome(call, *args):
    """The result with its exact type and bits, or the type of the error, with
    every floating-point warning of NumPy turned into an error."""
    with np.errstate(all="raise"):
        try:
            result = call(*args)
        except Exception as error:  # noqa: BLE001 - the kind of failure is compared
            return ("raises", type(error))
    if isinstance(result, np.floating):
        return (type(result), struct.pack("<d", float(result)))
    return (type(result), result)


# --- values -------------------------------------------------------------------------------

SPECIAL_FLOATS = [
    NAN, -NAN, INF, -INF, 0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308,
    1.7976931348623157e308, -1.7976931348623157e308, 1e308, 2.0**53 + 2, 0.5, 1.5,
    2.5, -0.5, -2.5, 1.005, 2.675, 0.125, 0.375, 0.29, 1.1, 155.0, 4503599627370495.5,
    struct.unpack("<d", struct.pack("<Q", 0x7FF0000000000001))[0],  # signalling NaN
]

halfway = st.builds(
    lambda k, d: (k + 0.5) / 10**d, st.integers(-(10**8), 10**8), st.integers(0, 10)
)
plain_floats = st.floats(allow_nan=True, allow_infinity=True) | halfway | st.sampled_from(
    SPECIAL_FLOATS
)
integers = st.integers(-(2**64), 2**64) | st.sampled_from([0, 1, -1, 2**63 - 1, -(2**63), 2**63])

def to_float32(value):
    with np.errstate(over="ignore"):  # large floats become float32 infinities
        return np.float32(value)


# Every kind of lone number the functions meet, the fast-path kinds and some
# that must keep to the general path.
numbers = st.one_of(
    plain_floats,
    plain_floats.map(np.float64),
    integers,
    integers.filter(lambda i: -(2**63) <= i < 2**63).map(np.int64),
    plain_floats.map(to_float32),
    st.booleans(),
    st.sampled_from([None, "2.5", "abc", "-7"]),
)
precisions = st.integers(-25, 25) | st.sampled_from([-400, -309, -308, 308, 309, 400])


@hypothesis_settings(max_examples=400, deadline=None)
@given(x=numbers, name=st.sampled_from(sorted(UNARY)))
@example(x=-0.0, name="abs").via("the sign of zero")
@example(x=-1.0, name="sqrt").via("an invalid operation")
def test_unary_functions_match_the_general_path(x, name):
    function, general = UNARY[name]
    assert outcome(function, x) == outcome(general, x)


@hypothesis_settings(max_examples=800, deadline=None)
@given(x=numbers, precision=precisions, name=st.sampled_from(sorted(AT_PRECISION)))
@example(x=2.675, precision=2, name="round").via("a decimal half held below")
@example(x=1e308, precision=2, name="floor").via("overflow while scaling")
@example(x=2.5, precision=400, name="round").via("beyond the largest precision")
@example(x=123.123, precision=-2, name="round").via("a negative precision")
def test_precision_functions_match_the_general_path(x, precision, name):
    function, general = AT_PRECISION[name]
    assert outcome(function, x, precision) == outcome(general, x, precision)


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: m.func_abs(-2.5), np.float64(2.5)),
        (lambda: m.func_abs(-3), np.float64(3.0)),
        (lambda: m.func_round(np.float64(2.675), 2), np.float64(2.68)),
        (lambda: m.func_round(7, 2), np.int64(7)),
        (lambda: m.func_floor(0.29, 2), np.float64(0.28)),
        (lambda: m.func_ceil(1.1, 2), np.float64(1.11)),
        (lambda: m.func_fix(-5.567, 2), np.float64(-5.56)),
        (lambda: m.func_rint(-0.5), np.float64(-0.0)),
        (lambda: m.func_sqrt(2.0), np.float64(math.sqrt(2.0))),
    ],
)
def test_lone_numbers_give_numpy_scalars(call, expected):
    result = call()
    assert type(result) is type(expected)
    assert struct.pack("<d", float(result)) == struct.pack("<d", float(expected))


@pytest.mark.parametrize("call", [lambda: m.func_abs(NAN), lambda: m.func_sqrt(-1.0),
                                  lambda: m.func_round(NAN, 2), lambda: m.func_floor(NAN, 3)])
def test_nan_results_give_none(call):
    with np.errstate(all="ignore"):
        assert call() is None


def test_floating_point_warnings_still_reach_the_caller():
    with pytest.warns(RuntimeWarning):
        assert m.func_floor(1e308, 2) == 1e308
    with pytest.warns(RuntimeWarning):
        assert m.func_sqrt(-1.0) is None


# --- the engine: host numbers through the operators -------------------------------------

host_numbers = st.integers(-(2**70), 2**70) | st.floats(allow_nan=True, allow_infinity=True)
OPERATORS = {
    "+": operator.add,
    "-": operator.sub,
    "*": operator.mul,
    "==": operator.eq,
    "!=": operator.ne,
    "<": operator.lt,
    "<=": operator.le,
    ">": operator.gt,
    ">=": operator.ge,
}


def host_outcome(call):
    try:
        result = call()
    except Exception as error:  # noqa: BLE001 - the kind of failure is compared
        return ("raises", type(error))
    if isinstance(result, float) and not math.isfinite(result):
        result = None  # a non-finite result leaves the engine as none
    return (type(result), result)


@hypothesis_settings(max_examples=300, deadline=None)
@given(a=host_numbers, b=host_numbers, symbol=st.sampled_from(sorted(OPERATORS)))
def test_host_numbers_meet_the_host_operators(a, b, symbol):
    engine = Expression()
    assert host_outcome(lambda: engine.solve(f"a {symbol} b", {"a": a, "b": b})) == host_outcome(
        lambda: OPERATORS[symbol](a, b)
    )


# --- the engine: what it remembers between calls follows every change ---------------------

SETTING = "ENGINES_EXPRESSION_DEFAULT_DATA_TYPES"
QUOTED_ONLY = ("str_var",)


def setting_assigned(monkeypatch):
    monkeypatch.setattr(settings, SETTING, QUOTED_ONLY)


def setting_written_into_the_dict(monkeypatch):
    monkeypatch.setitem(vars(settings), SETTING, QUOTED_ONLY)


def setting_shadowed_by_the_class(monkeypatch):
    monkeypatch.setattr(type(settings), SETTING, property(lambda self: QUOTED_ONLY), raising=False)


def settings_object_replaced(monkeypatch):
    monkeypatch.setattr(base, "settings", SimpleNamespace(**{SETTING: QUOTED_ONLY}))


def settings_class_replaced(monkeypatch):
    quoted = type("QuotedSettings", (), {"__getattr__": lambda self, name: QUOTED_ONLY})
    monkeypatch.setattr(settings, "__class__", quoted)
    monkeypatch.delitem(vars(settings), SETTING)


@pytest.mark.parametrize(
    "change",
    [setting_assigned, setting_written_into_the_dict, setting_shadowed_by_the_class,
     settings_object_replaced, settings_class_replaced],
)
def test_setting_changes_between_calls_take_effect(monkeypatch, change):
    engine = Expression()
    for _ in range(2):
        assert engine.solve("a + 1", {"a": 1}) == 2
    change(monkeypatch)
    for _ in range(2):
        with pytest.raises(KeyError):
            engine.solve("a + 1", {"a": 1})
    monkeypatch.undo()
    assert engine.solve("a + 1", {"a": 1}) == 2


def table_replaced_in_the_interpreter(monkeypatch):
    table = dict(get_functions(), abs=lambda value: "replaced")
    monkeypatch.setattr(interpreter, "get_functions", lambda: table)


def evaluator_class_replaced(monkeypatch):
    class Replaced(interpreter.Eval):
        def function(self, tree):
            return "replaced"

    monkeypatch.setattr(interpreter, "Eval", Replaced)


def evaluator_method_replaced(monkeypatch):
    monkeypatch.setattr(interpreter.Eval, "function", lambda self, tree: "replaced")


def parser_replaced_in_the_interpreter(monkeypatch):
    parse = interpreter.parse_expression
    monkeypatch.setattr(interpreter, "parse_expression", lambda text: parse('"replaced"'))


@pytest.mark.parametrize(
    "change",
    [table_replaced_in_the_interpreter, evaluator_class_replaced, evaluator_method_replaced,
     parser_replaced_in_the_interpreter],
)
def test_evaluator_changes_between_calls_take_effect(monkeypatch, change):
    engine = Expression()
    for _ in range(2):
        assert engine.solve("abs(a)", {"a": -2.5}) == 2.5
    change(monkeypatch)
    for _ in range(2):
        assert engine.solve("abs(a)", {"a": -2.5}) == "replaced"
    monkeypatch.undo()
    assert engine.solve("abs(a)", {"a": -2.5}) == 2.5


def test_a_formula_evicted_from_the_parse_cache_still_gives_its_names():
    engine = Expression()
    assert engine.solve("first + 1", {"first": 1}) == 2
    for i in range(40):
        engine.solve(f"x{i} + {i}", {f"x{i}": 0})
    assert engine.solve("first + 1", {"first": 1, "other": object()}) == 2


# --- the engine: formula calls bind their arguments as the host does ----------------------

MATH_NAMES = sorted(name[len("func_"):] for name in vars(m) if name.startswith("func_"))


def call_outcome(call):
    try:
        with np.errstate(all="ignore"):
            return ("value", repr(call()))
    except Exception as error:  # noqa: BLE001 - the kind and text of failure are compared
        return (type(error), str(error))


@hypothesis_settings(max_examples=300, deadline=None)
@given(
    name=st.sampled_from(MATH_NAMES),
    values=st.lists(st.sampled_from([2, -1.5, 0.25, "3", None]), max_size=4),
)
def test_formula_calls_bind_like_host_calls(name, values):
    names = [f"v{i}" for i in range(len(values))]
    formula = f"{name}({', '.join(names)})"
    through_engine = call_outcome(lambda: Expression().solve(formula, dict(zip(names, values))))
    direct = call_outcome(lambda: convert_to_external_value(get_functions()[name](*values)))
    assert through_engine == direct


# --- the boundary: NumPy numbers leaving the engine ----------------------------------------

numpy_numbers = st.one_of(
    plain_floats.map(np.float64),
    st.integers(-(2**63), 2**63 - 1).map(np.int64),
    st.booleans().map(np.bool_),
)


def result_outcome(call):
    try:
        result = call()
    except Exception as error:  # noqa: BLE001 - the kind of failure is compared
        return ("raises", type(error))
    return (type(result), repr(result))


@hypothesis_settings(max_examples=200, deadline=None)
@given(value=numpy_numbers)
def test_numpy_numbers_leave_as_the_general_steps_give(value):
    checked = validator.validate_internal_values(value)
    general = validator._validate_value(
        value, validator.INTERNAL_SCALAR_TYPES, validator.INTERNAL_VECTORIAL_TYPES, None
    )
    assert checked is general is None
    leaving = result_outcome(lambda: convert_to_external_value(value))
    assert leaving == result_outcome(lambda: validator.sanitize(value))
    assert leaving == result_outcome(lambda: validator.sanitize(value.item()))


# --- the engine: arguments from a dict give what any other mapping gives -------------------


def solve_outcome(formula, arguments):
    try:
        return ("value", repr(Expression().solve(formula, arguments)))
    except Exception as error:  # noqa: BLE001 - the kind, text and cause are compared
        return (type(error), str(error), repr(error.__cause__))


argument_values = (
    st.integers(-5, 5)
    | st.floats(-5, 5)
    | st.lists(st.integers(-3, 3), min_size=1, max_size=3)
    | st.sampled_from([None, "x"])
)


@hypothesis_settings(max_examples=200, deadline=None)
@given(
    arguments=st.dictionaries(
        st.sampled_from(["a", "b", "c", "d", "ü", "\ud800"]), argument_values
    ),
    formula=st.sampled_from(
        ["a + b * c", "a if b else c", "abs(a) + 'b'", "round(a, b)", "'ü' * a", "'\ud800' + b"]
    ),
)
def test_arguments_from_a_dict_match_other_mappings(arguments, formula):
    assert solve_outcome(formula, arguments) == solve_outcome(formula, MappingProxyType(arguments))


# --- the evaluator: number literals ---------------------------------------------------------


@hypothesis_settings(max_examples=200, deadline=None)
@given(text=st.from_regex(r"[0-9]{1,25}(\.[0-9]{0,3})?", fullmatch=True))
def test_number_literals_read_as_the_host_reads_them(text):
    expected = int(text) if text.isdigit() else float(text)
    result = Expression().solve(text, {})
    assert type(result) is type(expected) and result == expected
