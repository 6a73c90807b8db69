"""README's examples give what the text says: every inline `e.solve(...)` that it says
gives or raises something, the pandas date route, and the recipe for running formulas
over partitions in other processes."""

import builtins
import concurrent.futures
import importlib
import logging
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
from numpy_warnings import only_numpys_floating_point_warnings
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


def test_numpys_floating_point_rules_as_errstate_sets_them():
    e = Expression()
    with pytest.warns(RuntimeWarning, match="invalid value encountered in sqrt"):
        assert e.solve("sqrt(x)", {"x": [4, -1]}) == [2.0, None]
    with pytest.warns(RuntimeWarning, match="divide by zero encountered in log"):
        assert e.solve("log(x)", {"x": [1, 0]}) == [0.0, None]
    with np.errstate(invalid="raise"), pytest.raises(FloatingPointError):
        e.solve("sqrt(x)", {"x": [4, -1]})


def types_of(value):
    """The value's type, or for a list the types of its items: 10 and 10.0 are equal but
    README must say which of the two a formula gives."""
    return [types_of(item) for item in value] if isinstance(value, list) else type(value)


@pytest.mark.parametrize("call, verb, outcome", CLAIMS, ids=[c for c, _, _ in CLAIMS])
def test_inline_example(call, verb, outcome):
    namespace = {"e": Expression(), "np": np, "pd": pd}

    def gives_what_readme_says():
        if verb == "raises":
            with pytest.raises(getattr(builtins, outcome)):
                eval(call, namespace)
        else:
            given, claimed = eval(call, namespace), eval(outcome)
            assert given == claimed
            assert types_of(given) == types_of(claimed)

    only_numpys_floating_point_warnings(gives_what_readme_says)


def test_the_logger_named_for_the_date_cast_receives_its_warning(caplog):
    named = re.search(r'forced to default \.\.\."\) goes to `([\w.]+)`', FLOWING)
    assert named, "README names no logger for the date cast's warning"
    name = named[1]
    caplog.set_level(logging.WARNING, logger=name)
    assert Expression().solve("get_year(d)", {"d": "not a date"}) is None
    assert [r.getMessage() for r in caplog.records if r.name == name] == [
        "Datetime to_date forced to default: not a date, <class 'str'> -> None, <class 'NoneType'>"]


def busday_offsets(days, period):
    holidays = np.array(sorted(get_holidays("BR", range(2019, 2031))), dtype="datetime64[D]")
    return np.busday_offset(days, period, roll="backward", holidays=holidays)


def test_the_pandas_date_route():
    days = np.arange("2024-11-01", "2024-12-31", dtype="datetime64[D]")  # weekends and 15 and 20 November
    frame = pd.DataFrame({"day": pd.to_datetime(days)})
    namespace = {"e": Expression(), "np": np, "pd": pd, "frame": frame}
    exec(python_block("frame[\"due\"]"), namespace)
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
        pieces = list(pool.map(partial(recipe.solve_frame, formula=formula, dtype="float64"), partitions))
    result = pd.concat(pieces)
    pd.testing.assert_series_equal(result, recipe.solve_frame(frame, formula, "float64"))
    assert result.index.equals(frame.index) and np.isnan(result[7])
    expected = np.round(frame["price"].to_numpy() * frame["qty"].to_numpy(), 2)
    assert np.array_equal(result.to_numpy(), expected, equal_nan=True)


def frame_of_every_kind(rows):
    """Numbers, texts missing as None, NaN and pd.NA under object, `string` and (pandas 3)
    `str` dtypes, dates with NaT, and truth values plain and nullable."""
    rng = np.random.default_rng(11)
    names = rng.choice(np.array(["ana ", " Bruno", "Dé", None, np.nan, pd.NA], dtype=object), rows)
    days = np.datetime64("2024-10-01") + rng.integers(0, 120, rows).astype("timedelta64[D]")
    frame = pd.DataFrame({
        "price": rng.uniform(1, 100, rows),
        "qty": rng.integers(0, 50, rows),
        "name": pd.Series(names, dtype=object),
        "label": pd.Series(names, dtype="string"),
        "title": pd.Series(names, dtype="str" if pd.__version__ >= "3" else object),
        "start": pd.Series(days),
        "end": pd.Series(days + rng.integers(-40, 40, rows).astype("timedelta64[D]")),
        "flag": rng.random(rows) < 0.5,
        "checked": pd.Series(rng.choice(np.array([True, False, None], dtype=object), rows), dtype="boolean"),
    })
    frame.index += 1_000  # partitions keep the frame's own index
    frame.loc[frame.index[rng.random(rows) < 0.1], "start"] = pd.NaT
    frame.loc[frame.index[rng.random(rows) < 0.1], "end"] = pd.NaT
    frame.loc[frame.index[rng.random(rows) < 0.1], "price"] = np.nan
    return frame


def as_the_engine_reads(column):
    """A whole column as the engine reads it: NumPy's numbers and truth values as they
    are, a missing entry as None, a date as its YYYYMMDD text."""
    if column.dtype.kind in "biuf" and isinstance(column.dtype, np.dtype):
        return column.to_numpy()
    values = [None if pd.isna(value) else value for value in column.tolist()]
    if column.dtype.kind == "M":
        values = [None if value is None else value.strftime("%Y%m%d") for value in values]
    return np.array(values, dtype=object)


EVERY_RESULT_KIND = [
    # (formula, the dtype asked for, the type of each result that is not missing)
    ("round(price * qty, 2)", "float64", float),
    ('dates_diff(start, end, "B", "BR")', object, int),
    ("get_year(start)", object, int),
    ("upper(strip(name))", object, str),
    ("str_len(strip(label))", object, int),
    ("lower(title)", object, str),
    ("start", object, str),
    ('date_delta(start, 5, "B", "BR")', object, str),
    ("get_last_day_of_month(end)", object, str),
    ("flag or checked", object, bool),
    ("checked", "boolean", bool),
]


def test_the_recipe_gives_one_solve_over_every_column_and_result_kind(recipe):
    frame = frame_of_every_kind(400)
    partitions = [frame.iloc[start:start + 100] for start in range(0, len(frame), 100)]
    columns = {name: as_the_engine_reads(frame[name]) for name in frame.columns}
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as pool:
        results = {
            formula: pd.concat(pool.map(partial(recipe.solve_frame, formula=formula, dtype=dtype), partitions))
            for formula, dtype, _ in EVERY_RESULT_KIND
        }
    for formula, dtype, kind in EVERY_RESULT_KIND:
        solved = Expression().solve(formula, columns)
        result = results[formula]
        pd.testing.assert_series_equal(result, pd.Series(solved, index=frame.index, dtype=dtype), obj=formula)
        if dtype is object:
            assert result.tolist() == solved and types_of(result.tolist()) == types_of(solved), formula
        # each formula meets missing entries, and gives None for them and its own kind elsewhere
        present = [value for value in solved if value is not None]
        assert None in solved and len(present) > len(frame) // 3, formula
        assert {type(value) for value in present} == {kind}, formula
    assert all(re.fullmatch(r"\d{8}", day) for day in results['date_delta(start, 5, "B", "BR")'].dropna())
