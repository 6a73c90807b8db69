#!/usr/bin/env python3
"""Writes the type stubs of the family modules (functions/<family>.pyi).

A family module binds its functions at import time from the descriptor tables, so
its stub is generated from the same tables (`tamblix._native.families.describe()`):
each `func_<name>` is a `NativeFunction` (the stub class in functions/base.pyi),
documented with its parameters and the table's description.  tests/test_typing.py
fails when a stub and the tables disagree, and runs mypy's stubtest over the family
modules.

Regenerate the stubs from the repository root, against the developer build:

    PYTHONPATH=python python3 tools/family_stubs.py
"""

import importlib
import pathlib
import textwrap

from function_reference import signature  # tools/ is the script's own folder

ROOT = pathlib.Path(__file__).resolve().parent.parent
FUNCTIONS = ROOT / "python" / "tamblix" / "sdk" / "engines" / "expression" / "functions"
PACKAGE = "tamblix.sdk.engines.expression.functions"
COMMAND = "PYTHONPATH=python python3 tools/family_stubs.py"

LOGGER = "from tamblix.core.log import Logger"
# What a family module defines besides its functions: (standard library imports,
# project imports, declarations).
OWN_NAMES = {
    "date": ([], [LOGGER], ["log: Logger"]),
    "math": ([], [LOGGER], ["log: Logger"]),
    "miscellaneous": (
        ["from collections.abc import Callable", "from typing import Any"],
        [LOGGER],
        [
            "ENGINES_EMPTY_CELL: dict[str, str]",
            "ENGINES_OPERATORS: dict[str, Callable[..., Any]]",
            "log: Logger",
        ],
    ),
    "string": ([], [LOGGER], ["log: Logger"]),
}


def stub_path(family):
    return FUNCTIONS / f"{family}.pyi"


def docstring(text):
    escaped = text.replace("\\", "\\\\").replace('"""', '\\"""')
    if escaped.endswith('"'):
        escaped = escaped[:-1] + '\\"'
    return f'"""{escaped}"""'


def render_family(family, members):
    standard_imports, project_imports, declarations = OWN_NAMES.get(family, ([], [], []))
    lines = [
        "# Generated from the descriptor tables by",
        f"# `{COMMAND}`; do not edit by hand.",
        f'"""Formula functions: {family} family."""',
        "",
        *standard_imports,
        *([""] if standard_imports else []),
        *project_imports,
        "from tamblix.sdk.engines.expression.functions.base import NativeFunction",
        *([""] + declarations if declarations else []),
    ]
    for member, entry in members:
        doc = signature(entry, member)
        if entry["doc"]:
            doc += "\n\n" + textwrap.fill(" ".join(entry["doc"].split()), width=88)
        lines += ["", f"{member}: NativeFunction", docstring(doc)]
    return "\n".join(lines) + "\n"


def family_members():
    """{family: [(member name, table entry)]}, by name: the functions each family module
    binds, those it takes from another family under a second name included (math's
    func_shift_ is the list family's func_shift)."""
    from tamblix._native import families
    from tamblix.sdk.engines.expression.functions.base import NativeFunction

    entries = families.describe()
    modules = {e["family"]: importlib.import_module(f"{PACKAGE}.{e['family']}") for e in entries}
    entry_of = {id(getattr(modules[e["family"]], "func_" + e["name"])): e for e in entries}
    return {
        family: sorted(
            (name, entry_of[id(value)])
            for name, value in vars(module).items()
            if isinstance(value, NativeFunction)
        )
        for family, module in sorted(modules.items())
    }


def main():
    for family, members in family_members().items():
        stub_path(family).write_text(render_family(family, members), encoding="utf-8")
        print(f"wrote {stub_path(family).relative_to(ROOT)}")


if __name__ == "__main__":
    main()
