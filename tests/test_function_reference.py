"""The function reference (docs/functions.md): the page against the descriptor
tables and its notes, and every example it shows against the engine."""

import importlib.util
import logging
import pathlib

import pytest

from expression import Expression
from numpy_warnings import only_numpys_floating_point_warnings

ROOT = pathlib.Path(__file__).resolve().parent.parent
_spec = importlib.util.spec_from_file_location(
    "function_reference", ROOT / "tools" / "function_reference.py"
)
reference = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(reference)

NOTES = reference.load_notes()
EXAMPLES = reference.examples(NOTES)
REGENERATE = f"regenerate it with `{reference.COMMAND}`"


def test_page_matches_tables_and_notes():
    try:
        expected = reference.render(reference.described_functions(), NOTES)
    except reference.NotesError as error:
        pytest.fail(f"{error}\nComplete docs/function_notes.toml, then {REGENERATE}")
    page = reference.PAGE.read_text(encoding="utf-8")
    if page != expected:
        differing = next(
            (i, old, new)
            for i, (old, new) in enumerate(
                zip(page.splitlines() + [""], expected.splitlines() + [""]), start=1
            )
            if old != new
        )
        pytest.fail(
            "docs/functions.md does not match the descriptor tables: "
            f"{REGENERATE}\nline {differing[0]}: {differing[1]!r}\n   tables: {differing[2]!r}"
        )


def test_notes_must_cover_every_function():
    described = reference.described_functions()
    entry = dict(described[0][0], name="undocumented_function")
    with pytest.raises(reference.NotesError, match="undocumented_function: no notes"):
        reference.render(described + [(entry, [])], NOTES)


@pytest.mark.parametrize(
    "name, formula, variables, shown",
    EXAMPLES,
    ids=[name for name, *_ in EXAMPLES],
)
def test_example_gives_what_the_page_shows(name, formula, variables, shown):
    def gives_what_the_page_shows():
        result = Expression().solve(formula, variables)
        assert repr(result) == shown, f"{name}: {formula} gives {result!r}; the page shows {shown}"

    logging.disable(logging.WARNING)  # the deprecated functions' notices
    try:
        only_numpys_floating_point_warnings(gives_what_the_page_shows)
    finally:
        logging.disable(logging.NOTSET)
