"""README's examples give what the text says: every inline `e.solve(...)` that it says
gives or raises something, the pandas date route, and the recipe for running formulas
over partitions in other processes."""

import builtins
import concurrent.futures
import importlib
import multiprocessing
import re
import sys
import textwrap
from functools import partial
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from expression import Expression
from tamblix.core.datetime.calendar import get_holidays

README = (Path(__file__).resolve().parent.parent / "README.md").read_text(encoding="utf-8")
# A code span may wrap onto the next line; Markdown reads the line break as a blank.
FLOWING = re.sub(r"\n\s*", " ", README)
SOLVE = r"(?:``(?P<double>e\.solve\(.*?\))``|`(?P<single>e\.solve\([^`]*\))`)"
CLAIMS = [
    (match["double"] or match["single"], match["verb"], match["outcome"])
    for match in re.finditer(SOLVE + r"\s+(?P<verb>gives|raises)\s+`(?P<outcome>[^`]*)`", FLOWING)
]


def python_block(marker):
    """The one fenced Python block of README that holds `marker`."""
    blocks = [b for b in re.findall(r"```python\n(.*?)```", README, re.S) if marker in b]
    assert len(blocks) == 1, marker
    return textwrap.dedent(blocks[0])


def test_the_inline_examples_are_found():
    assert len(CLAIMS) >= 15
    assert ('e.solve("log(price) > 2", {"price": [100.0, -1.0]})', "raises", "TypeError") in CLAIMS


def types_of(value):
    """The value's type, or for a list the types of its items: 10 and 10.0 are equal but
    README must say which of the two a formula gives."""
    return [types_of(item) for item in value] if isinstance(value, list) else type(value)


@pytest.mark.parametrize("call, verb, outcome", CLAIMS, ids=[c for c, _, _ in CLAIMS])
def test_inline_example(call, verb, outcome):
    namespace = {"e": Expression(), "np": np, "pd": pd}
    if verb == "raises":
        with pytest.raises(getattr(builtins, outcome)):
            eval(call, namespace)
    else:
        given, claimed = eval(call, namespace), eval(outcome)
        assert given == claimed
        assert types_of(given) == types_of(claimed)


def busday_offsets(days, period):
    holidays = np.array(sorted(get_holidays("BR", range(2019, 2031))), dtype="datetime64[D]")
    return np.busday_offset(days, period, roll="backward", holidays=holidays)


def test_the_pandas_date_route():
    days = np.arange("2024-11-01", "2024-12-31", dtype="datetime64[D]")  # weekends and 15 and 20 November
    frame = pd.DataFrame({"day": pd.to_datetime(days)})
    namespace = {"e": Expression(), "np": np, "pd": pd, "frame": frame}
    exec(python_block("np.datetime_as_string"), namespace)
    assert frame["due"].dtype.kind == "M"
    assert (frame["due"].to_numpy() == busday_offsets(days, 5)).all()


@pytest.fixture
def recipe(tmp_path, monkeypatch):
    """README's recipe as a module of its own, importable by processes that are spawned."""
    (tmp_path / "formula_recipe.py").write_text(python_block("def solve_frame"), encoding="utf-8")
    monkeypatch.syspath_prepend(str(tmp_path))
    yield importlib.import_module("formula_recipe")
    sys.modules.pop("formula_recipe", None)


def test_the_recipe_runs_in_a_process_pool(recipe):
    rng = np.random.default_rng(3)
    frame = pd.DataFrame({"price": rng.uniform(1, 100, 1_000), "qty": rng.integers(0, 50, 1_000)})
    frame.loc[7, "price"] = np.nan
    partitions = [frame.iloc[start:start + 250] for start in range(0, len(frame), 250)]
    formula = "round(price * qty, 2)"
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as pool:
        pieces = list(pool.map(partial(recipe.solve_frame, formula=formula), partitions))
    result = pd.concat(pieces)
    pd.testing.assert_series_equal(result, recipe.solve_frame(frame, formula))
    assert result.index.equals(frame.index) and np.isnan(result[7])
    expected = np.round(frame["price"].to_numpy() * frame["qty"].to_numpy(), 2)
    assert np.array_equal(result.to_numpy(), expected, equal_nan=True)
