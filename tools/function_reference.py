#!/usr/bin/env python3
"""Writes docs/functions.md, the reference of every formula function.

The signature, family, group (the table's source file) and description of each
function come from the descriptor tables, read through the built extension
(`tamblix._native.families.describe()`); docs/function_notes.toml adds what a
table does not hold: each family's introduction, the rules a group's functions
share over scalars, arrays and invalid entries, and one example per function with
the result it gives.  tests/test_function_reference.py fails when the page and the
tables disagree, and runs every example.

Regenerate the page from the repository root, against the developer build:

    PYTHONPATH=python python3 tools/function_reference.py
"""

import ast
import pathlib
import sys
import tomllib

ROOT = pathlib.Path(__file__).resolve().parent.parent
PAGE = ROOT / "docs" / "functions.md"
NOTES = ROOT / "docs" / "function_notes.toml"
COMMAND = "PYTHONPATH=python python3 tools/function_reference.py"

HEADER = f"""\
# Formula functions

Every function a formula can call, by family. Generated from the descriptor tables in
`src/functions/` and the notes in `docs/function_notes.toml` by `{COMMAND}`;
do not edit by hand.

Formulas pass arguments by position only, so a parameter is given by giving every one
before it. Each example runs with `e = Expression()` (`from expression import Expression`)
and shows the value `solve` returns. From Python, `get_names()` in
`tamblix.sdk.engines.expression.functions.base` lists every function name.
"""


class NotesError(Exception):
    """The notes and the tables do not match (a function without notes, or notes
    naming no function)."""


def load_notes(path=NOTES):
    with open(path, "rb") as f:
        return tomllib.load(f)


def described_functions():
    """The table entries (families.describe()) and, as aliases, the function
    table's other names for them: [(entry, [alias names])]."""
    from tamblix._native import families
    from tamblix.sdk.engines.expression.functions.base import get_functions

    table = get_functions()
    entries = families.describe()
    aliases = {entry["name"]: [] for entry in entries}
    for name, function in table.items():
        if name in aliases:
            continue
        for entry in entries:
            if table.get(entry["name"]) is function:
                aliases[entry["name"]].append(name)
                break
        else:
            raise NotesError(f"{name}: in the function table but in no descriptor table")
    return [(entry, aliases[entry["name"]]) for entry in entries]


def signature(entry, name=None):
    parts = []
    keyword_only = False
    for param_name, kind, default in entry["params"]:
        if kind == "var_positional":
            parts.append("*" + param_name)
            keyword_only = True
            continue
        if kind == "var_keyword":
            parts.append("**" + param_name)
            continue
        if kind == "keyword_only" and not keyword_only:
            parts.append("*")
            keyword_only = True
        parts.append(f"{param_name}={default[0]!r}" if default else param_name)
    return f"{name or entry['name']}({', '.join(parts)})"


def example_call(example):
    return f"e.solve({example['example']!r}, {example.get('variables', '{}')})"


def examples(notes):
    """(name, formula, variables, shown result) of every example."""
    return [
        (name, note["example"], ast.literal_eval(note.get("variables", "{}")), note["result"])
        for name, note in notes["functions"].items()
    ]


def check_notes(described, notes):
    names = {entry["name"] for entry, _ in described}
    groups = {(entry["family"], entry["group"]) for entry, _ in described}
    families = {family for family, _ in groups}
    faults = [f"{name}: no notes" for name in sorted(names - notes["functions"].keys())]
    faults += [f"{name}: notes for no function" for name in sorted(notes["functions"].keys() - names)]
    noted_groups = {(f, g) for f, by_group in notes["groups"].items() for g in by_group}
    faults += [f"group {f}.{g}: no notes" for f, g in sorted(groups - noted_groups)]
    faults += [f"group {f}.{g}: notes for no group" for f, g in sorted(noted_groups - groups)]
    faults += [f"family {f}: no notes" for f in sorted(families - notes["families"].keys())]
    for name, note in notes["functions"].items():
        if not {"example", "result"} <= note.keys():
            faults.append(f"{name}: an example needs `example` and `result`")
    if faults:
        raise NotesError(f"{NOTES.relative_to(ROOT)} does not match the tables:\n" + "\n".join(faults))


def render_function(entry, aliases, group_note, note):
    lines = [f"#### `{signature(entry)}`", ""]
    if entry["doc"]:
        lines += [" ".join(entry["doc"].split()), ""]
    if entry["apply"] == "elementwise":
        lines.append("- Element-wise: runs once for each element of an array argument (its first axis).")
    lines.append(f"- Returns: {note.get('returns', group_note['returns'])}")
    lines.append(f"- Invalid entries: {note.get('invalid', group_note['invalid'])}")
    lines.append(f"- Example: `{example_call(note)}` gives `{note['result']}`.")
    if "beside_numpy" in note:
        lines.append(f"- Beside NumPy: {note['beside_numpy']}")
    for alias in aliases:
        lines.append(f"- Also called `{signature(entry, alias)}`.")
    lines.append("")
    return lines


def render(described, notes):
    check_notes(described, notes)
    by_family = {}
    for entry, aliases in described:
        by_family.setdefault(entry["family"], {}).setdefault(entry["group"], []).append(
            (entry, aliases)
        )
    lines = [HEADER]
    lines.append("Families: " + ", ".join(f"[{f}](#{f})" for f in sorted(by_family)) + ".\n")
    for family in sorted(by_family):
        lines += [f"## {family}", "", notes["families"][family]["intro"].strip(), ""]
        for group in sorted(by_family[family]):
            group_note = notes["groups"][family][group]
            names = ", ".join(f"`{entry['name']}`" for entry, _ in by_family[family][group])
            lines += [f"### {family}: {group.replace('_', ' ')}", "", names, ""]
            for entry, aliases in by_family[family][group]:
                lines += render_function(entry, aliases, group_note, notes["functions"][entry["name"]])
    return "\n".join(lines).rstrip("\n") + "\n"


def main():
    try:
        page = render(described_functions(), load_notes())
    except NotesError as error:
        sys.exit(str(error))
    PAGE.parent.mkdir(exist_ok=True)
    PAGE.write_text(page, encoding="utf-8")
    print(f"wrote {PAGE.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
