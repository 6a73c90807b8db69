#!/usr/bin/env python3
"""Writes src/parser/parse_table.h: the LALR(1) table that lark builds from
EXPRESSION_GRAMMAR, in a canonical state numbering, for the native parser.

The native parser runs this very table, with lark's rules for choosing tokens
and shaping trees, so that it accepts the same formulas, builds the same trees
and fails at the same tokens as the Lark parser built from the grammar.

Usage: tools/generate_parse_table.py [--check]
  --check  exit 1 (and write nothing) when the committed header is out of date.
"""
import importlib.util
import pathlib
import re
import sys

from lark import Lark
from lark.parsers.lalr_analysis import Shift

ROOT = pathlib.Path(__file__).resolve().parent.parent
GRAMMAR_FILE = ROOT / "python/tamblix/sdk/engines/expression/grammar.py"
HEADER = ROOT / "src/parser/parse_table.h"

# The pattern terminals the native lexer knows how to match, by name, with the
# exact regular expression each must have (so that a change of the grammar's
# terminals cannot go unnoticed).
PATTERN_TERMINALS = {
    "NAME": r"(?:(?:[A-Z]|[a-z])|_)(?:(?:(?:[A-Z]|[a-z])|[0-9]|_))*",
    "NUMBER": r"(?:(?:(?:[0-9])+(?:e|E)(?:(?:\+|\-))?(?:[0-9])+|(?:(?:[0-9])+\.(?:(?:[0-9])+)?"
    r"|\.(?:[0-9])+)(?:(?:e|E)(?:(?:\+|\-))?(?:[0-9])+)?)|(?:[0-9])+)",
    "ESCAPED_STRING_DOUBLE": r'".*?(?<!\\)(\\\\)*?"',
    "ESCAPED_STRING_SINGLE": r"'.*?(?<!\\)(\\\\)*?'",
    "ESCAPED_STRING_BACKTICKS": r"`.*?(?<!\\)(\\\\)*?`",
    "WS_INLINE": "(?:(?:\\ |\t))+",  # a real tab
}
PATTERN_KINDS = {
    "NAME": "word",
    "NUMBER": "number",
    "ESCAPED_STRING_DOUBLE": "quoted",
    "ESCAPED_STRING_SINGLE": "quoted",
    "ESCAPED_STRING_BACKTICKS": "quoted",
    "WS_INLINE": "blank",
}
# The terminals whose tokens stand in trees (the native TokenType).
TREE_TOKEN_TYPES = ("NAME", "NUMBER", "ESCAPED_STRING_DOUBLE", "ESCAPED_STRING_SINGLE",
                    "ESCAPED_STRING_BACKTICKS")
# First characters a pattern terminal can start with.
PATTERN_FIRST = {
    "NAME": "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_",
    "NUMBER": "0123456789.",
    "ESCAPED_STRING_DOUBLE": '"',
    "ESCAPED_STRING_SINGLE": "'",
    "ESCAPED_STRING_BACKTICKS": "`",
    "WS_INLINE": " \t",
}


def load_grammar():
    spec = importlib.util.spec_from_file_location("grammar", GRAMMAR_FILE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.EXPRESSION_GRAMMAR


def c_string(text):
    escaped = text.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t")
    return '"' + escaped + '"'


def canonical_states(table, start):
    """Numbers the states breadth-first from the start state, following the
    transitions in the order of their symbol names."""
    order = {start: 0}
    queue = [start]
    for state in queue:
        for symbol in sorted(table.states[state]):
            action, arg = table.states[state][symbol]
            if action is Shift and arg not in order:
                order[arg] = len(order)
                queue.append(arg)
    assert len(order) == len(table.states), "unreachable parser states"
    return order


def generate():
    lark = Lark(load_grammar(), parser="lalr")
    frontend = lark.parser
    table = frontend.parser._parse_table
    rules = frontend.parser.parser_conf.rules
    ignore = set(lark.ignore_tokens)
    assert ignore == {"WS_INLINE"}, ignore

    # Terminals: '$END' first, then lark's terminals in the order lark's lexer
    # tries them (priority, longest possible match, pattern length, name).
    lexer_order = sorted(
        lark.terminals,
        key=lambda t: (-t.priority, -t.pattern.max_width, -len(t.pattern.value), t.name),
    )
    terminals = ["$END"] + [t.name for t in lexer_order]
    assert len(terminals) <= 64, "terminal masks are 64 bits wide"
    term_index = {name: i for i, name in enumerate(terminals)}
    by_name = {t.name: t for t in lark.terminals}

    term_rows = ['    {"$END", TerminalMatch::end, "", ""},']
    for t in lexer_order:
        if t.pattern.type == "re":
            assert PATTERN_TERMINALS.get(t.name) == t.pattern.to_regexp(), (t.name, t.pattern)
            kind, literal, first = PATTERN_KINDS[t.name], "", PATTERN_FIRST[t.name]
        else:
            kind, literal, first = "literal", t.pattern.value, t.pattern.value[0]
            assert literal.isascii() and literal.isprintable(), literal
        assert t.priority == 0, t.name
        term_rows.append(
            f"    {{{c_string(t.name)}, TerminalMatch::{kind}, {c_string(literal)}, {c_string(first)}}},"
        )

    # Literal terminals that a pattern terminal matches in full are embedded in
    # it: the lexer reads the pattern and then retypes an exact match.
    unless_rows = []
    for name in terminals[1:]:
        terminal = by_name[name]
        mask = 0
        if terminal.pattern.type == "re":
            for other in lark.terminals:
                if other.pattern.type == "str":
                    m = re.match(terminal.pattern.to_regexp(), other.pattern.value)
                    if m and m.group(0) == other.pattern.value:
                        mask |= 1 << term_index[other.name]
        unless_rows.append(mask)

    nonterminals = sorted({r.origin.name for r in rules})
    nt_index = {name: i for i, name in enumerate(nonterminals)}

    order = canonical_states(table, table.start_states["start"])
    states = sorted(table.states, key=order.get)
    rule_index = {rule: i for i, rule in enumerate(rules)}

    rule_rows = []
    for rule in rules:
        name = str(rule.alias or rule.origin.name)
        container = rule.origin.name.startswith("_")
        expand_single = bool(rule.options.expand1 and not rule.alias)
        keep = splice = 0
        kept = []
        for i, sym in enumerate(rule.expansion):
            if rule.options.keep_all_tokens or not (sym.is_term and sym.filter_out):
                keep |= 1 << i
                kept.append(sym)
                if not sym.is_term and sym.name.startswith("_"):
                    splice |= 1 << i
        # The tree shapes the native builder supports: at most one token,
        # standing first among the kept children.
        tokens = [i for i, s in enumerate(kept) if s.is_term]
        assert tokens in ([], [0]), rule
        # The parser keeps the tokens of these terminals only.
        assert all(s.name in TREE_TOKEN_TYPES for s in kept if s.is_term), rule
        assert not (container and tokens), rule
        assert len(rule.expansion) < 8, rule
        if container:
            kind = "CONTAINER"
        elif expand_single and bin(keep).count("1") == 1 and not splice:
            kind = "PASS_THROUGH"
        else:
            enum_name = name + "_" if name in ("true", "false") else name
            kind = f"static_cast<std::int8_t>(NodeKind::{enum_name})"
        rule_rows.append(
            f"    {{{nt_index[rule.origin.name]}, {len(rule.expansion)}, {kind}, "
            f"{str(expand_single).lower()}, 0x{keep:02x}, 0x{splice:02x}}}, // {rule.origin.name}: "
            + " ".join(s.name for s in rule.expansion)
            + (f" -> {rule.alias}" if rule.alias else "")
        )

    action_rows = []
    goto_rows = []
    for state in states:
        actions = table.states[state]
        row = [0] * len(terminals)
        gotos = [-1] * len(nonterminals)
        for symbol, (action, arg) in actions.items():
            if symbol in term_index:
                row[term_index[symbol]] = order[arg] + 1 if action is Shift else -(rule_index[arg] + 1)
            else:
                assert action is Shift
                gotos[nt_index[symbol]] = order[arg]
        unknown = set(actions) - set(term_index) - set(nt_index)
        assert not unknown, unknown
        action_rows.append("    {" + ", ".join(map(str, row)) + "},")
        goto_rows.append("    {" + ", ".join(map(str, gotos)) + "},")

    lines = [
        "// Generated by tools/generate_parse_table.py from EXPRESSION_GRAMMAR: do not edit.",
        "// The LALR(1) table of the formula grammar, as lark builds it, with states",
        "// numbered canonically.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        '#include "parser/tree.h"',
        "",
        "namespace tamblix::parser::table {",
        "",
        "enum class TerminalMatch : std::uint8_t { end, word, number, quoted, blank, literal };",
        "",
        "struct TerminalDef {",
        "  const char *name;    // lark's terminal name",
        "  TerminalMatch match; // how the lexer reads it",
        "  const char *literal; // the text of a literal terminal",
        "  const char *first;   // the characters it can start with",
        "};",
        "",
        "// Rule reduction: pop `length` values, keep those whose bit is set in",
        "// `keep` (splicing in the children of those whose bit is set in `splice`),",
        "// then build a node of `kind` from them, unless `expand_single` and exactly",
        "// one child was kept, which then stands for the rule itself.  A CONTAINER",
        "// rule builds a bare list of children (for splicing into its parent); a",
        "// PASS_THROUGH rule always keeps exactly one child.",
        "inline constexpr std::int8_t CONTAINER = -1;",
        "inline constexpr std::int8_t PASS_THROUGH = -2;",
        "",
        "struct Rule {",
        "  std::uint8_t lhs;",
        "  std::uint8_t length;",
        "  std::int8_t kind;",
        "  bool expand_single;",
        "  std::uint8_t keep;",
        "  std::uint8_t splice;",
        "};",
        "",
        "// Terminals in the order lark's lexer tries them; index 0 is the end of input.",
        f"inline constexpr int TERMINAL_COUNT = {len(terminals)};",
        "inline constexpr TerminalDef TERMINALS[TERMINAL_COUNT] = {",
        *term_rows,
        "};",
        f"inline constexpr int BLANK = {term_index['WS_INLINE']};",
        f"inline constexpr int WORD = {term_index['NAME']};",
        "",
        "// For each terminal, the literal terminals it matches in full (bit masks).",
        "inline constexpr std::uint64_t EMBEDDED[TERMINAL_COUNT] = {",
        "    0,",
        *[f"    0x{m:x}ull," for m in unless_rows],
        "};",
        "",
        f"inline constexpr int NONTERMINAL_COUNT = {len(nonterminals)};",
        f"inline constexpr int RULE_COUNT = {len(rules)};",
        "inline constexpr Rule RULES[RULE_COUNT] = {",
        *rule_rows,
        "};",
        "",
        f"inline constexpr int STATE_COUNT = {len(states)};",
        "inline constexpr int START_STATE = 0;",
        f"inline constexpr int END_STATE = {order[table.end_states['start']]};",
        "",
        "// ACTIONS[state][terminal]: s + 1 shifts to state s, -(r + 1) reduces by",
        "// rule r, 0 is an error.  Bytes, so that the table is read in few cache lines.",
        "static_assert(STATE_COUNT < 128 && RULE_COUNT <= 128, \"actions fit in a byte\");",
        "inline constexpr std::int8_t ACTIONS[STATE_COUNT][TERMINAL_COUNT] = {",
        *action_rows,
        "};",
        "",
        "// GOTOS[state][nonterminal]: the state after a reduction, -1 for none.",
        "inline constexpr std::int8_t GOTOS[STATE_COUNT][NONTERMINAL_COUNT] = {",
        *goto_rows,
        "};",
        "",
        "} // namespace tamblix::parser::table",
        "",
    ]
    return "\n".join(lines)


def main():
    text = generate()
    if "--check" in sys.argv[1:]:
        if HEADER.read_text() != text:
            print(f"{HEADER} is out of date; run {pathlib.Path(__file__).name}", file=sys.stderr)
            return 1
        return 0
    HEADER.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
