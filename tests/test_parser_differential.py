"""The native parser against lark's LALR parser on the formula grammar: equal
trees, or the same exception with the same token or character and position."""

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from lark import Lark
from lark.exceptions import UnexpectedCharacters, UnexpectedInput, UnexpectedToken

from tamblix._native import parser as native
from tamblix.sdk.engines.expression.grammar import EXPRESSION_GRAMMAR
from tamblix.sdk.engines.expression.interpreter import parse_expression

LARK = Lark(EXPRESSION_GRAMMAR, parser="lalr")

TOKEN_FIELDS = ("type", "value", "start_pos", "line", "column", "end_line", "end_column", "end_pos")


def token_fields(token):
    return None if token is None else tuple(getattr(token, f) for f in TOKEN_FIELDS)


def tokens_of(tree):
    return [token_fields(t) for t in tree.scan_values(lambda _: True)]


def message(error):
    # The first line is exact; the expected terminals come from a set, so their
    # order is not.
    first, *rest = str(error).split("\n")
    return first, sorted(rest)


def error_fields(error):
    fields = [type(error), error.line, error.column, error.pos_in_stream, message(error)]
    if isinstance(error, UnexpectedToken):
        history = error.token_history and [token_fields(t) for t in error.token_history]
        fields += [token_fields(error.token), error.expected, error.accepts, history]
    else:
        history = error.token_history and [token_fields(t) for t in error.token_history]
        fields += [error.char, error.allowed, history]
    return fields


def assert_same_as_lark(text):
    try:
        expected = LARK.parse(text)
    except UnexpectedInput as error:
        with pytest.raises(UnexpectedInput) as caught:
            native.parse(text)
        assert error_fields(caught.value) == error_fields(error), repr(text)
        return
    tree = native.parse(text)
    assert tree == expected, repr(text)
    assert tokens_of(tree) == tokens_of(expected), repr(text)
    assert parse_expression(text) == expected


# Formulas generated from the grammar: every node kind, keyword-like names,
# quoted texts with backslashes, all number forms, spacing that may glue words.
blank = st.sampled_from(["", " ", "  ", "\t", " \t"])
keyword_like = st.sampled_from(
    ["if", "else", "or", "and", "not", "in", "True", "False", "None", "inx", "iffy",
     "None_1", "Trueish", "true", "notin", "orange", "elsec", "andy", "_", "x1"]
)
names = st.one_of(keyword_like, st.from_regex(r"[A-Za-z_][A-Za-z0-9_]{0,5}", fullmatch=True))
numbers = st.from_regex(r"\d{1,3}([eE][+-]?\d{1,2})?|(\d{1,3}\.\d{0,2}|\.\d{1,2})([eE][+-]?\d{1,2})?",
                        fullmatch=True)
inner_chars = st.sampled_from(["a", " ", "\t", "é", "\x00", "\r", '"', "'", "`", "\\", "\\\\", "\u2028"])


@st.composite
def quoted(draw):
    quote = draw(st.sampled_from(['"', "'", "`"]))
    pieces = draw(st.lists(st.one_of(inner_chars, st.just("\\" + quote)), max_size=5))
    body = "".join(p for p in pieces if p != quote)
    if (len(body) - len(body.rstrip("\\"))) % 2:  # keep the closing quote unescaped
        body += "\\"
    return quote + body + quote


atoms = st.one_of(names, numbers, quoted(), st.sampled_from(["True", "False", "None"]))
BINARY = ["+", "-", "*", "/", "//", "%", "==", "!=", "<", "<=", ">", ">=", "in", "not in",
          "not  in", "notin", "and", "or"]


def compound(inner):
    spaced = st.tuples(blank, blank)

    def items(parts):
        return ",".join(a + b + c for a, (b, c) in parts)

    arguments = st.lists(st.tuples(blank, st.tuples(inner, blank)), max_size=3)
    return st.one_of(
        st.tuples(inner, spaced, st.sampled_from(BINARY), inner).map(
            lambda t: t[0] + t[1][0] + t[2] + t[1][1] + t[3]),
        st.tuples(st.sampled_from(["-", "+", "not ", "not"]), blank, inner).map("".join),
        st.tuples(blank, inner, blank).map(lambda t: "(" + "".join(t) + ")"),
        st.tuples(names, blank, arguments).map(lambda t: t[0] + t[1] + "(" + items(t[2]) + ")"),
        st.tuples(blank, arguments).map(lambda t: "[" + t[0] + items(t[1]) + "]"),
        st.tuples(inner, spaced, inner, spaced, inner).map(
            lambda t: t[0] + t[1][0] + "if" + t[1][1] + t[2] + t[3][0] + "else" + t[3][1] + t[4]),
    )


generated = st.tuples(blank, st.recursive(atoms, compound, max_leaves=12), blank).map("".join)

# Anything at all, leaning on the characters the grammar cares about.
ODD = ["\n", "\r", "\x00", "\u00a0", "\ud800", "é", "\u0660", "=", "!", ".", ";", "#", "{", "\\"]
characters = st.one_of(
    st.sampled_from(list("()[],+-*/%<>=!'\"`\\ \t._eE0123456789xyzifnotandorinelse") + ODD),
    st.characters(),
)
random_text = st.text(alphabet=characters, max_size=24)


@st.composite
def mutated(draw):
    text = draw(generated)
    for _ in range(draw(st.integers(1, 3))):
        i = draw(st.integers(0, len(text)))
        j = draw(st.integers(i, min(len(text), i + 3)))
        text = text[:i] + draw(st.text(alphabet=characters, max_size=3)) + text[j:]
    return text


formulas = st.one_of(generated, mutated(), random_text)

COMMON = dict(deadline=None, suppress_health_check=[HealthCheck.too_slow])


@settings(max_examples=2_000, **COMMON)
@given(formulas)
def test_native_parser_agrees_with_lark(text):
    assert_same_as_lark(text)


@pytest.mark.slow
@settings(max_examples=20_000, **COMMON)
@given(formulas)
def test_native_parser_agrees_with_lark_at_length(text):
    assert_same_as_lark(text)


@pytest.mark.parametrize(
    "text",
    [
        "a notin b", "x orange", "1if True else 2", "a if b elsec", "x Trueish", "a not b",
        "a not", "f(1", "[1", "f(x)(y)", "1 else", "x +", "x\n", "x é", "'é' é", "not",
        "f (", "[(", "'\\\\' '", "'\\'", "\"\\\\\\\"\"", "1e+", "1.e5.e5", "..5", "x==not",
        "in in in", "not not", "None None", "x if", "x if y", "x if y else", "[,]", "f(,)",
        "\ud800", "'\ud800'", "\x00", "1 //// 2", "1 <== 2", "1 =! 2", "orx", "x or", "",
        # Words against keywords, where a name may stand and where only a keyword may.
        "andy", "Falsey", "None_", "iff", "inx", "if1", "x in_list", "x not inx", "a andb",
        "x iff y", "a ora", "Trueand", "notx", "not_x",
        # Names about the length the lexer reads at once, and at the end of the text.
        "a" * 15, "b" * 16, "c" * 17, "d" * 31, "e" * 32 + "+1", "f" * 33 + "é", "x_1" * 7,
        "g" * 20 + "(1)", "h" * 16 + " " + "i" * 16, "_", "abcé", "a\u00e9b",
        # Operators of one and two characters.
        "a<b", "a< =b", "a//b", "a/ /b", "a!b", "a=b", "a<=b>=c", "a>b<c", ".5", "5.", "1E+5x",
    ],
)
def test_native_parser_agrees_with_lark_on_tricky_texts(text):
    assert_same_as_lark(text)
