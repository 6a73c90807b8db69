"""A pandas datetime64 column through a date formula: the conversions beside the formula.

Run: PYTHONPATH=python python bench/pandas_dates.py   (BENCH_QUICK=1: tiny sizes)

Over N dates (100,000; BENCH_QUICK: 1,000), median of several runs, the four steps of
README's route (Conventions beside NumPy, pandas and polars): the column to "YYYYMMDD"
texts by `np.datetime_as_string` without the dashes, beside `dt.strftime("%Y%m%d")`
(both checked equal first); the engine's `date_delta(d, 5, "B", "BR")`; and the texts
back to datetime64 with `pd.to_datetime(result, format="%Y%m%d")`.
"""

import numpy as np
import pandas as pd

from support.timing import QUICK, medians_in_turn

from expression import Expression
from tamblix.core.datetime.calendar import get_holidays

SIZE = 1_000 if QUICK else 100_000
REPEATS = 1 if QUICK else 9
FORMULA = 'date_delta(d, 5, "B", "BR")'


def main():
    offsets = np.random.default_rng(0).integers(0, 3_000, SIZE)
    column = pd.Series(np.datetime64("2020-01-01", "ns") + offsets.astype("timedelta64[D]"))
    values = column.to_numpy()
    engine = Expression()

    def by_numpy():
        return np.strings.replace(np.datetime_as_string(values, unit="D"), "-", "")

    def by_strftime():
        return column.dt.strftime("%Y%m%d").to_numpy()

    texts = by_numpy()
    assert by_strftime().astype(str).tolist() == texts.tolist()
    result = engine.solve(FORMULA, {"d": texts})
    back = pd.to_datetime(result, format="%Y%m%d")
    holidays = np.array(sorted(get_holidays("BR", range(2019, 2030))), dtype="datetime64[D]")
    expected = np.busday_offset(values.astype("datetime64[D]"), 5, roll="backward", holidays=holidays)
    assert (back.to_numpy() == expected).all()

    steps = {
        "datetime64 -> text, datetime_as_string": by_numpy,
        "datetime64 -> text, dt.strftime": by_strftime,
        f"engine {FORMULA}": lambda: engine.solve(FORMULA, {"d": texts}),
        "text -> datetime64, pd.to_datetime": lambda: pd.to_datetime(result, format="%Y%m%d"),
    }
    seconds = medians_in_turn(list(steps.values()), REPEATS)
    print(f"{SIZE} dates, median of {REPEATS} runs")
    for name, spent in zip(steps, seconds):
        print(f"  {name:<45} {spent * 1e3:8.2f} ms")


if __name__ == "__main__":
    main()
