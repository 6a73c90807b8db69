"""The evaluator: construction, dispatch, literals, variables, calls, list literals
and the conditional, through `evaluate_expression` and through `Eval` itself."""

import datetime
import inspect
import math
import re
import subprocess
import sys
import types

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from lark import Lark, Token, Tree
from lark.exceptions import UnexpectedToken
from lark.visitors import Interpreter

from tamblix._native import operators
from tamblix.sdk.engines.expression import interpreter
from tamblix.sdk.engines.expression.functions import base
from tamblix.sdk.engines.expression.grammar import EXPRESSION_GRAMMAR
from tamblix.sdk.engines.expression.interpreter import Eval, evaluate_expression, parse_expression

from child_process import TIMEOUT
from sample_family import samples



def pair(first, second=10):
    return (first, second)


def failing():
    raise KeyError("inner")


# A small stand-in for the function table.
FUNCTIONS = {
    "sum": lambda value: np.sum(value),
    "cumsum": lambda value: np.cumsum(value),
    "round": round,
    "echo": lambda *args: args,
    "pair": pair,
    "failing": failing,
    "to_upper": str.upper,
}


class Recording(dict):
    """A mapping that records every key read through its own lookup."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.reads = []

    def __getitem__(self, key):
        self.reads.append(key)
        return super().__getitem__(key)


@pytest.fixture(autouse=True)
def table(monkeypatch):
    calls = []

    def get_functions():
        calls.append(1)
        return FUNCTIONS

    monkeypatch.setattr(interpreter, "get_functions", get_functions)
    return calls


def number_node(text):
    return Tree("number", [Token("NUMBER", text)])


def host_number(text):
    """The host's own reading of a number text, for comparison."""
    return int(text) if text.isdigit() else float(text)


def same_value(got, expected):
    assert type(got) is type(expected)
    if isinstance(expected, float) and math.isnan(expected):
        assert math.isnan(got)
    else:
        assert got == expected


# ---------------------------------------------------------------- the class


# The evaluator class is a contract with the host, which subclasses it, overrides its
# handlers and calls its helpers: each member with its parameters (after self) and its doc.
CONTRACT = {
    "__init__": ("variables", "Builds an evaluator over `variables`."),
    "_unary_op_visit": ("tree", "Evaluates the only child of a one-operand node."),
    "_binary_op_visit": ("tree", "Evaluates the two children of a two-operand node, left then right."),
    "_cpp_var": ("var_name", "Looks a variable up by name."),
    "_str": ("name", "Removes the first and the last character of a text."),
    "_number": ("value", "Turns the text of a number into an int or a float."),
    "_fix_div_by_zero": (
        "div_func, left, right",
        "Fixes division by zero issues in the result.\n"
        "If the result is a numpy array, it replaces non-finite values with 0.0.\n"
        "If the result is a scalar, it converts non-finite values to 0.0.",
    ),
    "conditional": ("tree", "Evaluates a conditional expression."),
    "add": ("tree", "Evaluates an addition operation."),
    "sub": ("tree", "Evaluates a subtraction operation."),
    "mul": ("tree", "Evaluates a multiplication operation."),
    "div": ("tree", "Evaluates a division operation."),
    "floor_div": ("tree", "Evaluates a floor division operation."),
    "mod": ("tree", "Evaluates a modulo operation."),
    "logical_or": ("tree", "Evaluates a logical OR expression."),
    "logical_and": ("tree", "Evaluates a logical AND expression."),
    "comparison_equal": ("tree", "Evaluates an equality comparison."),
    "comparison_not_equal": ("tree", "Evaluates a not equal comparison."),
    "comparison_less_equal": ("tree", "Evaluates a less than or equal to comparison."),
    "comparison_less_than": ("tree", "Evaluates a less than comparison."),
    "comparison_greater_equal": ("tree", "Evaluates a greater than or equal to comparison."),
    "comparison_greater_than": ("tree", "Evaluates a greater than comparison."),
    "within_not_in": ("tree", "Evaluates a membership test to check if an element is not within a collection."),
    "within_in": ("tree", "Evaluates a membership test to check if an element is within a collection."),
    "atom_not": ("tree", "Evaluates a logical NOT operation."),
    "atom_neg": ("tree", "Evaluates a negation operation."),
    "atom_pos": ("tree", "Evaluates a positive operation."),
    "function": ("tree", "Evaluates a function call."),
    "array": ("tree", "Evaluates a list literal into a NumPy array."),
    "arguments_list": ("tree", "Evaluates a list of expressions."),
    "number": ("tree", "Evaluates a number literal."),
    "cpp_var": ("tree", "Evaluates a variable name."),
    "str_var": ("tree", "Evaluates a quoted variable name."),
    "string": ("tree", "Evaluates a string literal."),
    "null": ("tree", "Evaluates None."),
    "true": ("tree", "Evaluates True."),
    "false": ("tree", "Evaluates False."),
}


def test_the_evaluator_class_keeps_its_contract():
    assert issubclass(Eval, Interpreter)
    assert Eval.visit is Interpreter.visit and Eval.__default__ is Interpreter.__default__
    assert Eval.functions is None and Eval.variables is None
    assert not hasattr(Eval, "arguments")
    found = {name: (str(inspect.signature(getattr(Eval, name))), getattr(Eval, name).__doc__) for name in CONTRACT}
    assert found == {name: (f"(self, /, {params})", doc) for name, (params, doc) in CONTRACT.items()}
    # Every node the grammar makes has its handler.
    lark = Lark(EXPRESSION_GRAMMAR, parser="lalr")
    nodes = {str(rule.alias or rule.origin.name) for rule in lark.rules if rule.alias or not rule.options.expand1}
    assert {name for name in nodes if not name.startswith("_")} <= set(CONTRACT)


def test_construction_stores_the_table_and_the_very_variables(table):
    first_variables, second_variables = Recording(a=1), {"a": 2}
    first, second = Eval(first_variables), Eval(variables=second_variables)
    assert first.functions is FUNCTIONS and second.functions is FUNCTIONS
    assert first.variables is first_variables and second.variables is second_variables
    assert first_variables.reads == [] and len(table) == 2
    second_variables["a"] = 5  # later changes are seen by the same evaluator
    assert second.visit(parse_expression("a")) == 5


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "missing 1 required positional argument: 'variables'"),
        (({}, {}), {}, "takes 2 positional arguments but 3 were given"),
        (({},), {"variables": {}}, "got multiple values for argument 'variables'"),
        ((), {"names": {}}, "got an unexpected keyword argument 'names'"),
    ],
)
def test_constructor_refuses_wrong_calls(args, kwargs, message, table):
    with pytest.raises(TypeError, match=re.escape(message)):
        Eval(*args, **kwargs)
    assert table == []


def host_method(name):
    """The method as a Python class named Eval would declare it with the contract's
    parameters: the host's own texts for wrong calls."""
    namespace = {}
    exec(f"class Eval:\n    def {name}(self, {CONTRACT[name][0]}): pass", namespace)
    return getattr(namespace["Eval"](), name)


@pytest.mark.parametrize(
    "method, kwargs, expected",
    [
        ("add", {"tree": parse_expression("1 + a")}, 2),
        ("conditional", {"tree": parse_expression("a if True else 0")}, 1),
        ("_cpp_var", {"var_name": "a"}, 1),
        ("_str", {"name": "'a'"}, "a"),
        ("_number", {"value": "12"}, 12),
        ("_fix_div_by_zero", {"div_func": np.true_divide, "left": 1, "right": 0}, 0.0),
    ],
)
def test_methods_take_their_declared_parameters_by_keyword(method, kwargs, expected):
    assert getattr(Eval({"a": 1}), method)(**kwargs) == expected


@pytest.mark.parametrize(
    "method, args, kwargs",
    [
        ("add", (), {}),
        ("add", (1, 2), {}),
        ("add", (1,), {"tree": 1}),
        ("add", (), {"node": 1}),
        ("_cpp_var", (), {}),
        ("_number", (), {"value": 1, "text": 2}),
        ("_fix_div_by_zero", (), {}),
        ("_fix_div_by_zero", (1,), {}),
        ("_fix_div_by_zero", (1, 2, 3, 4), {}),
        ("_fix_div_by_zero", (1,), {"left": 2, "div_func": 3}),
    ],
)
def test_methods_refuse_wrong_calls_with_the_hosts_texts(method, args, kwargs):
    with pytest.raises(TypeError) as expected:
        host_method(method)(*args, **kwargs)
    message = str(expected.value)
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        getattr(Eval({}), method)(*args, **kwargs)


def test_every_evaluation_builds_a_fresh_evaluator(table):
    for _ in range(3):
        evaluate_expression("1", {})
    assert len(table) == 3


def test_the_evaluator_holds_the_frameworks_table(monkeypatch):
    monkeypatch.undo()
    assert interpreter.get_functions is base.get_functions
    assert Eval({}).functions is base.get_functions()


def test_function_table_errors_pass_out_after_syntax_errors(monkeypatch):
    def broken():
        raise ValueError("Duplicate function name: x.")

    monkeypatch.setattr(interpreter, "get_functions", broken)
    with pytest.raises(ValueError, match=r"^Duplicate function name: x\.$"):
        Eval({})
    with pytest.raises(ValueError, match=r"^Duplicate function name: x\.$"):
        evaluate_expression("1", {})
    with pytest.raises(UnexpectedToken):  # the formula is parsed first
        evaluate_expression("x + y +", {})


# ---------------------------------------------------------------- literals


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("123", 123),
        ("0", 0),
        ("00012", 12),
        ("123456789012345678901234567890", 123456789012345678901234567890),
        ("1.2", 1.2),
        ("0.0", 0.0),
        ("1.0", 1.0),
        ("123.", 123.0),
        (".123", 0.123),
        ("123.456", 123.456),
        ("123.456e-2", 1.23456),
        ("1e3", 1000.0),
        ("1E+3", 1000.0),
        ("1e400", math.inf),
        ("1e-400", 0.0),
        ("-123", -123),
        ('"hello"', "hello"),
        ('"\\d+"', "\\d+"),
        ('""', ""),
        ('"it\\"s"', 'it\\"s'),
        ("None", None),
        ("True", True),
        ("False", False),
    ],
)
def test_literals(formula, expected):
    got = evaluate_expression(formula, {})
    same_value(got, expected)
    same_value(Eval({}).visit(parse_expression(formula)), expected)


@pytest.mark.parametrize(
    "text",
    ["-123.0", "-123.", "-.123", "-123.456", "-123.456e-2", "+5", " 7 ", "1_000", "٣", "nan", "-inf"],
)
def test_hand_built_number_nodes_read_as_the_host_reads_them(text):
    same_value(Eval({}).number(number_node(text)), host_number(text))


@pytest.mark.parametrize("text", ["-123.456X", "", "1.2.3", "²"])
def test_number_texts_of_neither_form_raise_the_hosts_error(text):
    with pytest.raises(ValueError) as expected:
        host_number(text)
    with pytest.raises(ValueError) as got:
        Eval({}).number(number_node(text))
    assert str(got.value) == str(expected.value)
    if "." in text:
        assert str(got.value).startswith("could not convert string to float:")


@given(st.text(alphabet=st.sampled_from("0123456789.eE+-_ xn²٣"), max_size=12))
def test_number_matches_the_hosts_int_and_float(text):
    try:
        expected = host_number(text)
    except ValueError as error:
        with pytest.raises(ValueError, match="^" + re.escape(str(error)) + "$"):
            Eval({})._number(text)
    else:
        same_value(Eval({})._number(text), expected)


LONG_DIGITS = "1" * 700  # beyond any digit limit the host may set (640 at least)


@pytest.mark.parametrize(
    "formula", [f"{LONG_DIGITS} == 0", f"[{LONG_DIGITS}] == 1", f"1 if 2 in [{LONG_DIGITS}, 2] else 0"]
)
def test_a_long_number_literal_is_read_under_the_digit_limit_of_each_evaluation(formula):
    evaluate_expression(formula, {})
    limit = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(650)
    try:
        with pytest.raises(ValueError, match="Exceeds the limit \\(650 digits\\)"):
            evaluate_expression(formula, {})
    finally:
        sys.set_int_max_str_digits(limit)
    evaluate_expression(formula, {})


@given(st.text(max_size=6))
def test_quote_removal_drops_the_first_and_last_character(text):
    assert Eval({})._str(text) == text[1:-1]


# ---------------------------------------------------------------- variables


VARIABLES = {
    "a": 1, "my_var": "Hello", "blank": " ", "x y": "spaced", "": "empty", "a\\b": "backslash",
    "None": "none-variable", "True": "true-variable", "true": 3, "TRUE": 4, "null": 5,
    "if": 6, "or": 7, "and": 8, "else": 9, "in": 10, "not": 11,
}


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("a", 1), ("'a'", 1), ("`a`", 1),
        ("my_var", "Hello"), ("'my_var'", "Hello"), ("blank", " "),
        ("'x y'", "spaced"), ("''", "empty"), ("`a\\b`", "backslash"),
        ("'None'", "none-variable"), ("'True'", "true-variable"),
        ("true", 3), ("TRUE", 4), ("null", 5),
        ("if", 6), ("or", 7), ("and", 8), ("else", 9), ("in", 10),
        ("in == not", False),
    ],
)
def test_variable_references(formula, expected):
    assert evaluate_expression(formula, VARIABLES) == expected


def test_a_variable_is_the_stored_object_itself():
    stored = np.array([1, 2])
    assert evaluate_expression("v", {"v": stored}) is stored
    assert Eval({"v": stored}).visit(parse_expression("'v'")) is stored


@pytest.mark.parametrize(
    "formula, name",
    [("d", "d"), ("'d'", "d"), ("`d`", "d"), ("''", ""), ("true", "true"), ("'x y'", "x y"),
     ("sum(d)", "d"), ("[1, d]", "d")],
)
def test_missing_variable(formula, name):
    for run in (lambda: evaluate_expression(formula, {}),
                lambda: Eval({}).visit(parse_expression(formula))):
        with pytest.raises(KeyError) as caught:
            run()
        error = caught.value
        assert error.args == ("'Variable not found: '" + name + "'",)
        assert f"Variable not found: '{name}'" in str(error)
        assert type(error.__cause__) is KeyError and error.__cause__.args == (name,)
        assert error.__suppress_context__ and error.__context__ is error.__cause__


def test_missing_variable_inside_an_exception_handler_keeps_its_own_cause():
    try:
        raise RuntimeError("handled")
    except RuntimeError:
        with pytest.raises(KeyError) as caught:
            evaluate_expression("d", {})
    assert caught.value.__context__ is caught.value.__cause__
    assert caught.value.__cause__.__context__.args == ("handled",)


class OwnKeyError(dict):
    def __getitem__(self, key):
        raise KeyError("own " + key)


class Broken(dict):
    def __getitem__(self, key):
        raise TypeError("broken lookup")


class WithDefault(dict):
    def __missing__(self, key):
        return "default " + key


def test_the_mappings_own_lookup_decides():
    with pytest.raises(KeyError) as caught:
        evaluate_expression("a", OwnKeyError(a=1))
    assert caught.value.__cause__.args == ("own a",)
    with pytest.raises(TypeError, match="^broken lookup$"):
        evaluate_expression("a", Broken(a=1))
    assert evaluate_expression("b", WithDefault()) == "default b"
    assert evaluate_expression("'b'", types.MappingProxyType({"b": 2})) == 2


@pytest.mark.parametrize(
    "formula, reads",
    [
        ("X if True else Y", ["X"]),
        ("X if False else Y", ["Y"]),
        ("X if C else Y", ["C", "X"]),
        ("X + X", ["X", "X"]),
        ("echo(Y, X, 'C')", ["Y", "X", "C"]),
        ("[[X], [Y]]", ["X", "Y"]),
    ],
)
def test_one_read_per_evaluated_reference(formula, reads):
    variables = Recording(X=1.0, Y=2.0, C=True)
    evaluate_expression(formula, variables)
    assert variables.reads == reads
    variables.reads.clear()
    Eval(variables).visit(parse_expression(formula))
    assert variables.reads == reads


# ---------------------------------------------------------------- calls


class RecordingTable(dict):
    def __init__(self, log):
        super().__init__()
        self.log = log
        for name in ("sum", "cumsum"):
            self[name] = self._logged(name, FUNCTIONS[name])

    def _logged(self, name, function):
        def call(*args):
            self.log.append(("call", name))
            return function(*args)

        return call

    def __getitem__(self, key):
        self.log.append(("lookup", key))
        return super().__getitem__(key)


def test_a_call_looks_up_first_then_evaluates_its_arguments_left_to_right(monkeypatch):
    log = []
    monkeypatch.setattr(interpreter, "get_functions", lambda: RecordingTable(log))
    assert evaluate_expression("sum(cumsum([1, 2, 3]))", {}) == 10
    assert log == [("lookup", "sum"), ("lookup", "cumsum"), ("call", "cumsum"), ("call", "sum")]


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("echo()", ()),
        ("echo(1, \"x\", a, None)", (1, "x", 1.23456, None)),
        ("pair(1)", (1, 10)),
        ("pair(1, 2)", (1, 2)),
        ("round(a, 'b')", 1.235),
        ("round((1 + 1.5) / 2, 1)", 1.2),
        ("to_upper(\"hello\")", "HELLO"),
        ("sum([1, -2, 3.3])", 2.3),
        ("sum(sum)", 3),
        ("[sum([1, 2]), sum([3, 4])]", [3, 7]),
        ("2 if 1 < sum([1,2]) else 3", 2),
    ],
)
def test_calls(formula, expected):
    variables = {"a": 1.23456, "b": 3, "sum": np.array([1, 2])}
    for got in (evaluate_expression(formula, variables),
                Eval(variables).visit(parse_expression(formula))):
        if isinstance(expected, list):
            assert got.tolist() == expected
        else:
            assert got == pytest.approx(expected)


def test_a_list_literal_is_one_array_argument():
    (argument,) = evaluate_expression("echo([1, 2])", {})
    assert isinstance(argument, np.ndarray) and argument.tolist() == [1, 2]


def test_the_functions_own_errors_pass_unchanged():
    with pytest.raises(TypeError, match="pair"):  # the host's own argument check
        evaluate_expression("pair()", {})
    with pytest.raises(KeyError) as caught:
        evaluate_expression("failing()", {})
    assert caught.value.args == ("inner",) and caught.value.__cause__ is None


@pytest.mark.parametrize(
    "formula, name",
    [("unknown([1, 2, 3])", "unknown"), ("Sum([1])", "Sum"), ("or(1)", "or"),
     ("unknown(d)", "unknown"), ("echo(1, nope(d), d)", "nope")],
)
def test_missing_function(formula, name):
    for run in (lambda v: evaluate_expression(formula, v),
                lambda v: Eval(v).visit(parse_expression(formula))):
        variables = Recording()
        with pytest.raises(KeyError) as caught:
            run(variables)
        error = caught.value
        assert error.args == (f"Function not found: '{name}'",)
        assert type(error.__cause__) is KeyError and error.__cause__.args == (name,)
        assert error.__suppress_context__
        assert variables.reads == []  # no argument of the missing function was evaluated


def test_arguments_stop_at_the_first_failure():
    variables = Recording(a=1, b=2)
    with pytest.raises(KeyError, match="Variable not found"):
        evaluate_expression("echo(a, d, b)", variables)
    assert variables.reads == ["a", "d"]


def test_call_handlers_on_parsed_and_hand_built_nodes():
    evaluator = Eval({})
    assert evaluator.function(parse_expression("sum([1, 2, 3])")) == 6
    # An argument node of a kind without a handler gives its children's values.
    hand_built = Tree(
        "function", [Token("NAME", "round"), Tree("paramlist", [number_node("1.234567"), number_node("2")])]
    )
    assert evaluator.function(hand_built) == 1.23
    assert evaluator.visit(hand_built) == 1.23


SAMPLES = samples.define("tests")
NATIVE_TABLE = {
    "bound": SAMPLES["func_sample_bound"],
    "scale": SAMPLES["func_sample_scale"],
    "scale_each": SAMPLES["func_sample_scale_each"],
}


@pytest.mark.parametrize(
    "formula, args",
    [
        ("bound()", ()),
        ("bound(1)", (1,)),
        ("bound(1, \"label\", 3, [4])", (1, "label", 3, np.array([4]))),
        ("scale(1.5)", (1.5,)),
        ("scale(x, 3)", (np.array([1.5, 2.5], dtype=object), 3)),
        ("scale_each([1, 2], 0.5)", (np.array([1, 2]), 0.5)),
        ("scale(1, 2, 3)", (1, 2, 3)),
        ("scale([1], 2)", (np.array([1]), 2)),
    ],
)
def test_native_formula_functions_are_called_as_the_host_calls_them(monkeypatch, formula, args):
    monkeypatch.setattr(interpreter, "get_functions", lambda: NATIVE_TABLE)
    variables = {"x": np.array([1.5, 2.5], dtype=object)}
    function = NATIVE_TABLE[formula.split("(")[0]]

    def outcome(run):
        try:
            return "value", run()
        except Exception as error:  # the same error, type and text, on every path
            return type(error), str(error)

    expected = outcome(lambda: function(*args))
    for run in (lambda: evaluate_expression(formula, variables),
                lambda: Eval(variables).visit(parse_expression(formula))):
        got = outcome(run)
        assert got[0] == expected[0]
        if got[0] == "value":
            assert repr(got[1]) == repr(expected[1])
        else:
            assert got == expected


# ---------------------------------------------------------------- list literals


LIST_VARIABLES = {"a": " ", "b": "World", "x": np.array([1.5, 2.5, 3.5]), "c": 3}


@pytest.mark.parametrize(
    "formula, values",
    [
        ("[]", []),
        ("[[]]", [[]]),
        ("[[], []]", [[], []]),
        ("[1, 2, 3]", [1, 2, 3]),
        ("[1,2]", [1, 2]),
        ("[1]", [1]),
        ("[1.1]", [1.1]),
        ("[1, -2, -3]", [1, -2, -3]),
        ("[1.0, 2, 3]", [1.0, 2, 3]),
        ("[1.1, 2, 3]", [1.1, 2, 3]),
        ("[True, True, True]", [True, True, True]),
        ("[False]", [False]),
        ("[True if 1 else False, 1]", [True, 1]),
        ('["1", 2, 3]', ["1", 2, 3]),
        ('["test", 2, 3]', ["test", 2, 3]),
        ('[1 if True else 2, "yes" if 1 < 2 else "no", 10 if False else 20]', [1, "yes", 20]),
        ("[True, False, None]", [True, False, None]),
        ("[None]", [None]),
        ("[None, None, None]", [None, None, None]),
        (
            "[None, True, False, 0, 0.0, 1, -1, 1.1, -1.1, \"Hello\", a, 'b']",
            [None, True, False, 0, 0.0, 1, -1, 1.1, -1.1, "Hello", " ", "World"],
        ),
        ("[[1, 2], [3, 4]]", [[1, 2], [3, 4]]),
        ("[[1]]", [[1]]),
        ("[x, x]", [[1.5, 2.5, 3.5]] * 2),
        ("[x]", [[1.5, 2.5, 3.5]]),
        ("[a, b, 5 if c > 0 else -1]", [" ", "World", 5]),
        ("[not 3]", [False]),
        ("[-(not 3)]", [0]),
        ("[1 + 2, 3 * 4, 5 // 2, 10 % 3]", [3, 12, 2.0, 1.0]),
        ("[1, 12345678901234567890123]", [1, 12345678901234567890123]),
    ],
)
def test_list_literals_build_what_the_array_constructor_builds(formula, values):
    expected = np.array(values)
    for got in (evaluate_expression(formula, LIST_VARIABLES),
                Eval(LIST_VARIABLES).array(parse_expression(formula))):
        assert type(got) is np.ndarray
        assert got.dtype == expected.dtype and got.shape == expected.shape
        assert got.tolist() == expected.tolist()
        assert [type(item) for item in got.ravel().tolist()] == [
            type(item) for item in expected.ravel().tolist()
        ]


def test_empty_list_literals_are_float():
    assert evaluate_expression("[]", {}).dtype == np.float64
    assert evaluate_expression("[[]]", {}).shape == (1, 0)


@pytest.mark.parametrize(
    "formula",
    ["[1,2,[]]", "[[], [1], [1, 2], [1, 2, 3]]", "[x, 1]", "[[x], 2]", "[[1], 2]", "[[1], 2] + [[3], 4]"],
)
def test_ragged_list_literals_are_refused(formula):
    with pytest.raises(ValueError) as caught:
        evaluate_expression(formula, LIST_VARIABLES)
    assert str(caught.value).startswith("setting an array element with a sequence.")


def test_every_evaluation_gives_a_new_array():
    first, second = evaluate_expression("[1, 2]", {}), evaluate_expression("[1, 2]", {})
    assert first is not second
    first[0] = 9
    assert evaluate_expression("[1, 2]", {}).tolist() == [1, 2]


def test_an_element_failure_stops_the_list():
    variables = Recording(a=1, b=2)
    with pytest.raises(KeyError):
        evaluate_expression("[a, d, b]", variables)
    assert variables.reads == ["a", "d"]


@pytest.mark.parametrize(
    "formula, variables",
    [
        ("[x, x]", {"x": np.broadcast_to(np.zeros(1, bool), (60_000_000,))}),
        ("[x, x]", {"x": "s" * 60_000_000}),
        ("[x, x]", {"x": np.broadcast_to(np.array(["s" * 40]), (3_000_000,))}),
        # numbers beside texts become texts as wide as NumPy writes them (a float: 32)
        ("[x, y]", {"x": np.broadcast_to(np.zeros(1), (3_000_000,)),
                    "y": np.broadcast_to(np.array(["s"]), (3_000_000,))}),
    ],
    ids=["elements", "characters", "text-array", "numbers-as-text"],
)
def test_list_literals_over_the_size_ceiling_are_refused_before_building(formula, variables):
    with pytest.raises(ValueError, match="^Value too large"):
        evaluate_expression(formula, variables)


# ---------------------------------------------------------------- conditional


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("1 if True else 2", 1),
        ("1 if True else 0", 1),
        ("1 if True else 2 if False else 3", 1),
        ("1 if False else 2 if True else 3", 2),
        ("1 if False else 2 if True else 3 if True else 4", 2),
        ("1 if False else 2 if False else 3 if False else 4", 4),
        ("(1 if True else 2)", 1),
        ("(1 if False else 2)", 2),
        ("(1 if True else 2) if False else 3", 3),
        ("((1 if False else 2) if False else 3)", 3),
        ("1 if (True or False) else 2", 1),
        ("1 if (False and True) else 2", 2),
        ("(1 if False else 2) if (False or True) else 3", 2),
        ("(1 if False else 2) if (False and True) else 3", 3),
        ("1 if (False if True else True) else 2", 2),
        ("(1 if (True if False else True) else 2)", 1),
        ("(1 if (2 if False else 3) else 4)", 1),
        ("(X+1) if True else (Y+1)", 2.0),
        ("X+1 if True else Y+1 if False else 0", 2.0),
        ("X+1 if False else Y+1 if False else 0", 0),
        ("X+1 if False else Y+1 if True else 0", 3.0),
        ("X+1 if False else Y+1 > 0", True),
        ("(True if 1 else False) + 1", 2),
        ('"yes" if "a" in ["a", "b", "c"] else "no"', "yes"),
        ("2 if 1 < sum([1,2]) in [1,True] else 3", 3),
        ("2 if (1 < sum([1,2])) in [1,True] else 3", 2),
        ("1.5 if True else 2", 1.5),
        ("None if True else 2", None),
    ],
)
def test_conditionals(formula, expected):
    variables = {"X": 1.0, "Y": 2.0}
    got = evaluate_expression(formula, variables)
    assert got == expected and type(got) is type(expected)
    root = parse_expression(formula)
    if root.data == "conditional":
        assert Eval(variables).conditional(root) == expected


def test_an_array_branch_passes_whole():
    variables = {"X": 1.0, "Y": np.array([2.0, -1.0])}
    for formula in ("X+1 if False else Y+1 > 0", "X+1 if False else Y+1 > 0 if True else 0"):
        assert evaluate_expression(formula, variables).tolist() == [True, False]


@pytest.mark.parametrize(
    "condition",
    [0, 0.0, -0.0, None, False, "", 1, -1, math.nan, math.inf, "0", "False", " ",
     np.bool_(False), np.bool_(True), np.int64(0), np.float64(0.0), np.float64(0.5),
     np.array([0]), np.array([3.5]), datetime.date(2020, 1, 1)],
    ids=repr,
)
def test_the_condition_is_tested_once_by_the_hosts_truth(condition):
    variables = Recording(C=condition, T="yes", F="no")
    assert evaluate_expression("T if C else F", variables) == ("yes" if condition else "no")
    assert variables.reads == ["C", "T" if condition else "F"]


class Untruthful:
    def __bool__(self):
        raise RuntimeError("no truth")


@pytest.mark.parametrize(
    "condition, error", [(np.array([1, 2]), ValueError), (Untruthful(), RuntimeError)]
)
def test_a_failing_truth_test_evaluates_no_branch(condition, error):
    variables = Recording(C=condition, T=1, F=2)
    with pytest.raises(error):
        evaluate_expression("T if C else F", variables)
    assert variables.reads == ["C"]


@pytest.mark.parametrize(
    "formula",
    ["X if True else Y", "X if True else missing(Y)", "X if True else X + \"text\"",
     "missing if False else X", "X if True else Y if nope() else Z"],
)
def test_the_branch_not_taken_is_never_evaluated(formula):
    variables = Recording(X=1.0)
    assert evaluate_expression(formula, variables) == 1.0
    assert variables.reads == ["X"]


@pytest.mark.parametrize("count", [2, 4])
def test_a_conditional_node_needs_three_children(count):
    children = [Tree("cpp_var", [Token("NAME", "X")])] * count
    variables = Recording(X=1)
    with pytest.raises(ValueError, match="values to unpack"):
        Eval(variables).visit(Tree("conditional", children))
    assert variables.reads == []


# ---------------------------------------------------------------- operators


@pytest.mark.parametrize(
    "formula, expected",
    [
        ("[1, 2] + [3, 4]", [4, 6]),
        ("[5, 7] - 1", [4, 6]),
        ('"ab" * 2', "abab"),
        ("[1, 2] / [0, 4]", [0.0, 0.5]),
        ("-7 // 2", -4.0),
        ("-7 % 3", 2.0),
        ("-[1, -2, 3, -4, 0]", [-1, 2, -3, 4, 0]),
        ("+[1, -2]", [1, -2]),
        ('not [False, True, None, "", "FIM", 0, 1, 5]', [True, False, True, True, False, True, False, False]),
        ("0 or \"x\"", "x"),
        ("[True, False] and [True, True]", [True, False]),
        ("[1, 2, 3, 4] < 3", [True, True, False, False]),
        ("3 < [1, 2, 3, 4]", [False, False, False, True]),
        ("[1, 2] <= 1", [True, False]),
        ("[1, 2] >= 2", [False, True]),
        ("[1, 2] > 1", [False, True]),
        ("[1, 2] == [1, 3]", [True, False]),
        ("[1, 2] != [1, 3]", [False, True]),
        ("1 in []", False),
        ("[1, 4] in [1, 2, 3]", [True, False]),
        ('"z" not in "cat"', True),
    ],
)
def test_every_operator_kind_on_both_paths(formula, expected):
    for got in (evaluate_expression(formula, {}), Eval({}).visit(parse_expression(formula))):
        assert (got.tolist() if isinstance(got, np.ndarray) else got) == expected


def test_operand_helpers_called_directly():
    evaluator = Eval(Recording(a=2))
    assert evaluator._binary_op_visit(parse_expression("1 + a")) == (1, 2)
    assert evaluator._unary_op_visit(parse_expression("-a")) == 2
    assert evaluator.variables.reads == ["a", "a"]
    assert evaluator._fix_div_by_zero(np.true_divide, 1, 0) == 0.0
    quotient = evaluator._fix_div_by_zero(np.floor_divide, np.array([5.0, 1.0]), np.array([2.0, 0.0]))
    assert quotient.tolist() == [2.0, 0.0]
    with pytest.raises(ValueError, match="values to unpack"):
        evaluator._binary_op_visit(Tree("add", [number_node("1")]))


class LoggedOperands(Eval):
    def _binary_op_visit(self, tree):
        left, right = super()._binary_op_visit(tree)
        return right, left

    def _fix_div_by_zero(self, div_func, left, right):
        return (div_func.__name__, left, right)


def test_operator_handlers_go_through_the_operand_helpers():
    evaluator = LoggedOperands({})
    assert evaluator.visit(parse_expression("1 - 3")) == 2
    assert evaluator.visit(parse_expression("1 / 3")) == ("divide", 3, 1)
    assert evaluator.visit(parse_expression("1 // 3")) == ("floor_divide", 3, 1)
    assert evaluator.visit(parse_expression("1 % 3")) == ("remainder", 3, 1)


# ---------------------------------------------------------------- dispatch


def test_kinds_without_a_handler_give_their_childrens_values():
    token = Token("NAME", "x")
    node = Tree("unknown_kind", [token, number_node("1"), Tree("arguments", [])])
    values = Eval({}).visit(node)
    assert values == [token, 1, []] and values[0] is token
    assert Eval({}).visit(Tree("arguments", [])) == []


@pytest.mark.parametrize(
    "handler, node, expected",
    [
        ("true", parse_expression("true"), True),
        ("false", parse_expression("false"), False),
        ("null", parse_expression("1"), None),
        ("true", Tree("anything", []), True),
        ("number", parse_expression("-123").children[0], 123),
        ("string", Tree("string", ['"abc"']), "abc"),
        ("str_var", Tree("str_var", [Token("ESCAPED_STRING_SINGLE", "'a'")]), 1),
        ("cpp_var", Tree("cpp_var", [Token("NAME", "a")]), 1),
        ("arguments_list", parse_expression("echo(1, a)").children[1], [1, 1]),
    ],
)
def test_handlers_called_directly(handler, node, expected):
    assert getattr(Eval({"a": 1}), handler)(node) == expected


class Overriding(Eval):
    def number(self, tree):
        return 7

    def _cpp_var(self, var_name):
        return var_name.upper()


def test_handlers_dispatch_through_the_evaluators_own_methods():
    assert Overriding({}).visit(parse_expression("[1, a, 'b' + c]")).tolist() == ["7", "A", "BC"]


def test_evaluate_expression_uses_the_evaluator_class_as_it_stands(monkeypatch):
    with monkeypatch.context() as patch:
        patch.setattr(interpreter, "Eval", Overriding)
        assert evaluate_expression("[1, 2]", {}).tolist() == [7, 7]
    with monkeypatch.context() as patch:
        patch.setattr(Eval, "number", lambda self, tree: 7)
        assert evaluate_expression("1 + 1", {}) == 14
    with monkeypatch.context() as patch:
        patch.setattr(Interpreter, "__default__", lambda self, tree: [5])
        assert evaluate_expression("echo()", {}) == (5,)
    with monkeypatch.context() as patch:
        patch.setattr(interpreter, "parse_expression", lambda text: parse_expression(f"({text}) * 2"))
        assert evaluate_expression("1 + 1", {}) == 4
    assert evaluate_expression("1 + 1", {}) == 2
    assert evaluate_expression("echo()", {}) == ()


# ---------------------------------------------------------------- differential


class Reference(Interpreter):
    """A plain-Python evaluator of the same rules, for comparison."""

    def __init__(self, variables):
        self.variables = variables

    def _lookup(self, mapping, name, text):
        try:
            return mapping[name]
        except KeyError as error:
            raise KeyError(text.format(name)) from error

    def number(self, tree):
        text = str(tree.children[0])
        return int(text) if text.isdigit() else float(text)

    def string(self, tree):
        return str(tree.children[0])[1:-1]

    def cpp_var(self, tree):
        return self._lookup(self.variables, str(tree.children[0]), "'Variable not found: '{}'")

    def str_var(self, tree):
        return self._lookup(self.variables, str(tree.children[0])[1:-1], "'Variable not found: '{}'")

    def null(self, tree):
        return None

    def true(self, tree):
        return True

    def false(self, tree):
        return False

    def conditional(self, tree):
        when_true, condition, when_false = tree.children
        return self.visit(when_true) if self.visit(condition) else self.visit(when_false)

    def function(self, tree):
        function = self._lookup(FUNCTIONS, str(tree.children[0]), "Function not found: '{}'")
        return function(*self.visit(tree.children[1]))

    def arguments_list(self, tree):
        return [self.visit(child) for child in tree.children]

    def array(self, tree):
        return np.array(self.visit(tree.children[0]))

    def __getattr__(self, kind):
        if kind in ("atom_not", "atom_neg", "atom_pos"):
            return lambda tree: operators.unary(kind, self.visit(tree.children[0]))
        if kind in OPERATOR_KINDS:
            return lambda tree: operators.binary(kind, *[self.visit(child) for child in tree.children])
        return super().__getattr__(kind)


OPERATOR_KINDS = {
    "logical_or", "logical_and", "comparison_equal", "comparison_not_equal", "comparison_less_equal",
    "comparison_less_than", "comparison_greater_equal", "comparison_greater_than", "within_not_in",
    "within_in", "add", "sub", "mul", "div", "floor_div", "mod",
}
DIFFERENTIAL_VARIABLES = {"X": 1, "Y": 2.5, "S": "s", "A": np.array([1, 2]), "": "empty"}
LEAVES = ["0", "1", "2.5", "1e3", '"s"', '""', "X", "'Y'", "`S`", "A", "M", "''", "None", "True",
          "False", "[]"]
SHAPES = ["[{0}, {1}]", "[{0}]", "({0} if {2} else {1})", "echo({0}, {1})", "sum({0})", "nope({0})",
          "({0} + {1})", "({0} - {1})", "({0} * {1})", "({0} / {1})", "({0} // {1})", "({0} % {1})",
          "({0} == {1})", "({0} < {1})", "({0} in {1})", "({0} not in {1})", "({0} or {1})",
          "({0} and {1})", "(not {0})", "(-{0})", "(+{0})"]

FORMULAS = st.recursive(
    st.sampled_from(LEAVES),
    lambda inner: st.builds(lambda shape, a, b, c: shape.format(a, b, c), st.sampled_from(SHAPES),
                            inner, inner, inner),
    max_leaves=12,
)


def outcome(run):
    try:
        return "value", normalized(run())
    except Exception as error:  # the same error, type and text, on both paths
        return type(error), str(error), type(error.__cause__)


def normalized(value):
    if isinstance(value, np.ndarray):
        return "array", value.dtype, value.shape, repr(value.tolist())
    if isinstance(value, tuple):
        return tuple(normalized(item) for item in value)
    return type(value), repr(value)


@settings(max_examples=300, deadline=None)
@given(FORMULAS)
@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_both_paths_agree_with_a_plain_python_evaluator(formula):
    expected = outcome(lambda: Reference(DIFFERENTIAL_VARIABLES).visit(parse_expression(formula)))
    assert outcome(lambda: evaluate_expression(formula, DIFFERENTIAL_VARIABLES)) == expected
    assert outcome(lambda: Eval(DIFFERENTIAL_VARIABLES).visit(parse_expression(formula))) == expected


# ---------------------------------------------------------------- depth


DEEP = 100_000


@pytest.mark.parametrize(
    "formula",
    [
        "[" * DEEP + "]" * DEEP,
        "-" * DEEP + "1",
        "echo(" * DEEP + ")" * DEEP,
        "(1 if " * DEEP + "True" + " else 2)" * DEEP,
        "not " * DEEP + "1",
    ],
    ids=["lists", "signs", "calls", "conditions", "not"],
)
def test_deep_formulas_raise_recursion_error(formula):
    with pytest.raises(RecursionError):
        evaluate_expression(formula, {})
    assert evaluate_expression("-" * 200 + "1", {}) == 1


def test_deep_formulas_never_exhaust_the_stack_under_a_raised_limit():
    script = f"""
import sys, threading
from lark import Tree
from tamblix._native import families
from tamblix._native import operators
from tamblix.sdk.engines.expression import interpreter
from tamblix.sdk.engines.expression.functions import base
from tamblix.sdk.engines.expression.interpreter import evaluate_expression
interpreter.get_functions = dict
sys.setrecursionlimit(10**8)
def run():
    try:
        evaluate_expression("-" * {DEEP} + "1", {{}})
    except RecursionError:
        print("refused")
    tree = interpreter.parse_expression("1")
    for _ in range({DEEP}):
        tree = Tree("atom_neg", [tree])
    try:
        interpreter.Eval({{}}).visit(tree)
    except RecursionError:
        print("refused")
run()
threading.stack_size(1 << 20)
thread = threading.Thread(target=run)
thread.start()
thread.join()
print(evaluate_expression("-" * 300 + "2", {{}}))
"""
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=TIMEOUT,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["refused"] * 4 + ["2"]
