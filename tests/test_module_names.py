"""Module-level names that the engine reads at every call: a host's replacement of one is
honoured (however it was made: an attribute assignment, a write to the module's dict, a
replaced class), and the engine's own behaviour comes back once the original is restored.
The engine owns the namespaces it reads: a host that drops one of its modules leaves the
engine working, and so does a host that took every dict watcher the interpreter has."""

import sys

import numpy as np
import pytest

from child_process import run_python

from expression import Expression
from tamblix.sdk.engines.expression import base, interpreter, validator


def recorded(name):
    """A replacement that returns what it was called with, tagged with `name`."""
    return lambda *values: (name, *values)


OPERATOR_CASES = [
    ("within_in", "1 in [1, 2]", ("within_in", 1, [1, 2])),
    ("within_not_in", "1 not in [1, 2]", ("within_not_in", 1, [1, 2])),
    ("logical_or", "x or 0", ("logical_or", 0, 0)),
    ("logical_and", "x and 3", ("logical_and", 0, 3)),
    ("atom_not", "not x", ("atom_not", 0)),
]


def plain(value):
    """The replacement's record with arrays as lists, so that it compares exactly."""
    return tuple(item.tolist() if isinstance(item, np.ndarray) else item for item in value)


@pytest.mark.parametrize("name, formula, expected", OPERATOR_CASES)
def test_replaced_operator_functions_of_the_interpreter_are_called(monkeypatch, name, formula,
                                                                   expected):
    unchanged = interpreter.evaluate_expression(formula, {"x": 0})
    monkeypatch.setattr(interpreter, name, recorded(name))
    assert plain(interpreter.evaluate_expression(formula, {"x": 0})) == expected
    monkeypatch.undo()
    assert interpreter.evaluate_expression(formula, {"x": 0}) == unchanged


@pytest.mark.parametrize("name, formula, expected", OPERATOR_CASES)
def test_replaced_operator_functions_reach_a_subclassed_evaluator(monkeypatch, name, formula,
                                                                  expected):
    class Counting(interpreter.Eval):
        visits = 0

        def visit(self, tree):
            Counting.visits += 1
            return super().visit(tree)

    monkeypatch.setattr(interpreter, "Eval", Counting)
    monkeypatch.setattr(interpreter, name, lambda *values: "replaced")
    assert Expression().solve(formula, {"x": 0}) == "replaced"
    assert Counting.visits > 0  # the subclass walked the tree


def test_operators_keep_their_own_rules_while_the_names_are_the_originals():
    assert Expression().solve("1 in [1, 2]", {}) is True
    assert Expression().solve("x or 0", {"x": 0}) == 0
    assert Expression().solve("[1, 0] and x", {"x": 1}) == [True, False]


def test_tokenize_uses_a_replaced_parse_expression(monkeypatch):
    own_parse = interpreter.parse_expression
    monkeypatch.setattr(interpreter, "parse_expression", lambda text: own_parse("a + " + text))
    assert [node.data for node in interpreter.tokenize_expression("b")] == [
        "add", "cpp_var", "cpp_var"]
    assert Expression().get_tokens("b") == {"a", "b"}
    assert Expression().solve("b", {"a": 1, "b": 2}) == 3


def test_tokenize_uses_a_replaced_expression_visitor(monkeypatch):
    class Kinds(interpreter.ExpressionVisitor):
        def __default__(self, tree):
            self.nodes.append(tree.data)

    monkeypatch.setattr(interpreter, "ExpressionVisitor", Kinds)
    assert interpreter.tokenize_expression("a * (b + 1)") == [
        "mul", "cpp_var", "add", "cpp_var", "number"]
    monkeypatch.undo()
    assert [node.data for node in interpreter.tokenize_expression("a * 2")] == [
        "mul", "cpp_var", "number"]


@pytest.mark.parametrize(
    "module, name, replacement, formula, args, expected",
    [
        (base, "evaluate_expression", lambda text, values: 42, "x + 1", {"x": 1}, 42),
        (validator, "sanitize", lambda value: "clean", "[x, 2]", {"x": 1}, ["clean", "clean"]),
        (interpreter, "logical_or", lambda left, right: "or", "x or 1", {"x": 0}, "or"),
    ],
)
def test_a_replacement_written_into_the_module_dict_is_seen(module, name, replacement, formula,
                                                            args, expected):
    engine = Expression()
    unchanged = engine.solve(formula, args)
    namespace = vars(module)
    original = namespace[name]
    namespace[name] = replacement
    try:
        assert engine.solve(formula, args) == expected
    finally:
        namespace[name] = original
    assert engine.solve(formula, args) == unchanged


def test_a_deleted_name_fails_as_the_module_code_would(monkeypatch):
    monkeypatch.delattr(interpreter, "within_in")
    with pytest.raises(NameError, match="^name 'within_in' is not defined$"):
        interpreter.evaluate_expression("1 in [1]", {})
    assert interpreter.evaluate_expression("1 + 1", {}) == 2


def _assign(module, name, value):
    setattr(module, name, value)


def _write_item(module, name, value):
    vars(module)[name] = value


def _update(module, name, value):
    vars(module).update({name: value})


def _delete_then_set_default(module, name, value):
    del vars(module)[name]
    vars(module).setdefault(name, value)


def _pop_then_write(module, name, value):
    vars(module).pop(name)
    vars(module)[name] = value


@pytest.mark.parametrize("write", [_assign, _write_item, _update, _delete_then_set_default,
                                   _pop_then_write])
@pytest.mark.parametrize(
    "module, name, formula, expected",
    [
        (base, "evaluate_expression", "x + 1", 42),
        (interpreter, "logical_or", "x or 1", 42),
        (validator, "sanitize", "x + 1", 42),
    ],
)
def test_every_kind_of_write_to_a_module_is_seen_by_the_next_call(module, name, formula,
                                                                  expected, write):
    """Each call before and after a write has the names it finds kept for the next call;
    every write must make the next call look again, and so must the restore."""
    engine = Expression()
    unchanged = engine.solve(formula, {"x": 0})
    assert engine.solve(formula, {"x": 0}) == unchanged
    original = vars(module)[name]
    write(module, name, lambda *values: 42)
    try:
        assert engine.solve(formula, {"x": 0}) == expected
        assert engine.solve(formula, {"x": 0}) == expected
    finally:
        write(module, name, original)
    assert engine.solve(formula, {"x": 0}) == unchanged
    assert engine.solve(formula, {"x": 0}) == unchanged


@pytest.mark.parametrize("remove", [
    lambda namespace: namespace.pop("within_in"),
    lambda namespace: namespace.__delitem__("within_in"),
])
def test_a_name_deleted_after_it_was_read_fails_at_the_next_call(remove):
    assert interpreter.evaluate_expression("1 in [1]", {}) is True
    assert interpreter.evaluate_expression("1 in [1]", {}) is True
    original = interpreter.within_in
    remove(vars(interpreter))
    try:
        with pytest.raises(NameError, match="^name 'within_in' is not defined$"):
            interpreter.evaluate_expression("1 in [1]", {})
    finally:
        interpreter.within_in = original
    assert interpreter.evaluate_expression("1 in [1]", {}) is True


def test_a_dropped_function_framework_module_leaves_the_function_table():
    """No reference to the framework's native module is left but the engine's own."""
    result = run_python("""
        import gc
        import sys
        import tamblix._native
        from tamblix.sdk.engines.expression.functions import base
        from expression import Expression

        engine = Expression()
        print(engine.solve("sqrt(x) + 1", {"x": 16}))
        del sys.modules["tamblix._native.framework"], tamblix._native.framework, base._native
        gc.collect()
        print(engine.solve("sqrt(x) + 1", {"x": 16}), engine.solve("upper(s)", {"s": "ab"}))
        print(len(base.get_functions()) == len(base.get_names()) > 100)
    """)
    assert (result.returncode, result.stdout, result.stderr) == (0, "5.0\n5.0 AB\nTrue\n", "")


# The host takes every dict watcher id before the engine is imported (the dicts it
# watches then have no version: every read is taken anew).
TAKE_EVERY_DICT_WATCHER = """
    import ctypes

    watch = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p,
                             ctypes.c_void_p)(lambda *event: 0)
    add_watcher = ctypes.pythonapi.PyDict_AddWatcher
    add_watcher.argtypes, add_watcher.restype = [type(watch)], ctypes.c_int

    def take_watcher():
        try:
            return add_watcher(watch)
        except RuntimeError as error:
            return str(error)

    while isinstance(take_watcher(), int):
        pass
"""


@pytest.mark.skipif(sys.version_info < (3, 12), reason="dict watchers came with 3.12")
def test_the_engine_works_when_the_host_took_every_dict_watcher():
    result = run_python(TAKE_EVERY_DICT_WATCHER + """
    from expression import Expression
    from tamblix.sdk.engines.expression import interpreter

    engine = Expression()
    print(engine.solve("sqrt(x) + 1", {"x": 16}), engine.solve("x or 1", {"x": 0}))
    interpreter.logical_or = lambda left, right: "replaced"
    print(engine.solve("x or 1", {"x": 0}))
    del interpreter.logical_or
    try:
        engine.solve("x or 1", {"x": 0})
    except NameError as error:
        print(error)
    print(take_watcher())
    """)
    assert (result.returncode, result.stdout, result.stderr) == (
        0, "5.0 1\nreplaced\nname 'logical_or' is not defined\n"
           "no more dict watcher IDs available\n", "")
