"""Formula grammar, parse service, parse cache and subtree listing."""

import re
import subprocess
import sys
import threading
from collections import OrderedDict
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from lark import Lark, Token, Tree
from lark.exceptions import UnexpectedCharacters, UnexpectedToken
from lark.utils import TextSlice
from lark.visitors import Visitor_Recursive

from child_process import TIMEOUT, output_of
from tamblix._native import parser as native
from tamblix.sdk.engines.expression import interpreter
from tamblix.sdk.engines.expression.interpreter import (
    DEFAULT_DATA_TYPES,
    REMOVE_QUOTE_TYPES,
    ExpressionVisitor,
    parse_expression,
    tokenize_expression,
)

ROOT = Path(__file__).resolve().parent.parent


def tree(notation):
    """Reads a tree written as kind(child, ...), a token as TYPE `text` (the text
    ends at the backtick before a comma or a closing parenthesis)."""
    stack = [[]]
    for token_type, text, kind, close in re.findall(r"([A-Z_]+) `(.*?)`(?=[,)])|([a-z_]+)\(|(\))", notation):
        if token_type:
            stack[-1].append(Token(token_type, text))
        elif kind:
            stack.append([kind])
        elif close:
            kind, *children = stack.pop()
            stack[-1].append(Tree(kind, children))
    (root,) = stack[0]
    return root


def kinds(nodes):
    return [node.data for node in nodes]


@pytest.fixture(autouse=True)
def empty_cache():
    native.cache_clear()
    yield
    native.cache_clear()


TREES = [
    (
        "X + Y + 1 + (-X) + cast_float(X, 0) + [1,2]",
        "add(add(add(add(add(cpp_var(NAME `X`), cpp_var(NAME `Y`)), number(NUMBER `1`)), "
        "atom_neg(cpp_var(NAME `X`))), function(NAME `cast_float`, arguments_list(cpp_var(NAME `X`), "
        "number(NUMBER `0`)))), array(arguments_list(number(NUMBER `1`), number(NUMBER `2`))))",
    ),
    ("[]", "array(arguments())"),
    ("[ ]", "array(arguments())"),
    ("[\t]", "array(arguments())"),
    ("f()", "function(NAME `f`, arguments())"),
    ("f(   )", "function(NAME `f`, arguments())"),
    ("[1]", "array(arguments_list(number(NUMBER `1`)))"),
    ("[[]]", "array(arguments_list(array(arguments())))"),
    ("[[ ]]", "array(arguments_list(array(arguments())))"),
    (
        "[1, [2, 3]]",
        "array(arguments_list(number(NUMBER `1`), array(arguments_list(number(NUMBER `2`), "
        "number(NUMBER `3`)))))",
    ),
    (
        "1 if True else 2 if False else 3",
        "conditional(number(NUMBER `1`), true(), conditional(number(NUMBER `2`), false(), "
        "number(NUMBER `3`)))",
    ),
    (
        "(1 if True else 2) if False else 3",
        "conditional(conditional(number(NUMBER `1`), true(), number(NUMBER `2`)), false(), "
        "number(NUMBER `3`))",
    ),
    (
        "a if b if c else d else e",
        "conditional(cpp_var(NAME `a`), conditional(cpp_var(NAME `b`), cpp_var(NAME `c`), "
        "cpp_var(NAME `d`)), cpp_var(NAME `e`))",
    ),
    (
        "a or b or c",
        "logical_or(cpp_var(NAME `a`), logical_or(cpp_var(NAME `b`), cpp_var(NAME `c`)))",
    ),
    (
        "a and b and c",
        "logical_and(cpp_var(NAME `a`), logical_and(cpp_var(NAME `b`), cpp_var(NAME `c`)))",
    ),
    (
        "a and b or c",
        "logical_or(logical_and(cpp_var(NAME `a`), cpp_var(NAME `b`)), cpp_var(NAME `c`))",
    ),
    (
        "a or b and c",
        "logical_or(cpp_var(NAME `a`), logical_and(cpp_var(NAME `b`), cpp_var(NAME `c`)))",
    ),
    (
        "a < b < c",
        "comparison_less_than(cpp_var(NAME `a`), comparison_less_than(cpp_var(NAME `b`), "
        "cpp_var(NAME `c`)))",
    ),
    (
        "1 < 2 in L",
        "comparison_less_than(number(NUMBER `1`), within_in(number(NUMBER `2`), cpp_var(NAME `L`)))",
    ),
    (
        "a in [1, 2] == True",
        "within_in(cpp_var(NAME `a`), comparison_equal(array(arguments_list(number(NUMBER `1`), "
        "number(NUMBER `2`))), true()))",
    ),
    (
        "a == b != c <= d < e >= f > g",
        "comparison_equal(cpp_var(NAME `a`), comparison_not_equal(cpp_var(NAME `b`), "
        "comparison_less_equal(cpp_var(NAME `c`), comparison_less_than(cpp_var(NAME `d`), "
        "comparison_greater_equal(cpp_var(NAME `e`), comparison_greater_than(cpp_var(NAME `f`), "
        "cpp_var(NAME `g`)))))))",
    ),
    ("a - b - c", "sub(sub(cpp_var(NAME `a`), cpp_var(NAME `b`)), cpp_var(NAME `c`))"),
    (
        "a + b * c - d / e // f % g",
        "sub(add(cpp_var(NAME `a`), mul(cpp_var(NAME `b`), cpp_var(NAME `c`))), "
        "mod(floor_div(div(cpp_var(NAME `d`), cpp_var(NAME `e`)), cpp_var(NAME `f`)), "
        "cpp_var(NAME `g`)))",
    ),
    ("--5", "atom_neg(atom_neg(number(NUMBER `5`)))"),
    ("- - 5", "atom_neg(atom_neg(number(NUMBER `5`)))"),
    ("-(-5)", "atom_neg(atom_neg(number(NUMBER `5`)))"),
    ("+(+(-1))", "atom_pos(atom_pos(atom_neg(number(NUMBER `1`))))"),
    ("+-+1", "atom_pos(atom_neg(atom_pos(number(NUMBER `1`))))"),
    ("not not x", "atom_not(atom_not(cpp_var(NAME `x`)))"),
    ("not a == b", "atom_not(comparison_equal(cpp_var(NAME `a`), cpp_var(NAME `b`)))"),
    ("not a and b", "logical_and(atom_not(cpp_var(NAME `a`)), cpp_var(NAME `b`))"),
    ("-a * b", "mul(atom_neg(cpp_var(NAME `a`)), cpp_var(NAME `b`))"),
    ("-f(x)", "atom_neg(function(NAME `f`, arguments_list(cpp_var(NAME `x`))))"),
    ("f (x)", "function(NAME `f`, arguments_list(cpp_var(NAME `x`)))"),
    ("(1 + 1) / 2", "div(add(number(NUMBER `1`), number(NUMBER `1`)), number(NUMBER `2`))"),
    ("(1)", "number(NUMBER `1`)"),
    ("((1))", "number(NUMBER `1`)"),
    ("[-(not 3)]", "array(arguments_list(atom_neg(atom_not(number(NUMBER `3`)))))"),
    ("[not 3]", "array(arguments_list(atom_not(number(NUMBER `3`))))"),
    ("'a\\'b'", "str_var(ESCAPED_STRING_SINGLE `'a\\'b'`)"),
    ('"a\\"b"', 'string(ESCAPED_STRING_DOUBLE `"a\\"b"`)'),
    ("'a\\\\'", "str_var(ESCAPED_STRING_SINGLE `'a\\\\'`)"),
    ("'x\"`\ty'", "str_var(ESCAPED_STRING_SINGLE `'x\"`\ty'`)"),
    ('"é\x00\r"', 'string(ESCAPED_STRING_DOUBLE `"é\x00\r"`)'),
    ("if", "cpp_var(NAME `if`)"),
    ("or", "cpp_var(NAME `or`)"),
    ("and", "cpp_var(NAME `and`)"),
    ("else", "cpp_var(NAME `else`)"),
    ("in", "cpp_var(NAME `in`)"),
    ("in + 1", "add(cpp_var(NAME `in`), number(NUMBER `1`))"),
    ("or(1)", "function(NAME `or`, arguments_list(number(NUMBER `1`)))"),
    ("x == not", "comparison_equal(cpp_var(NAME `x`), cpp_var(NAME `not`))"),
    ("inx", "cpp_var(NAME `inx`)"),
    ("iffy", "cpp_var(NAME `iffy`)"),
    ("None_1", "cpp_var(NAME `None_1`)"),
    ("Trueish", "cpp_var(NAME `Trueish`)"),
    ("true", "cpp_var(NAME `true`)"),
    ("TRUE", "cpp_var(NAME `TRUE`)"),
    ("null", "cpp_var(NAME `null`)"),
    ("a notin b", "within_not_in(cpp_var(NAME `a`), cpp_var(NAME `b`))"),
    ("a not   in b", "within_not_in(cpp_var(NAME `a`), cpp_var(NAME `b`))"),
    ("a not\tin b", "within_not_in(cpp_var(NAME `a`), cpp_var(NAME `b`))"),
    ("x orange", "logical_or(cpp_var(NAME `x`), cpp_var(NAME `ange`))"),
    ("a if b elsec", "conditional(cpp_var(NAME `a`), cpp_var(NAME `b`), cpp_var(NAME `c`))"),
    ("1if True else 2", "conditional(number(NUMBER `1`), true(), number(NUMBER `2`))"),
    ("None", "null()"),
    ("True", "true()"),
    ("False", "false()"),
    ("1", "number(NUMBER `1`)"),
    ("1.2", "number(NUMBER `1.2`)"),
    ("-123", "atom_neg(number(NUMBER `123`))"),
    ("my_var", "cpp_var(NAME `my_var`)"),
    ("'my_var'", "str_var(ESCAPED_STRING_SINGLE `'my_var'`)"),
    ('"a"', 'string(ESCAPED_STRING_DOUBLE `"a"`)'),
    (
        "[1, -2, -3]",
        "array(arguments_list(number(NUMBER `1`), atom_neg(number(NUMBER `2`)), "
        "atom_neg(number(NUMBER `3`))))",
    ),
    ("[False, False, False]", "array(arguments_list(false(), false(), false()))"),
    ("[None]", "array(arguments_list(null()))"),
    (
        "['a', 'b', 'c']",
        "array(arguments_list(str_var(ESCAPED_STRING_SINGLE `'a'`), "
        "str_var(ESCAPED_STRING_SINGLE `'b'`), str_var(ESCAPED_STRING_SINGLE `'c'`)))",
    ),
    (
        "[None, True, False, 0, 0.0, 1, -1, 1.1, -1.1, \"Hello\", a, 'b']",
        "array(arguments_list(null(), true(), false(), number(NUMBER `0`), number(NUMBER `0.0`), "
        "number(NUMBER `1`), atom_neg(number(NUMBER `1`)), number(NUMBER `1.1`), "
        "atom_neg(number(NUMBER `1.1`)), string(ESCAPED_STRING_DOUBLE `\"Hello\"`), "
        "cpp_var(NAME `a`), str_var(ESCAPED_STRING_SINGLE `'b'`)))",
    ),
    (
        "[(4<1)]",
        "array(arguments_list(comparison_less_than(number(NUMBER `4`), number(NUMBER `1`))))",
    ),
    (
        "sum(cumsum([1, 2, 3]))",
        "function(NAME `sum`, arguments_list(function(NAME `cumsum`, arguments_list(array("
        "arguments_list(number(NUMBER `1`), number(NUMBER `2`), number(NUMBER `3`)))))))",
    ),
    (
        "X+1 if False else Y+1 > 0",
        "conditional(add(cpp_var(NAME `X`), number(NUMBER `1`)), false(), comparison_greater_than("
        "add(cpp_var(NAME `Y`), number(NUMBER `1`)), number(NUMBER `0`)))",
    ),
    (
        "(True if 1 else False) + 1",
        "add(conditional(true(), number(NUMBER `1`), false()), number(NUMBER `1`))",
    ),
    ("(True or False) + 1", "add(logical_or(true(), false()), number(NUMBER `1`))"),
    (
        "1 if (True or False) else 2",
        "conditional(number(NUMBER `1`), logical_or(true(), false()), number(NUMBER `2`))",
    ),
    (
        '"yes" if "a" in ["a", "b", "c"] else "no"',
        'conditional(string(ESCAPED_STRING_DOUBLE `"yes"`), within_in(string(ESCAPED_STRING_DOUBLE '
        '`"a"`), array(arguments_list(string(ESCAPED_STRING_DOUBLE `"a"`), string('
        'ESCAPED_STRING_DOUBLE `"b"`), string(ESCAPED_STRING_DOUBLE `"c"`)))), '
        'string(ESCAPED_STRING_DOUBLE `"no"`))',
    ),
    (
        "2 if 1 < sum([1,2]) in [1,True] else 3",
        "conditional(number(NUMBER `2`), comparison_less_than(number(NUMBER `1`), within_in("
        "function(NAME `sum`, arguments_list(array(arguments_list(number(NUMBER `1`), "
        "number(NUMBER `2`))))), array(arguments_list(number(NUMBER `1`), true())))), "
        "number(NUMBER `3`))",
    ),
    (
        "(1 < sum([1,2])) in [1,True]",
        "within_in(comparison_less_than(number(NUMBER `1`), function(NAME `sum`, arguments_list("
        "array(arguments_list(number(NUMBER `1`), number(NUMBER `2`)))))), "
        "array(arguments_list(number(NUMBER `1`), true())))",
    ),
    *[(text, f"number(NUMBER `{text}`)") for text in ["1e3", "1E+3", ".5", "5.", "5.e3", "007", "123.456e-2"]],
]


@pytest.mark.parametrize(("formula", "expected"), TREES)
def test_formula_parses_to_its_tree(formula, expected):
    expected_tree = tree(expected)
    assert parse_expression(formula) == expected_tree
    assert interpreter.parser.parse(formula) == expected_tree
    assert native.parse(formula) == expected_tree


def test_backtick_variable_keeps_its_quotes():
    expected = Tree("str_var", [Token("ESCAPED_STRING_BACKTICKS", "`a\\`b`")])
    assert parse_expression("`a\\`b`") == expected
    assert parse_expression("`a\\`b`").children[0].type == "ESCAPED_STRING_BACKTICKS"


@pytest.mark.parametrize("formula", ["f(x,\t'é\u0101' ) + 12.5e3", "a notin `\ud800`", "  [None]"])
def test_tokens_carry_larks_positions(formula):
    fields = ("type", "value", "start_pos", "line", "column", "end_line", "end_column", "end_pos")

    def tokens(tree_):
        return [[getattr(t, f) for f in fields] for t in tree_.scan_values(lambda v: True)]

    mine = parse_expression(formula)
    assert tokens(mine) == tokens(interpreter.parser.parse(formula))
    assert all(type(t) is Token for t in mine.scan_values(lambda v: True))
    assert all(type(node) is Tree and node._meta is None for node in mine.iter_subtrees())


def test_node_data_is_what_lark_gives():
    for formula in ("[]", "f()", "x + 1"):
        for mine, theirs in zip(
            parse_expression(formula).iter_subtrees_topdown(),
            interpreter.parser.parse(formula).iter_subtrees_topdown(),
            strict=True,
        ):
            assert type(mine.data) is type(theirs.data) and mine.data == theirs.data


ERRORS = [
    # formula, exception, token type or character, token text, column
    ("x + y +", UnexpectedToken, "$END", "", 7),
    ("[1,2[]]", UnexpectedToken, "LSQB", "[", 5),
    ("2 ** 3", UnexpectedToken, "STAR", "*", 4),
    ("(1, 2)", UnexpectedToken, "COMMA", ",", 3),
    ("1)", UnexpectedToken, "RPAR", ")", 2),
    ("[1,]", UnexpectedToken, "RSQB", "]", 4),
    ("f(1,)", UnexpectedToken, "RPAR", ")", 5),
    ("[,]", UnexpectedToken, "COMMA", ",", 2),
    ("()", UnexpectedToken, "RPAR", ")", 2),
    ("f(x)(y)", UnexpectedToken, "LPAR", "(", 5),
    ("(f)(x)", UnexpectedToken, "LPAR", "(", 4),
    ("True(1)", UnexpectedToken, "LPAR", "(", 5),
    ("a[0]", UnexpectedToken, "LSQB", "[", 2),
    ("[1][0]", UnexpectedToken, "LSQB", "[", 4),
    ("f(x=1)", UnexpectedCharacters, "=", None, 4),
    ("a.b", UnexpectedCharacters, ".", None, 2),
    ("[-not 3]", UnexpectedToken, "NUMBER", "3", 7),
    ("", UnexpectedToken, "$END", "", 1),
    (" \t ", UnexpectedToken, "$END", "", 1),
    ("not", UnexpectedToken, "$END", "", 1),
    ("x\n", UnexpectedCharacters, "\n", None, 2),
    ("1 +\r2", UnexpectedCharacters, "\r", None, 4),
    ("x = 1", UnexpectedCharacters, "=", None, 3),
    ("1 ! 2", UnexpectedCharacters, "!", None, 3),
    ("x; y", UnexpectedCharacters, ";", None, 2),
    ("# c", UnexpectedCharacters, "#", None, 1),
    ("{1}", UnexpectedCharacters, "{", None, 1),
    ("é", UnexpectedCharacters, "é", None, 1),
    ("x +\u00a0y", UnexpectedCharacters, "\u00a0", None, 4),
    ("1 + .", UnexpectedCharacters, ".", None, 5),
    ('"abc', UnexpectedCharacters, '"', None, 1),
    ("'a\nb'", UnexpectedCharacters, "'", None, 1),
    ("1_000", UnexpectedToken, "NAME", "_000", 2),
    ("0x1F", UnexpectedToken, "NAME", "x1F", 2),
    ("1j", UnexpectedToken, "NAME", "j", 2),
    ("1e", UnexpectedToken, "NAME", "e", 2),
    ("1.2.3", UnexpectedToken, "NUMBER", ".3", 4),
    ("2x", UnexpectedToken, "NAME", "x", 2),
    ("'it''s'", UnexpectedToken, "ESCAPED_STRING_SINGLE", "'s'", 5),
    ("'a' 'b'", UnexpectedToken, "ESCAPED_STRING_SINGLE", "'b'", 5),
    ("a not b", UnexpectedToken, "NAME", "b", 7),
    ("a is b", UnexpectedToken, "NAME", "is", 3),
    ("x Trueish", UnexpectedToken, "NAME", "Trueish", 3),
    ("1 else", UnexpectedToken, "ELSE", "else", 3),
    ("a if b", UnexpectedToken, "$END", "", 6),
    ("x é", UnexpectedCharacters, "é", None, 3),
    ("'é' é", UnexpectedCharacters, "é", None, 5),
]


@pytest.mark.parametrize(("formula", "error", "what", "text", "column"), ERRORS)
def test_syntax_error_is_larks_own(formula, error, what, text, column):
    for parse in (parse_expression, tokenize_expression, interpreter.parser.parse):
        with pytest.raises(error) as caught:
            parse(formula)
        e = caught.value
        assert type(e) is error
        assert (e.line, e.column, e.pos_in_stream) == (1, column, column - 1)
        if error is UnexpectedToken:
            assert (e.token.type, e.token.value) == (what, text)
            assert str(e).startswith("Unexpected token Token(")
        else:
            assert e.char == what


def test_unexpected_end_token_borrows_the_last_position():
    with pytest.raises(UnexpectedToken) as caught:
        parse_expression("f(ab ")
    token = caught.value.token
    assert (token.type, token, token.start_pos, token.column, token.end_column, token.end_pos) == (
        "$END", "", 2, 3, 5, 4,
    )
    with pytest.raises(UnexpectedToken) as caught:
        parse_expression("")
    token = caught.value.token
    assert (token.start_pos, token.line, token.column, token.end_pos) == (0, 1, 1, None)


def test_parse_cache_gives_the_same_tree_for_the_same_text():
    first = parse_expression("a + b")
    assert parse_expression("a + b") is first
    assert parse_expression("a+b") is not first  # another text, another entry
    assert parse_expression("a+b") == first


def test_parse_cache_drops_the_least_recently_used_of_33():
    first = parse_expression("x0")
    kept = parse_expression("keep")
    for i in range(1, 32):
        parse_expression(f"x{i}")
        assert parse_expression("keep") is kept  # a hit makes it the most recent
    assert parse_expression("x1") is not None
    again = parse_expression("x0")
    assert again == first and again is not first
    assert parse_expression("keep") is kept


@settings(max_examples=60, deadline=None)
@given(st.lists(st.integers(0, 39), max_size=200))
def test_parse_cache_follows_least_recently_used_order(picks):
    # Texts of one length and shape, so that only their content tells them apart.
    native.cache_clear()
    texts = [f"a + b * {i:02d}" for i in range(40)]
    model = OrderedDict()  # text -> tree, most recently used last
    for i in picks:
        text = texts[i]
        tree = parse_expression(text)
        if text in model:
            assert tree is model[text]
            model.move_to_end(text)
        else:
            assert all(tree is not kept for kept in model.values())
            model[text] = tree
            if len(model) > 32:
                model.popitem(last=False)
    for text, kept in model.items():
        assert native.parse_expression(text) is kept


def test_parse_cache_finds_a_str_subclass_by_its_text():
    class Text(str):
        def __hash__(self):
            raise AssertionError("the cache hashes the text, not the object")

        def __eq__(self, other):
            return False

    # Another formula between the two asks, so that the second is looked up by hash.
    first = parse_expression("a + b * 7")
    parse_expression("c")
    assert parse_expression(Text("a + b * 7")) is first
    subclassed = parse_expression(Text("x if y else z"))
    parse_expression("c")
    assert parse_expression("x if y else z") is subclassed


def test_parse_cache_keeps_no_failure():
    first = parse_expression("x0")
    for i in range(1, 32):
        parse_expression(f"x{i}")
    for _ in range(3):
        with pytest.raises(UnexpectedToken):
            parse_expression("x +")
    assert parse_expression("x0") is first  # failures took no place


def test_cache_is_keyed_by_exact_text_including_non_ascii():
    a = parse_expression("'é' + x")
    assert parse_expression("'é' + x") is a
    assert parse_expression("'é'  + x") is not a
    assert parse_expression("'\ud800'") == interpreter.parser.parse("'\ud800'")


LISTING_EXAMPLE = "X + Y + 1 + (-X) + cast_float(X, 0) + [1,2]"


def test_listing_is_every_node_in_pre_order():
    nodes = tokenize_expression(LISTING_EXAMPLE)
    assert kinds(nodes) == ["add"] * 5 + [
        "cpp_var", "cpp_var", "number", "atom_neg", "cpp_var", "function", "arguments_list",
        "cpp_var", "number", "array", "arguments_list", "number", "number",
    ]
    assert [n.children[0] for n in nodes if n.data in ("cpp_var", "number")] == [
        "X", "Y", "1", "X", "X", "0", "1", "2",
    ]
    visitor = ExpressionVisitor()
    visitor.visit_topdown(parse_expression(LISTING_EXAMPLE))
    assert all(a is b for a, b in zip(visitor.nodes, nodes, strict=True))


def test_listing_shares_the_cached_nodes_in_new_lists():
    first, second = tokenize_expression("a * (b - 1)"), tokenize_expression("a * (b - 1)")
    assert first is not second
    assert all(a is b for a, b in zip(first, second, strict=True))
    assert first[0] is parse_expression("a * (b - 1)")
    assert first[2] is first[0].children[1]


@pytest.mark.parametrize(
    ("formula", "expected"),
    [("[]", ["array", "arguments"]), ("1", ["number"]), ("f()", ["function", "arguments"])],
)
def test_listing_of_small_trees(formula, expected):
    assert kinds(tokenize_expression(formula)) == expected


def test_expression_visitor_is_a_recursive_lark_visitor():
    assert issubclass(ExpressionVisitor, Visitor_Recursive)
    assert ExpressionVisitor.nodes is None
    a, b = ExpressionVisitor(), ExpressionVisitor()
    assert a.nodes == [] and a.nodes is not b.nodes
    a.__default__(Tree("x", []))
    assert b.nodes == []


def test_module_constants_and_parser():
    assert DEFAULT_DATA_TYPES == ("cpp_var", "str_var")
    assert REMOVE_QUOTE_TYPES == frozenset({"str_var", "string"})
    assert isinstance(REMOVE_QUOTE_TYPES, frozenset)
    assert isinstance(interpreter.parser, Lark)
    assert interpreter.parser.options.parser == "lalr"
    assert interpreter.parser.options.lexer == "contextual"
    assert interpreter.parser.parse("a") is not interpreter.parser.parse("a")
    assert interpreter.Tree is Tree  # the tree type that hand-built nodes are made of


@pytest.mark.parametrize("value", [None, 123, b"x", 1.5])
def test_formula_that_is_no_text_fails_as_in_lark(value):
    with pytest.raises(Exception) as expected:
        interpreter.parser.parse(value)
    for operation in (parse_expression, tokenize_expression):
        with pytest.raises(type(expected.value)) as caught:
            operation(value)
        assert str(caught.value) == str(expected.value)
    with pytest.raises(TypeError, match="unhashable"):
        parse_expression(["x"])


def test_other_text_forms_go_to_the_lark_parser():
    text = TextSlice("x + 1", 0, 5)
    assert parse_expression(text) == interpreter.parser.parse("x + 1")
    assert kinds(tokenize_expression(text)) == ["add", "cpp_var", "number"]


@pytest.mark.parametrize("character", ["x", "é"])
def test_formula_above_the_length_limit_is_refused(character):
    message = "^Formula too long: 16000001 characters exceed the limit of 16000000$"
    with pytest.raises(ValueError, match=message):
        parse_expression(character * 16_000_001)
    # More bytes than the limit but not more characters: read, then refused by the grammar.
    with pytest.raises(UnexpectedToken):
        parse_expression('"' + "é" * 8_000_001 + '" +')


DEEP = 100_000
DEEP_FORMULAS = {
    "sign": "-" * DEEP + "1",
    "not": "not " * DEEP + "x",
    "brackets": "[" * DEEP + "]" * DEEP,
    "calls": "f(" * DEEP + ")" * DEEP,
    "sum": "x" + "+x" * DEEP,
    "or": "x or " * DEEP + "x",
    "comparison": "x < " * DEEP + "x",
    "conditional": "1 if 1 else " * DEEP + "1",
    "condition": "1 if " * DEEP + "1" + " else 1" * DEEP,
    "grouped signs": "-(" * DEEP + "1" + ")" * DEEP,
}


def tree_fields(root):
    """Each node of a lark tree in pre-order, as its kind and its tokens' fields, and
    the number of its child trees; walked without recursion, at any depth."""
    fields, stack = [], [root]
    while stack:
        node = stack.pop()
        trees = [child for child in node.children if isinstance(child, Tree)]
        tokens = [(t.type, t.value, t.start_pos, t.end_pos) for t in node.children if isinstance(t, Token)]
        fields.append((node.data, tokens, len(trees)))
        stack.extend(reversed(trees))
    return fields


@pytest.mark.parametrize("name", DEEP_FORMULAS)
def test_deep_formula_parses_and_its_listing_raises_recursion_error_cleanly(name):
    formula = DEEP_FORMULAS[name]
    nodes = native.parse_native(formula)
    assert nodes > DEEP
    assert len(tree_fields(parse_expression(formula))) == nodes
    with pytest.raises(RecursionError):
        tokenize_expression(formula)


def test_a_deep_tree_is_made_and_let_go_on_a_small_stack():
    # The engine's own tree is made and freed on the small stack; the lark tree is the
    # host's objects, freed where the host drops them (CPython 3.13.0 itself overflows a
    # 256 KiB stack freeing a million nested lark trees, however they were made).
    script = """
import threading
from tamblix._native import parser as native
from tamblix.sdk.engines.expression.interpreter import parse_expression
made = []
def run():
    made.append(parse_expression("-" * 1_000_000 + "1"))
    native.cache_clear()
    print("let go")
threading.stack_size(256 * 1024)
thread = threading.Thread(target=run)
thread.start()
thread.join()
print(made[0].data)
"""
    assert output_of(script).split() == ["let", "go", "atom_neg"]


PAST_THE_LIMIT = sys.getrecursionlimit() + 500
NESTED_PAST_THE_LIMIT = {
    "chained terms": "+".join(["1"] * PAST_THE_LIMIT),
    "signs": "-" * PAST_THE_LIMIT + "x",
    "calls": "f(" * PAST_THE_LIMIT + ")" * PAST_THE_LIMIT,
    "conditions": "1 if x else " * PAST_THE_LIMIT + "2",
}


@pytest.mark.parametrize("name", NESTED_PAST_THE_LIMIT)
def test_a_formula_nested_past_the_recursion_limit_parses_as_lark_parses_it(name):
    formula = NESTED_PAST_THE_LIMIT[name]
    expected = tree_fields(interpreter.parser.parse(formula))
    assert tree_fields(parse_expression(formula)) == expected
    assert tree_fields(native.parse(formula)) == expected
    with pytest.raises(RecursionError):
        tokenize_expression(formula)


def test_deep_parentheses_make_no_deep_tree():
    formula = "(" * DEEP + "1" + ")" * DEEP
    assert parse_expression(formula) == Tree("number", [Token("NUMBER", "1")])
    with pytest.raises(UnexpectedToken):
        parse_expression("(" * DEEP + "1" + ")" * (DEEP - 1))


def test_depth_below_the_recursion_limit_converts():
    depth = sys.getrecursionlimit() // 2
    nodes = tokenize_expression("-" * depth + "x")
    assert len(nodes) == depth + 1 and nodes[-1].data == "cpp_var"


@pytest.mark.parametrize("count", [24, 40])
def test_parallel_callers_share_one_tree_per_text(count):
    # With more texts than the cache holds, other threads may evict a text between
    # its parse and its listing, so the two trees are then equal but not the same.
    formulas = [f"f(x{i}, [1, 2]) + {i}" for i in range(count)]
    results, errors = [], []

    def work():
        try:
            for _ in range(50):
                for formula in formulas:
                    results.append((formula, parse_expression(formula), tokenize_expression(formula)))
        except Exception as exc:  # pragma: no cover - reported below
            errors.append(exc)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    for formula, tree_, nodes in results[:: 97]:
        assert tree_ == interpreter.parser.parse(formula)
        assert nodes[0] == tree_
        if count <= 32:
            assert nodes[0] is tree_


def test_generated_parse_table_matches_the_grammar():
    result = subprocess.run(
        [sys.executable, str(ROOT / "tools/generate_parse_table.py"), "--check"],
        capture_output=True,
        text=True,
    )
    assert result.returncode == 0, result.stderr


# The parse cache's byte budget.  Sizes are read from the cache itself: "native" is what a
# formula holds once parsed, "whole" adds its lark tree (built by parse_expression).


@pytest.fixture
def budget():
    """Sets the cache's byte budget for one test (the default comes back after it)."""
    previous = native.cache_info()["budget"]
    yield lambda size: native.set_cache_budget(size)
    native.set_cache_budget(previous)


def held_bytes(text):
    """(native, whole) bytes the cache counts for `text` held alone."""
    from expression import Expression

    native.cache_clear()
    assert Expression().is_valid_expression(text)
    alone = native.cache_info()["bytes"]
    parse_expression(text)
    whole = native.cache_info()["bytes"]
    native.cache_clear()
    return alone, whole


def test_default_budget_is_256_megabytes_and_an_empty_cache_holds_nothing():
    assert native.cache_info() == {"entries": 0, "bytes": 0, "budget": 256 * 2**20}


@pytest.mark.parametrize("element", ["x", "price_2", "12345", "1.5", '"abc"', '"é€"',
                                     "'quoted name'", "-x", "[x, 2]", "f(x) * 2 + 1.5"])
def test_bytes_counted_for_a_lark_tree_are_close_to_what_it_allocates(element):
    import tracemalloc

    text = "g(" + ", ".join([element] * 20_000) + ")"
    from expression import Expression

    assert Expression().is_valid_expression(text)
    before = native.cache_info()["bytes"]
    tracemalloc.start()
    try:
        start = tracemalloc.get_traced_memory()[0]
        parse_expression(text)
        allocated = tracemalloc.get_traced_memory()[0] - start
    finally:
        tracemalloc.stop()
    counted = native.cache_info()["bytes"] - before
    assert allocated <= counted <= 1.25 * allocated


def test_formula_beyond_the_budget_is_used_but_not_kept(budget):
    from expression import Expression

    big = " + ".join(f"x * {i}" for i in range(200))
    alone, _ = held_bytes(big)
    small = [parse_expression(f"a{i} + 1") for i in range(3)]
    budget(alone - 1)
    kept = native.cache_info()
    assert Expression().solve(big, {"x": 2}) == 2 * sum(range(200))
    assert parse_expression(big) is not parse_expression(big)
    assert tokenize_expression(big)[0] == interpreter.parser.parse(big)
    assert native.cache_info() == kept  # the others stayed
    assert all(parse_expression(f"a{i} + 1") is tree for i, tree in enumerate(small))


def test_formula_whose_lark_tree_exceeds_the_budget_leaves_once_it_is_built(budget):
    from expression import Expression

    big = " + ".join(f"x * {i}" for i in range(200))
    alone, whole = held_bytes(big)
    older = parse_expression("a + 1")
    budget(whole - 1)
    assert Expression().solve(big, {"x": 1}) == sum(range(200))
    assert native.cache_info()["entries"] == 2  # the native tree alone fits
    first = parse_expression(big)
    assert native.cache_info()["entries"] == 1  # with its lark tree it does not
    assert parse_expression(big) is not first
    assert parse_expression("a + 1") is older


def test_oldest_formulas_leave_first_when_the_budget_is_full(budget):
    texts = [f"x + {i}" for i in range(10, 16)]
    _, whole = held_bytes(texts[0])
    budget(3 * whole)
    trees = [parse_expression(text) for text in texts]
    assert native.cache_info()["entries"] == 3
    assert native.cache_info()["bytes"] == 3 * whole
    assert all(parse_expression(text) is tree for text, tree in zip(texts[3:], trees[3:]))
    budget(whole)
    assert native.cache_info()["entries"] == 1
    assert parse_expression(texts[5]) is trees[5]  # the most recently used stays
    assert parse_expression(texts[0]) is not trees[0]


def test_entry_count_rule_holds_under_the_budget():
    for i in range(40):
        parse_expression(f"y + {i}")
    info = native.cache_info()
    assert info["entries"] == 32
    assert 0 < info["bytes"] <= info["budget"]


@settings(max_examples=40, deadline=None)
@given(st.lists(st.integers(0, 11), max_size=60), st.integers(2, 40))
def test_parse_cache_follows_least_recently_used_order_within_a_byte_budget(picks, room):
    # Texts of many sizes against a model of the cache: a formula is stored with its native
    # tree (older ones leaving to make room), then grows by its lark tree (older ones, or
    # itself when alone too big, leaving again).
    texts = ["+".join(["a"] * (1 + 3 * i)) for i in range(12)]
    sizes = {text: held_bytes(text) for text in texts}
    budget = room * sizes[texts[0]][1]
    previous = native.set_cache_budget(budget)
    try:
        model = OrderedDict()  # text -> (tree, bytes), most recently used last

        def leave_until(extra):
            while model and sum(b for _, b in model.values()) + extra > budget:
                model.popitem(last=False)

        for i in picks:
            text = texts[i]
            tree = parse_expression(text)
            if text in model:
                assert tree is model[text][0]
                model.move_to_end(text)
                continue
            alone, whole = sizes[text]
            if alone > budget:
                continue
            if len(model) == 32:
                model.popitem(last=False)
            leave_until(alone)
            model[text] = (tree, whole)
            if whole > budget:
                del model[text]
            leave_until(0)
        assert native.cache_info()["entries"] == len(model)
        assert native.cache_info()["bytes"] == sum(b for _, b in model.values())
        for text, (kept, _) in model.items():
            assert native.parse_expression(text) is kept
    finally:
        native.set_cache_budget(previous)
        native.cache_clear()


SIGNAL_HANDLER_PARSES = """
import signal
from tamblix._native import parser as native
from tamblix.sdk.engines.expression.interpreter import parse_expression
from expression import Expression

long_text = "g(" + ",".join(["x + 1"] * 150_000) + ")"
other = "+".join(["y"] * 1000)
trees, counts = [], []

def parse_other(signum, frame):
    counts.append(native.parse_native(other))

def parse_same(signum, frame):
    if not trees:
        trees.append(None)
        trees[0] = parse_expression(long_text)

# Parses in signal handlers that run at the interrupt checks of a long parse: each has its
# own working memory, and a text parsed meanwhile is kept once.
expected = native.parse_native(long_text)
signal.signal(signal.SIGALRM, parse_other)
signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
count = native.parse_native(long_text)
signal.setitimer(signal.ITIMER_REAL, 0)
assert count == expected == 2 + 150_000 * 3 and len(counts) > 3 and set(counts) == {1999}, counts
signal.signal(signal.SIGALRM, parse_same)
signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
assert Expression().is_valid_expression(long_text)
signal.setitimer(signal.ITIMER_REAL, 0)
assert trees[0] is parse_expression(long_text) is parse_expression(long_text)
print(native.cache_info()["entries"])
"""


def test_signal_handlers_may_parse_while_a_long_parse_waits():
    done = subprocess.run([sys.executable, "-c", SIGNAL_HANDLER_PARSES], capture_output=True,
                          text=True, timeout=TIMEOUT)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["1"]


def test_formulas_of_any_length_in_turn_parse_as_each_alone():
    # The parser reuses its working memory from one formula to the next,
    # keeping it after long formulas and giving it back after huge ones.
    pieces = ["f(a, [1, 'b c', None], g())", "x if y > 2 else -z", '[] + h("q", 1e3)']
    short = [pieces[i % 3] + f" * v{i}" for i in range(3)]
    medium = " + ".join(f"({pieces[i % 3]})" for i in range(300))
    huge = " + ".join(f"({pieces[i % 3]})" for i in range(45_000))
    expected = {text: interpreter.parser.parse(text) for text in short + [medium]}
    huge_nodes = native.parse_native(huge)
    for text in [short[0], medium, huge, short[1], huge, medium, short[2], medium]:
        if text is huge:
            assert native.parse_native(text) == huge_nodes
        else:
            assert native.parse(text) == expected[text]
