"""The engine facade: solve, get_tokens, tokenize, is_valid_expression and the public name."""

import concurrent.futures
import copy
import multiprocessing
import operator
import os
import pickle
import subprocess
import sys
import time
import warnings
from decimal import Decimal

import numpy as np
import pytest
from hypothesis import given, settings as hypothesis_settings
from hypothesis import strategies as st
from lark import Token, Tree
from lark.exceptions import UnexpectedInput, UnexpectedToken

from child_process import TIMEOUT, output_of
from tamblix.config import settings
from tamblix.sdk.engines.expression import Expression
from tamblix.sdk.engines.expression.base import ExpressionEngine

SETTING = "ENGINES_EXPRESSION_DEFAULT_DATA_TYPES"


@pytest.fixture
def engine():
    return Expression()


# ---------------------------------------------------------------- public names


def test_expression_is_the_engine_class_in_both_modules():
    import expression
    import tamblix.sdk.engines.expression as package

    assert expression.Expression is ExpressionEngine is package.Expression
    assert not hasattr(expression, "ExpressionEngine")
    assert not hasattr(package, "ExpressionEngine")
    assert ExpressionEngine.__bases__ == (object,)
    assert type(Expression()) is ExpressionEngine


def test_importing_the_module_imports_the_facade_validator_and_interpreter():
    code = (
        "import sys, expression; "
        "print(all(m in sys.modules for m in ('tamblix.sdk.engines.expression.base', "
        "'tamblix.sdk.engines.expression.validator', 'tamblix.sdk.engines.expression.interpreter')))"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.stdout.strip() == "True", result.stderr



@pytest.mark.parametrize(
    "change, expected",
    [
        ("settings.ENGINES_EXPRESSION_DEFAULT_DATA_TYPES = ('number',)", "['1']"),
        ("del settings.ENGINES_EXPRESSION_DEFAULT_DATA_TYPES", "AttributeError"),
    ],
)
def test_get_tokens_default_is_the_setting_when_the_facade_is_imported(change, expected):
    # The sibling library is in use (and the extension loaded) before the setting changes.
    code = (
        "import tamblix.core.datetime\n"
        "from tamblix.config import settings\n"
        f"{change}\n"
        "try:\n"
        "    from tamblix.sdk.engines.expression import Expression\n"
        "except AttributeError:\n"
        "    print('AttributeError')\n"
        "else:\n"
        "    settings.ENGINES_EXPRESSION_DEFAULT_DATA_TYPES = ('cpp_var',)\n"
        "    print(sorted(Expression().get_tokens('x + 1')))\n"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.stdout.strip() == expected, result.stderr

def test_parser_field_parses_anew(engine):
    first, second = engine.parser("x + y"), engine.parser("x + y")
    assert isinstance(first, Tree) and first == second and first is not second
    assert engine.parser == Expression().parser
    with pytest.raises(TypeError):
        Expression(1)


def test_engines_keep_their_parser_after_the_module_lets_its_copy_go():
    # The parser handed to each new engine outlives the module attribute it was
    # first stored in (a crash before, under the sanitizers at least).
    code = (
        "import gc, sys\n"
        "from expression import Expression\n"
        "Expression()\n"
        "del sys.modules['tamblix._native.engine']._parse\n"
        "gc.collect()\n"
        "engine = Expression()\n"
        "print(engine.parser('x + 1').data, engine.solve('1 + 1', {}))\n"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0 and result.stdout.split() == ["add", "2"], result.stderr


class PricedEngine(Expression):
    """A host's subclass, pickled by reference to this module."""


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("cls", [Expression, PricedEngine])
def test_an_engine_pickles_as_a_fresh_engine_with_the_hosts_attributes(cls, protocol):
    engine = cls()
    engine.currency, engine.rates = "BRL", {"USD": 5.1}
    copy = pickle.loads(pickle.dumps(engine, protocol))
    assert type(copy) is cls and copy is not engine
    assert vars(copy) == {"parser": engine.parser, "currency": "BRL", "rates": {"USD": 5.1}}
    assert copy.solve("x * 2", {"x": [1, 2]}) == [2, 4]
    assert type(pickle.loads(pickle.dumps(cls(), protocol))) is cls


class ScaledEngine(Expression):
    """A host's subclass whose __init__ takes an argument, pickled by reference to this module."""

    def __init__(self, scale):
        super().__init__()
        self.scale = scale


PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy] + [
    lambda engine, protocol=protocol: pickle.loads(pickle.dumps(engine, protocol))
    for protocol in PROTOCOLS], ids=["copy", "deepcopy"] + [f"pickle-{p}" for p in PROTOCOLS])
def test_a_subclass_whose_init_takes_arguments_copies_and_pickles_without_calling_it(duplicate):
    engine = ScaledEngine(3)
    twin = duplicate(engine)
    assert type(twin) is ScaledEngine and twin is not engine
    assert vars(twin) == {"parser": engine.parser, "scale": 3}
    assert twin.solve("x * 2", {"x": [1, 2]}) == [2, 4]


def test_a_replaced_parser_and_attributes_that_do_not_pickle():
    engine = Expression()
    engine.parser = len  # the host's own parser goes along, as any attribute
    assert pickle.loads(pickle.dumps(engine)).parser is len
    engine.hook = lambda: None
    with pytest.raises((pickle.PicklingError, AttributeError)):
        pickle.dumps(engine)


def test_copies_of_an_engine_are_fresh_engines(engine):
    engine.note = ["kept"]
    shallow, deep = copy.copy(engine), copy.deepcopy(engine)
    assert shallow.note is engine.note and deep.note == engine.note and deep.note is not engine.note
    assert shallow.parser == deep.parser == engine.parser


def test_an_engine_goes_to_another_process_and_back():
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as pool:
        solved = pool.submit(operator.methodcaller("solve", "round(x * 2.5, 1)", {"x": [1, 3]}), Expression())
        returned = pool.submit(copy.copy, Expression())
        assert solved.result() == [2.5, 7.5]
        assert returned.result().solve("1 + 1", {}) == 2


# ---------------------------------------------------------------- tokenize and validity


def test_tokenize_lists_every_node_in_pre_order(engine):
    nodes = engine.tokenize("x + y")
    assert [node.data for node in nodes] == ["add", "cpp_var", "cpp_var"]
    assert nodes[0].children == [nodes[1], nodes[2]]
    assert nodes[1].children == [Token("NAME", "x")]
    assert nodes[1].children[0].type == "NAME"
    assert engine.tokenize("x + y") == nodes


@pytest.mark.parametrize("formula", ["x + y +", "(x", "x y", "x $ y"])
def test_syntax_errors_pass_through(engine, formula):
    assert engine.is_valid_expression(formula) is False
    for call in (engine.tokenize, engine.get_tokens, lambda f: engine.solve(f, None)):
        with pytest.raises(UnexpectedInput):
            call(formula)


NESTED_PAST_THE_LIMIT = {
    "sum": lambda depth: " + ".join(["x"] * depth),
    "signs": lambda depth: "-" * depth + "x",
}


@pytest.mark.parametrize("shape", NESTED_PAST_THE_LIMIT)
def test_a_formula_nested_past_the_recursion_limit_is_invalid_everywhere(engine, shape):
    formula = NESTED_PAST_THE_LIMIT[shape](sys.getrecursionlimit() + 500)
    assert engine.is_valid_expression(formula) is False
    for call in (engine.tokenize, engine.get_tokens, lambda f: engine.solve(f, {"x": 1})):
        with pytest.raises(RecursionError):
            call(formula)
    assert engine.is_valid_expression(NESTED_PAST_THE_LIMIT[shape](50)) is True


def test_syntax_error_text(engine):
    with pytest.raises(UnexpectedToken, match="Unexpected token Token"):
        engine.solve("x + y +", {"x": 1})


@pytest.mark.parametrize(
    "formula, valid",
    [("x + y", True), ("unknown_function(1, 2)", True), ("'a b' + `c`", True), ("", False),
     (5, False), (None, False)],
)
def test_is_valid_expression(engine, formula, valid):
    assert engine.is_valid_expression(formula) is valid


def test_is_valid_expression_is_false_for_a_text_over_the_length_limit(engine):
    assert engine.is_valid_expression("1" * 16_000_001) is False


# Reads a 10-million-character formula with 200 MB of address space to spare.
OUT_OF_MEMORY = """
import resource
from expression import Expression

engine = Expression()
formula = "x+" * 5_000_000 + "x"
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
resource.setrlimit(resource.RLIMIT_AS, (size + 200_000_000, resource.RLIM_INFINITY))
print(engine.is_valid_expression(formula), engine.is_valid_expression("x + 1"))
"""


@pytest.mark.skipif(bool(os.environ.get("TAMBLIX_SANITIZED")),
                    reason="the sanitizer's allocator reserves its address space up front")
def test_is_valid_expression_is_false_when_the_parse_runs_out_of_memory():
    result = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY], capture_output=True, text=True,
                            timeout=TIMEOUT)
    assert (result.returncode, result.stdout.split()) == (0, ["False", "True"]), result.stderr[-2000:]


def test_is_valid_expression_lets_interrupts_through():
    class Interrupted(ExpressionEngine):
        def tokenize(self, expression):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        Interrupted().is_valid_expression("x")


# ---------------------------------------------------------------- get_tokens

GET_TOKENS = [
    ("x + y", None, {"x", "y"}),
    ("x + x * y", None, {"x", "y"}),
    ("x + y + \"hello\" + z", ("string",), {"hello"}),
    ("'a b' + `c d` + e", None, {"a b", "c d", "e"}),
    ("'it\\'s' + 1", None, {"it\\'s"}),
    ("f(x, g(2.50))", ("function",), {"f", "g"}),
    ("f(x, g(2.50))", ["number", "cpp_var"], {"x", "2.50"}),
    ("f(x, g(2.50))", {"nothing"}, set()),
    ("1 + 2", None, set()),
    ("\"x\" + x", frozenset({"string", "cpp_var"}), {"x"}),
    # quoted names hold any character but a line feed, lone surrogates included
    ("'\ud800' + `a\udfff` + x", None, {"\ud800", "a\udfff", "x"}),
]


@pytest.mark.parametrize("formula, kinds, expected", GET_TOKENS)
def test_get_tokens(engine, formula, kinds, expected):
    result = engine.get_tokens(formula) if kinds is None else engine.get_tokens(formula, kinds)
    assert type(result) is frozenset and result == expected
    assert engine.get_tokens(expression=formula, **({} if kinds is None else {"data_types": kinds})) == result


@pytest.mark.parametrize(
    "kinds, error", [(("add",), AttributeError), (("true",), IndexError), (None, TypeError)]
)
def test_get_tokens_of_kinds_without_text(engine, kinds, error):
    with pytest.raises(error):
        engine.get_tokens("x + True", kinds)


def test_get_tokens_with_any_container_of_kinds(engine):
    class Kinds:
        def __contains__(self, kind):
            return kind in ("cpp_var", "string")

    assert engine.get_tokens("x + \"t\" + 'q'", Kinds()) == {"x", "t"}


def test_get_data_reads_the_first_child(engine):
    node = Tree("str_var", [Token("ESCAPED_STRING_SINGLE", "'Hello'")])
    assert engine._get_data(node) == "Hello"
    assert engine._get_data(Tree("cpp_var", [Token("NAME", "'Hello'")])) == "'Hello'"

    class Duck:
        data = "string"
        children = [type("Child", (), {"value": '"quoted"'})()]

    assert engine._get_data(Duck()) == "quoted"


# ---------------------------------------------------------------- solve: arguments


def test_unreferenced_arguments_are_dropped_unchecked(engine):
    args = {"x": 1, "y": 2, "z": 3, "d": Decimal(1), "m": {}, "nones": np.array([None, None])}
    before = dict(args)
    assert engine.solve("x + y", args) == 3
    assert engine.solve("x + y + 1", args) == 4
    assert args.keys() == before.keys() and all(args[k] is before[k] for k in args)


def test_many_referenced_names(engine):
    formula = " + ".join(f"'v {i}'" if i % 2 else f"v{i}" for i in range(40))
    args = {f"v {i}" if i % 2 else f"v{i}": i for i in range(80)}
    args.update({"v1": Decimal(1), "v 2": {}})  # the other spellings are not referenced
    assert engine.solve(formula, args) == sum(range(40))
    assert len(engine.get_tokens(formula)) == 40


@pytest.mark.parametrize(
    "formula, args, expected",
    [
        ("'x'", {"x": float("nan")}, None),
        ("'a b' + `c d`", {"a b": 1, "c d": 2}, 3),
        ("'\ud800' + `b\udc00c`", {"\ud800": 7, "b\udc00c": 1, "unused\ud800": None}, 8),
        ("\"x\"", {"x": Decimal(1)}, "x"),
        ("None", {}, None),
        ("[]", {}, []),
        ("1 if True else y", {}, 1),
        ("x", {"x": [1.5, float("inf"), -float("inf"), None]}, [1.5, None, None, None]),
        ("x", {"x": (True, False)}, [True, False]),
        ("x", {"x": np.array(["a", "b"])}, ["a", "b"]),
        ("x", {"x": np.float32(2.5)}, 2.5),
        ("x", {"x": np.int64(7)}, 7),
        ("x", {"x": 10**30}, 10**30),
        ("x", {"x": []}, []),
        ("x", {"x": np.zeros((0, 2))}, []),
        ("x", {"x": np.str_("a\0")}, "a"),
        ("x", {"x": np.array([np.str_("a\0"), 1], dtype=object)}, ["a", 1]),
        ("None or x", {"x": np.str_("a\0")}, "a"),
        ('x + "!"', {"x": np.array(["bank", np.nan, "é"], dtype=np.dtypes.StringDType(na_object=np.nan))},
         ["bank!", None, "é!"]),
    ],
)
def test_solve_values(engine, formula, args, expected):
    result = engine.solve(formula, args)
    assert result == expected
    assert type(result) is type(expected)
    if isinstance(expected, list):
        assert [type(item) for item in result] == [type(item) for item in expected]


def test_referenced_argument_is_validated_before_evaluation(engine):
    with pytest.raises(ValueError, match="^Invalid type for scalar argument x, 5.0, <class 'decimal.Decimal'>$"):
        engine.solve("x / 2", {"x": Decimal("5.0")})
    with pytest.raises(ValueError, match="^Invalid type for vectorial argument y, "):
        engine.solve("unknown(x) + y", {"x": 1, "y": [[1]]})


def test_missing_name_fails_when_evaluated(engine):
    with pytest.raises(KeyError):
        engine.solve("x + y", {"x": 1})


def test_arguments_must_offer_items(engine):
    with pytest.raises(AttributeError):
        engine.solve("x", [("x", 1)])
    assert engine.solve("x", type("Pairs", (), {"items": lambda self: [("x", 4)]})()) == 4


def test_caller_array_is_not_shared(engine):
    array = np.array([1.0, 2.0])

    class Keep(ExpressionEngine):
        def _sanitize_input(self, args):
            self.seen = super()._sanitize_input(args)
            return self.seen

    keep = Keep()
    assert keep.solve("x", {"x": array}) == [1.0, 2.0]
    assert isinstance(keep.seen["x"], np.ndarray) and keep.seen["x"] is not array


@pytest.mark.parametrize("argument", [np.array(1.0), np.array([None], dtype=object).reshape(())])
def test_zero_dimensional_argument_fails_with_type_error(engine, argument):
    with pytest.raises(TypeError):
        engine.solve("x", {"x": argument})


@pytest.mark.parametrize("formula", ["[[1]]", "[[]]"])
def test_two_dimensional_results_are_refused(engine, formula):
    with pytest.raises(ValueError, match="^Invalid type for vectorial argument None, "):
        engine.solve(formula, {})


def test_one_engine_serves_unrelated_calls(engine):
    assert engine.solve("x + 1", {"x": 1}) == 2
    assert engine.solve("x", {"x": [1, 2]}) == [1, 2]
    assert engine.solve("x + 1", {"x": 5}) == 6
    assert engine.get_tokens("a + b") == {"a", "b"}
    assert engine.solve("x + 1", {"x": 1}) == 2


# ---------------------------------------------------------------- the setting


def test_setting_is_read_at_every_solve(engine, monkeypatch):
    assert engine.solve("'x' + 1", {"x": 1}) == 2
    monkeypatch.setattr(settings, SETTING, ("cpp_var",))
    with pytest.raises(KeyError):
        engine.solve("'x' + 1", {"x": 1})
    assert engine.get_tokens("'x' + y") == {"x", "y"}  # the default read at class creation
    monkeypatch.setattr(settings, SETTING, ["cpp_var", "string"])
    assert engine.solve("x + \"y\"", {"x": "a", "y": 2}) == "ay"
    monkeypatch.setattr(settings, SETTING, ("cpp_var", "str_var"))
    assert engine.solve("'x' + 1", {"x": 1}) == 2


class VariableKinds:
    def __contains__(self, kind):
        return kind in ("cpp_var", "str_var")


@pytest.mark.parametrize(
    "kinds",
    [("cpp_var", "str_var"), ["str_var", "cpp_var"], {"cpp_var", "str_var"},
     frozenset({"cpp_var", "str_var", "unknown"}), VariableKinds()],
)
def test_setting_as_any_container(engine, monkeypatch, kinds):
    monkeypatch.setattr(settings, SETTING, kinds)
    assert engine.solve("x + 'y' + `z`", {"x": 1, "y": 2, "z": 3, "w": Decimal(1)}) == 6


def test_setting_naming_a_kind_without_text_fails(engine, monkeypatch):
    monkeypatch.setattr(settings, SETTING, ("cpp_var", "add"))
    with pytest.raises(AttributeError):
        engine.solve("x + 1", {"x": 1})


# ---------------------------------------------------------------- overridden operations


class Upper(ExpressionEngine):
    def _get_data(self, node):
        return super()._get_data(node).upper()


class NoNodes(ExpressionEngine):
    def tokenize(self, expression):
        return []


class AddsOne(ExpressionEngine):
    def _sanitize_input(self, args):
        return {key: value + 1 for key, value in super()._sanitize_input(args).items()}


class Labelled(ExpressionEngine):
    def _sanitize_output(self, result):
        return ("result", super()._sanitize_output(result))


class Inherits(ExpressionEngine):
    pass


@pytest.mark.parametrize(
    "cls, call, expected",
    [
        (Upper, lambda e: e.get_tokens("x + 'y'"), {"X", "Y"}),
        (Upper, lambda e: e.solve("X + x", {"X": 1, "x": 2}), None),  # only X is kept
        (NoNodes, lambda e: e.get_tokens("x + y"), set()),
        (NoNodes, lambda e: e.is_valid_expression("x +"), True),
        (NoNodes, lambda e: e.solve("1 + 1", {"x": Decimal(1)}), 2),
        (AddsOne, lambda e: e.solve("x * 2", {"x": 1, "y": 5}), 4),
        (Labelled, lambda e: e.solve("x", {"x": [1]}), ("result", [1])),
        (Inherits, lambda e: e.solve("x + 1", {"x": 1}), 2),
        (Inherits, lambda e: e.get_tokens("x + 'y'"), {"x", "y"}),
    ],
)
def test_overridden_operations_change_the_others(cls, call, expected):
    if expected is None:
        with pytest.raises(KeyError):
            call(cls())
    else:
        assert call(cls()) == expected


def test_instance_and_class_replacements_take_effect(engine, monkeypatch):
    engine.tokenize = lambda expression: []
    assert engine.get_tokens("x + y") == set()
    assert Expression().get_tokens("x + y") == {"x", "y"}

    monkeypatch.setattr(ExpressionEngine, "_sanitize_output", lambda self, result: "patched")
    assert Expression().solve("x", {"x": 1}) == "patched"
    monkeypatch.undo()
    assert Expression().solve("x", {"x": 1}) == 1


def set_through_vars(engine, name, value):
    vars(engine)[name] = value


@pytest.mark.parametrize("replace", [setattr, set_through_vars])
@pytest.mark.parametrize("solved_before", [False, True])
def test_an_instance_replacement_takes_effect_at_the_next_call(replace, solved_before):
    engine = Expression()
    if solved_before:
        assert engine.solve("x", {"x": 1}) == 1
    replace(engine, "_sanitize_output", lambda result: ("replaced", result))
    assert engine.solve("x", {"x": 1}) == ("replaced", 1)
    del engine._sanitize_output
    assert engine.solve("x", {"x": 1}) == 1 and vars(engine) == {"parser": engine.parser}


class ParserOnTheClass(ExpressionEngine):
    parser = None


def move_by_attributes(engine, parse):
    del engine.parser
    engine._sanitize_output = parse


def move_by_a_new_dict(engine, parse):
    engine.__dict__ = {"_sanitize_output": parse}


@pytest.mark.parametrize("move", [move_by_attributes, move_by_a_new_dict])
@pytest.mark.parametrize("base", [ExpressionEngine, ParserOnTheClass])
def test_the_parser_moved_to_an_operation_is_the_operation(base, move):
    # The instance holds one value, its parser, but no longer as `parser`.  A new
    # class each time: its instances keep their attributes beside them, as those
    # of a class whose instances took many names may no longer do.
    engine = type("Engine", (base,), {})()
    move(engine, engine.parser)
    assert isinstance(engine.solve("x", {"x": "y + 1"}), Tree)


def test_an_engine_without_its_parser_still_solves(engine):
    del engine.parser
    assert engine.solve("x + 1", {"x": 1}) == 2 and vars(engine) == {}
    engine.note = Expression().parser
    assert engine.solve("x + 1", {"x": 1}) == 2


def test_solving_leaves_the_parser_as_the_only_attribute(engine):
    assert engine.solve("x", {"x": 1}) == 1
    assert vars(engine) == {"parser": Expression().parser}


@pytest.mark.parametrize("args, kwargs", [((1,), {}), ((), {"parser": 1})])
def test_the_initialiser_refuses_arguments_in_its_own_words(args, kwargs):
    with pytest.raises(TypeError) as direct:
        ExpressionEngine.__init__(Expression(), *args, **kwargs)
    with pytest.raises(TypeError) as built:
        Expression(*args, **kwargs)
    assert str(built.value) == str(direct.value)


def test_replacing_the_class_initialiser_takes_effect_at_the_next_engine(monkeypatch):
    parse = Expression().parser
    monkeypatch.setattr(ExpressionEngine, "__init__", lambda self: setattr(self, "note", 1))
    assert vars(Expression()) == {"note": 1} and Expression().solve("x", {"x": 1}) == 1
    monkeypatch.delattr(ExpressionEngine, "__init__")
    assert vars(Expression()) == {}
    monkeypatch.undo()
    assert vars(Expression()) == {"parser": parse}


def test_subclass_initialisers():
    class Own(ExpressionEngine):
        def __init__(self):
            self.extra = 1

    class Chained(ExpressionEngine):
        def __init__(self):
            super().__init__()
            self.extra = 1

    assert not hasattr(Own(), "parser") and Own().solve("x + 1", {"x": 1}) == 2
    assert Chained().parser == Expression().parser and Chained().solve("x + 1", {"x": 1}) == 2


def test_module_names_of_the_facade_are_read_at_every_call(engine, monkeypatch):
    from unittest import mock

    from tamblix.sdk.engines.expression import base

    with mock.patch.object(base, "evaluate_expression", return_value=5) as evaluate:
        assert engine.solve("x + y", {"x": 1, "y": 2, "z": 3}) == 5
    evaluate.assert_called_once_with("x + y", {"x": 1, "y": 2})

    monkeypatch.setattr(base, "tokenize_expression", lambda expression: [])
    assert engine.get_tokens("x + y") == set() and engine.is_valid_expression("x +")
    monkeypatch.undo()

    monkeypatch.setattr(base, "REMOVE_QUOTE_TYPES", frozenset({"string"}))
    assert engine.get_tokens("'a' + b") == {"'a'", "b"}
    monkeypatch.undo()

    monkeypatch.setattr(base, "validate_external_values", lambda values: None)
    with pytest.raises(ValueError, match="^Invalid type for scalar argument None, 1, <class 'decimal"):
        engine.solve("x", {"x": Decimal(1)})
    monkeypatch.setattr(base, "convert_to_external_value", repr)
    assert engine.solve("x", {"x": 1}) == "1"
    monkeypatch.undo()

    monkeypatch.setattr(base, "settings", type("Settings", (), {SETTING: ("str_var",)})())
    assert engine.solve("'x'", {"x": 1}) == 1
    with pytest.raises(KeyError):
        engine.solve("x", {"x": 1})
    monkeypatch.undo()

    assert engine.solve("x + 1", {"x": 1}) == 2
    assert engine.get_tokens("'a' + b") == {"a", "b"}


def test_overridden_operations_are_called_in_order():
    calls = []

    class Traced(ExpressionEngine):
        def tokenize(self, expression):
            calls.append("tokenize")
            return super().tokenize(expression)

        def _get_data(self, node):
            calls.append("_get_data")
            return super()._get_data(node)

        def _sanitize_input(self, args):
            calls.append(("_sanitize_input", dict(args)))
            return super()._sanitize_input(args)

        def _sanitize_output(self, result):
            calls.append(("_sanitize_output", result))
            return super()._sanitize_output(result)

    assert Traced().solve("x + x + y", {"y": 2, "z": 0, "x": 1}) == 4
    assert calls == ["tokenize", "_get_data", "_get_data", "_get_data",
                     ("_sanitize_input", {"y": 2, "x": 1}), ("_sanitize_output", 4)]


# ---------------------------------------- the native walk against the lark-tree walk

NAMES = st.sampled_from(["x", "y", "long_name", "'é'", "'a b'", "`c`", "'x'", '"x"', "f(x)", "2.5"])
FORMULAS = st.lists(NAMES, min_size=1, max_size=6).map(" + ".join)
KINDS = st.lists(st.sampled_from(["cpp_var", "str_var", "string", "number", "function", "bogus"]),
                 max_size=4)


class ThroughLarkTrees(ExpressionEngine):
    """Every step through the engine object: names from lark trees."""

    def _get_data(self, node):
        return super()._get_data(node)

    def _sanitize_input(self, args):
        return super()._sanitize_input(args)

    def _sanitize_output(self, result):
        return super()._sanitize_output(result)


def solve_outcome(engine, formula, args):
    """What the engine's solve gives, or the type and text of the error it raises."""
    try:
        return engine.solve(formula, args)
    except Exception as error:  # noqa: BLE001 - comparing failures too
        return type(error), str(error)


@hypothesis_settings(max_examples=200, deadline=None)
@given(FORMULAS, KINDS, st.dictionaries(st.sampled_from(["x", "y", "a b", "c", "é", "f", "q"]),
                                        st.integers(-5, 5)))
def test_native_walk_equals_lark_tree_walk(formula, kinds, args):
    fast, slow = Expression(), ThroughLarkTrees()
    for container in (tuple(kinds), list(kinds), set(kinds)):
        assert fast.get_tokens(formula, container) == slow.get_tokens(formula, container)

    assert solve_outcome(fast, formula, args) == solve_outcome(slow, formula, args)


class Key(str):
    """A key that is a str subclass: looked up by the host's set membership."""


MANY_NAMES = [f"v{i}" for i in range(30)] + ["é", "a b", "\ud800", "ß"]
SPELLED = {"a b": "'a b'", "\ud800": "'\ud800'", "ß": "`ß`"}
ARGUMENT_VALUES = st.sampled_from([0, -1, 2**63 - 1, -(2**63), 0.0, -0.0, 1.5, float("nan"),
                                   None, np.int8(3), np.float32(0.5)])


@hypothesis_settings(max_examples=100, deadline=None)
@given(st.lists(st.sampled_from(MANY_NAMES), min_size=17, max_size=40),
       st.dictionaries(st.sampled_from(MANY_NAMES + ["w", "v1 "]), ARGUMENT_VALUES, max_size=40),
       st.sampled_from(["all referenced", "as drawn", "subclass keys"]))
def test_many_names_solve_as_the_lark_tree_walk_does(names, args, keys):
    formula = " + ".join(SPELLED.get(name, name) for name in names)
    if keys == "all referenced":
        args = {name: args.get(name, 1) for name in names}
    elif keys == "subclass keys":
        args = {Key(key): value for key, value in args.items()}

    assert (str(solve_outcome(Expression(), formula, args))
            == str(solve_outcome(ThroughLarkTrees(), formula, args)))


def test_solve_cost_grows_in_proportion_to_the_referenced_names():
    """Each argument is looked up among the referenced names at once: ten times the
    names cost about ten times as much (one scan of the names per argument would
    cost a hundred times as much)."""

    def best_time(count):
        formula = "sum([" + ", ".join(f"v{i}" for i in range(count)) + "])"
        args = {f"v{i}": 1.0 for i in range(count)}
        engine = Expression()
        assert engine.solve(formula, args) == count
        times = []
        for _ in range(7):  # processor time: a busy machine does not inflate it
            start = time.process_time()
            engine.solve(formula, args)
            times.append(time.process_time() - start)
        return min(times)

    assert best_time(10_000) < 30 * best_time(1_000)


def test_an_argument_in_the_other_byte_order_costs_about_its_conversion():
    """A host array in the other byte order (FITS, HDF5 and network formats hold them)
    is admitted as one in native order is, its items all NumPy scalars: a solve over it
    costs about the same solve over the native array plus NumPy's conversion (item by
    item admission cost some 90 times as much), and so do membership, unique, the sorts,
    the text kernels and the list of the result (each read the array item by item, 3 to
    250 times as much), the fused program, the order statistics, the summing family and
    the rounding and clipping of floats (NumPy's buffered loops and the cast's copy, 2
    to 7 times as much).  One child: ratios of the best of interleaved runs, alike for
    every kind of item."""
    ratios = output_of("""
        import time
        import numpy as np
        from expression import Expression

        engine = Expression()
        n = 2**19 + 1  # eight-byte items: more than a slice of the boundary's copy
        rng = np.random.default_rng(5)
        arrays = {
            "f8": rng.random(n), "i8": rng.integers(-9, 9, n),
            "i4": rng.integers(-9, 9, n).astype("i4"),
            "U8": np.array(["ab", "cdefgh", "x"], dtype="U8")[rng.integers(0, 3, n)],
            "M8[D]": rng.integers(0, 30_000, n).astype("M8[D]"),
            "m8[s]": rng.integers(0, 9, n).astype("m8[s]"),
        }

        def seconds(run):  # processor time: a busy machine does not stretch it
            start = time.process_time()
            run()
            return time.process_time() - start

        formulas = {
            "f8": ["len(x)", "sum(x)", "x in y", "unique(x)", "sort(x)", "top(x, 3)", "x",
                   "len(round(x, 2))", "len(sqrt(x) * 2)", "len(floor(x, 1))",
                   "len(clip(x, 0.2, 0.5))", "median(x)", "mean(x)", "std(x)", "var(x)",
                   "average(x)", "len(diff(x))"],
            "i8": ["len(x)", "sum(x)", "x in y", "unique(x)", "bottom(x, 3)",
                   "len(round(x, 2) + 1)", "len(abs(x) * 2)", "median(x)", "percentile(x, 30)"],
            "i4": ["len(x)", "sum(x)", "is_in(x, y)", "unique(x)", "sort(x)"],
            "U8": ["len(x)", "x in y", "unique(x)", "upper(x)", "str_len(x)"],
            "M8[D]": ["len(x)", "sum(x)", "x in y"],
            "m8[s]": ["len(x)", "sum(x)", "x in y"],
        }
        for kind, native in arrays.items():
            swapped = native.astype(native.dtype.newbyteorder())
            members = native[:1000].astype(native.dtype.newbyteorder())
            for formula in formulas[kind]:
                # NumPy sums the other order in blocks: the last bits of a mean may differ.
                other = engine.solve(formula, {"x": swapped, "y": members})
                same = engine.solve(formula, {"x": native, "y": members})
                assert other == same or np.isclose(other, same, rtol=1e-12, atol=0)
                converted = lambda: (swapped.astype(native.dtype),
                                     engine.solve(formula, {"x": native, "y": members}))
                other_order = lambda: engine.solve(formula, {"x": swapped, "y": members})
                pairs = [(seconds(converted), seconds(other_order)) for _ in range(5)]
                ratio = min(p[1] for p in pairs) / min(p[0] for p in pairs)
                print(kind, formula, round(ratio, 2))
    """)
    assert all(float(line.split()[-1]) < 3 for line in ratios.splitlines()), ratios


OTHER_ORDER_VALUES = {
    "f8": [2.5, np.nan, -0.0, 0.0, -np.inf, 1e300, 2.5, np.nan, -7.0],
    "i8": [2**62, -(2**63), 0, 7, 7, -1, 2**53 + 1],
    "i4": [2**31 - 1, -(2**31), 0, 7, 7],
    "U8": ["ab", "", "x y ", "  ab", "\u00e9t\u00e9", "\U0001f600", "ab", "ABCDEFGH"],
    "M8[D]": ["2024-02-29", "NaT", "1970-01-01", "2024-02-29", "9999-12-31"],
    "m8[s]": [5, "NaT", 0, -3, 5],
}
OTHER_ORDER_FORMULAS = {
    "numbers": ["x", "x in y", "y in x", "is_in(x, y)", "contains(y, x)", "unique(x)", "sort(x)",
                'sort(x, "desc", "first")', "top(x, 3)", "bottom(x, 2)", "first(unique(x))",
                "round(x, 2)", "round(x, -1) + 1", "sqrt(abs(x)) * 2", "where_np(x > 1, x, 0)",
                "floor(x, 1)", "ceil(x)", "fix(x, -2)", "clip(x, -3, 5)", "median(x)",
                "percentile(x, 30)", "quantile(x, 0.5, 'nearest')"],
    "U8": ["x", "x in y", "is_in(x, y)", "unique(x)", "sort(x)", "upper(x)", "lower(x)",
           "strip(x)", "str_len(x)", "find(x, 'b')"],
    "moments": ["x", "x in y", "is_in(x, y)", "unique(x)", "sort(x)", "max(x)"],
}
# Above a slice of the cast: the routes whose own cost is small beside it.
SLICED_CAST_FORMULAS = {
    "numbers": {"x", "x in y", "is_in(x, y)", "unique(x)", "top(x, 3)", "round(x, 2)",
                "sqrt(abs(x)) * 2", "floor(x, 1)", "clip(x, -3, 5)", "median(x)"},
    "U8": {"x", "x in y", "unique(x)", "upper(x)"},
    "moments": {"x in y", "is_in(x, y)"},
}


# The order statistics of dates made only of NaT warn as NumPy does over all-NaN data.
@pytest.mark.filterwarnings("ignore:All-NaN slice encountered:RuntimeWarning")
@pytest.mark.parametrize("size", [9, 2**19 + 1])
@pytest.mark.parametrize("kind", list(OTHER_ORDER_VALUES))
def test_an_argument_in_the_other_byte_order_solves_as_the_native_one(kind, size):
    """Membership, unique, the sorts, the text kernels and the result's list read an
    array in the other byte order through its cast (in slices above four mebibytes),
    with the answers over the native array, whichever of the two arrays is swapped."""
    family = {"U8": "U8", "M8[D]": "moments", "m8[s]": "moments"}.get(kind, "numbers")
    native = np.resize(np.array(OTHER_ORDER_VALUES[kind], dtype=kind), size)
    swapped = native.astype(native.dtype.newbyteorder())
    members = native[1:4]
    engine = Expression()

    def outcome(formula, args):
        try:
            return repr(engine.solve(formula, args))
        except Exception as error:  # the same failure both ways
            return f"{type(error).__name__}: {error}"

    for formula in OTHER_ORDER_FORMULAS[family]:
        if size > 9 and formula not in SLICED_CAST_FORMULAS[family]:
            continue
        expected = outcome(formula, {"x": native, "y": members})
        for x, y in [(swapped, members), (native, members.astype(swapped.dtype)),
                     (swapped, members.astype(swapped.dtype))]:
            assert outcome(formula, {"x": x, "y": y}) == expected, (formula, x.dtype, y.dtype)


SUMMING_FORMULAS = ["mean(x)", "std(x)", "var(x)", "average(x)", "diff(x)"]


def summed_by_numpy(formula, x):
    """What NumPy gives for the formula over x, every non-finite entry counted as
    zero (the cast's copy is then a new native array; x itself otherwise), as floats
    with the non-finite results none (NaN here)."""
    if x.dtype.kind == "f" and not np.isfinite(x).all():
        x = np.where(np.isfinite(x), x, 0.0).astype("f8")
    result = np.asarray(getattr(np, formula[:formula.index("(")])(x), dtype="f8")
    return np.where(np.isfinite(result), result, np.nan)


@pytest.mark.parametrize("size", [2, 1_000, 70_000])  # with and without the trial reduction
@pytest.mark.parametrize("values", [
    [2.5, -0.0, 1e300, -7.25, 0.1], [2.5, np.nan, -0.0, -np.inf, 1e300, np.inf],
    [1e308, 1e308, -1e308], [2**62, -(2**63), 0, 7, 2**53 + 1]], ids=str)
def test_the_summing_family_over_the_other_byte_order_sums_that_array(values, size):
    """NumPy sums an array in the other byte order in buffered blocks, so its mean can
    differ from the native array's in the last bits: the summing family answers what
    NumPy gives over the array as it was passed (or over its cast, where entries are
    replaced), to the bit, with NumPy's warnings."""
    native = np.resize(np.array(values), size)
    swapped = native.astype(native.dtype.newbyteorder())
    for formula in SUMMING_FORMULAS:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            expected = summed_by_numpy(formula, swapped)
        with warnings.catch_warnings(record=True) as raised:
            warnings.simplefilter("always")
            result = Expression().solve(formula, {"x": swapped})
        assert np.asarray(result, dtype="f8").tobytes() == expected.tobytes(), formula
        assert [str(w.message) for w in raised] == [str(w.message) for w in caught], formula


@pytest.mark.parametrize("formula", ["mean(x)", "std(x)", "var(x)", "average(x)",
                                     "len(diff(x))"])
def test_the_summing_family_reads_the_other_byte_order_in_place(formula):
    """The summing family reads finite floats in the other byte order where they lie,
    as it reads native ones: no more memory than over the native array, beyond NumPy's
    own buffer (its cast made a copy, and masks of NaNs and infinities, and cost about
    twice the native solve plus NumPy's conversion)."""
    import tracemalloc

    native = np.random.default_rng(3).standard_normal(2**19 + 1)
    swapped = native.astype(native.dtype.newbyteorder())
    engine = Expression()

    def peak(x):
        engine.solve(formula, {"x": x})
        tracemalloc.start()
        try:
            engine.solve(formula, {"x": x})
            return tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()

    assert peak(swapped) < peak(native) + 2**18
