"""Speed of the date library and of the date formula functions beside Python references.

Run: PYTHONPATH=python python bench/dates.py [--count N]   (BENCH_QUICK=1: tiny, one round)

1. Business days: `Date.is_business_day(d, calendar="BR")` and
   `d.delta(period=5, periodicity="B", calendar="BR")` over N dates (100,000 by default),
   median time per call over chunks of 1,000 calls, beside a plain-Python reference: a set
   of holiday dates from the `holidays` package with a weekday test, and a day-stepping loop.
2. Date formulas: `cast_date`, `get_year`, `get_week_of_year`, `to_iso_format`,
   `from_date_format`, `get_last_day_of_month(d, True, "BR")` and `is_last_day_of_quarter`
   evaluated through the evaluator over N text dates ("YYYYMMDD", 0.5% None and 0.5%
   unreadable by default: --no-date-share), median of several runs, beside a Python loop that does the same through
   the library's own `Date` methods (read the text, the operation, the cast's warning for
   what is no date) and builds the same array.  Both results are asserted equal first.
3. Offsets and business days: `date_delta(d, 5, "B", "BR")`, `dates_diff(d, e, "B", "ANBIMA")`,
   `is_bday(d, "BR")` and `next_bizday(d, "ANBIMA")` the same way, over two such arrays.
4. A count for each date: `date_delta(d, k, "B", "BR")` with an array of counts k (-300 to 300)
   beside the same formula with one count and beside NumPy's `busday_offset` over the same days
   and counts with its business-day calendar (the library's holidays) made once, timed in turn
   in one process, for N days spread over 61 years (texts in an object array), and over one
   month, three months, a year and 25 years (texts in a <U8 array).  The results are asserted
   to be the same days first.
5. Date parts of NumPy text arrays whose texts fill their width: `get_hour`, `get_minute` and
   `get_second` over "YYYYMMDD HH:MM:SS" (<U17), `get_month`, `get_day`, `get_quarter` and
   `to_ordinal_days` over "YYYYMMDD" (<U8), N of each, the same way beside a Python loop
   through the library's `Date` and `DateTime`.
"""

import argparse
import datetime as dt
import logging
import random
import statistics
import sys
import time
from pathlib import Path

import numpy as np

from support.timing import QUICK, median_seconds, medians_in_turn

# The tests' independent holiday data.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from holiday_reference import reference_holidays  # noqa: E402

from tamblix.core.datetime import Date, DateTime
from tamblix.core.datetime.calendar import get_holidays
from tamblix.sdk.engines.expression.functions import base
from tamblix.sdk.engines.expression.interpreter import evaluate_expression


CHUNK = 1000
PASSES = 1 if QUICK else 3
FORMULA_RUNS = 1 if QUICK else 9
# Share of the formula legs' entries that are no date (half None, half unreadable):
# each costs the cast's warning on both sides (a logger call, some hundreds of ns).
NO_DATE_SHARE = 0.01


def median_per_call_ns(call, values):
    per_call = []
    for _ in range(PASSES):
        for start in range(0, len(values), CHUNK):
            part = values[start:start + CHUNK]
            began = time.perf_counter_ns()
            for value in part:
                call(value)
            per_call.append((time.perf_counter_ns() - began) / len(part))
    return statistics.median(per_call)


def date_texts(count, rng, no_date_share=NO_DATE_SHARE):
    """Texts of days from 2000 to 2060, with some None and some unreadable entries."""
    first, last = dt.date(2000, 1, 1).toordinal(), dt.date(2060, 12, 31).toordinal()
    texts = []
    for _ in range(count):
        draw = rng.random()
        if draw < no_date_share / 2:
            texts.append(None)
        elif draw < no_date_share:
            texts.append(rng.choice(["20231515", "2023-07-04", "invalid"]))
        else:
            texts.append(dt.date.fromordinal(rng.randint(first, last)).strftime("%Y%m%d"))
    return np.array(texts, dtype=object)


def read_date(text):
    """The library's reading of a date argument, with the cast's warning."""
    if isinstance(text, str) and len(text) == 8:
        try:
            return Date.strptime(text)
        except ValueError:
            pass
    base.log.warning(f"Datetime to_date forced to default: {text}, {type(text)} -> None, {type(None)}")
    return None


def python_loop(operation, empty=None):
    def run(texts):
        out = []
        for text in texts:
            day = read_date(text)
            out.append(empty if day is None else operation(day))
        return np.array(out)

    return run


def read_format(text, fmt="%Y%m%d"):
    try:
        return Date.ensure(DateTime.strptime(text, fmt))
    except Exception:
        return None


FORMULA_LEGS = [
    ("cast_date(d)", python_loop(lambda day: day)),
    ("get_year(d)", python_loop(lambda day: day.year)),
    ("get_week_of_year(d)", python_loop(lambda day: day.week_of_year)),
    ("to_iso_format(d)", python_loop(lambda day: day.isoformat())),
    ('from_date_format(d, "%Y%m%d")', lambda texts: np.array([read_format(t) for t in texts])),
    ('get_last_day_of_month(d, True, "BR")',
     python_loop(lambda day: day.get_last_day_of_month(bizdays=True, calendar="BR"))),
    ("is_last_day_of_quarter(d)",
     python_loop(lambda day: day.is_last_day_of_quarter(bizdays=False, calendar=None), False)),
]


def same_arrays(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and all(
        type(x) is type(y) and x == y for x, y in zip(a.tolist(), b.tolist()))


def bench_formulas(count, no_date_share):
    texts = date_texts(count, random.Random(20250101), no_date_share)
    logging.getLogger(base.__name__).setLevel(logging.ERROR)  # the warnings are made, not printed
    print(f"\n{count:,} text dates ({no_date_share:.1%} no date) through the evaluator, "
          f"median of {FORMULA_RUNS} runs (ms)")
    print(f"{'formula':<40}{'engine':>10}{'Python':>10}{'speed-up':>10}")
    for formula, reference in FORMULA_LEGS:
        def engine():
            return evaluate_expression(formula, {"d": texts})

        assert same_arrays(engine(), reference(texts)), formula
        ours = median_seconds(engine, FORMULA_RUNS)
        theirs = median_seconds(lambda: reference(texts), FORMULA_RUNS)
        print(f"{formula:<40}{ours * 1e3:>10.1f}{theirs * 1e3:>10.1f}{theirs / ours:>9.1f}x")


def pair_loop(operation):
    """dates_diff's reading: None on either side gives None before any text is read."""
    def run(starts, ends):
        out = []
        for start, end in zip(starts, ends):
            if start is None or end is None:
                out.append(None)
                continue
            first, last = read_date(start), read_date(end)
            out.append(None if first is None or last is None else operation(first, last))
        return np.array(out)

    return run


def single(loop):
    return lambda starts, ends: loop(starts)


OFFSET_LEGS = [
    ('date_delta(d, 5, "B", "BR")',
     single(python_loop(lambda day: day.delta(period=5, periodicity="B", calendar="BR")))),
    ('dates_diff(d, e, "B", "ANBIMA")', pair_loop(lambda a, b: Date.diff(a, b, "B", "ANBIMA"))),
    ('is_bday(d, "BR")', single(python_loop(lambda day: Date.is_business_day(day, calendar="BR")))),
    ('next_bizday(d, "ANBIMA")', single(python_loop(lambda day: Date.get_date_from_expression(
        "next bizday", day.year, day.month, day.day, "ANBIMA")))),
]


def bench_offset_formulas(count, no_date_share):
    starts = date_texts(count, random.Random(20250102), no_date_share)
    ends = date_texts(count, random.Random(20250103), no_date_share)
    print(f"\n{count:,} pairs of text dates ({no_date_share:.1%} no date) through the evaluator, "
          f"median of {FORMULA_RUNS} runs (ms)")
    print(f"{'formula':<40}{'engine':>10}{'Python':>10}{'speed-up':>10}")
    for formula, reference in OFFSET_LEGS:
        def engine():
            return evaluate_expression(formula, {"d": starts, "e": ends})

        assert same_arrays(engine(), reference(starts, ends)), formula
        ours = median_seconds(engine, FORMULA_RUNS)
        theirs = median_seconds(lambda: reference(starts, ends), FORMULA_RUNS)
        print(f"{formula:<40}{ours * 1e3:>10.1f}{theirs * 1e3:>10.1f}{theirs / ours:>9.1f}x")


# Section 4's days: a name, the first day, how many days they spread over, and the
# form of their texts ("YYYYMMDD" in an object array, or in a <U8 array).
COUNT_SPANS = [
    ("61 years, objects", "2000-01-01", 61 * 365, object),
    ("one month, <U8", "2024-01-01", 31, "U8"),
    ("three months, <U8", "2024-01-01", 91, "U8"),
    ("one year, <U8", "2024-01-01", 366, "U8"),
    ("25 years, <U8", "2024-01-01", 25 * 365, "U8"),
]


def bench_count_arrays(count):
    rng = np.random.default_rng(20250104)
    calendar = np.busdaycalendar(holidays=np.array(sorted(get_holidays("BR", range(1998, 2063))),
                                                   dtype="datetime64[D]"))
    print(f"\n{count:,} text dates, a count k for each (-300 to 300) or one count, timed in turn, "
          f"median of {FORMULA_RUNS} runs (ms)")
    print(f"{'days':<20}{'(d, k)':>10}{'(d, 5)':>10}{'k / 5':>8}{'np.busday_offset':>18}")
    for name, first, spread, form in COUNT_SPANS:
        days = np.datetime64(first) + rng.integers(0, spread, count).astype("timedelta64[D]")
        texts = np.strings.replace(np.datetime_as_string(days, unit="D"), "-", "").astype(form)
        counts = rng.integers(-300, 301, count)

        def numpys(steps):
            # The library steps from a day that is no business day as from the business day
            # before it (forward) or after it (backward); a count of 0 keeps the day.
            ahead = np.busday_offset(days, steps, roll="backward", busdaycal=calendar)
            back = np.busday_offset(days, steps, roll="forward", busdaycal=calendar)
            return np.where(steps > 0, ahead, np.where(steps < 0, back, days))

        legs = [
            lambda: evaluate_expression('date_delta(d, k, "B", "BR")', {"d": texts, "k": counts}),
            lambda: evaluate_expression('date_delta(d, 5, "B", "BR")', {"d": texts}),
            lambda: np.busday_offset(days, counts, roll="forward", busdaycal=calendar),
        ]

        def as_days(result):
            return np.array([np.datetime64(day, "D") for day in result.tolist()])

        assert (as_days(legs[0]()) == numpys(counts)).all(), name
        assert (as_days(legs[1]()) == numpys(np.full(count, 5))).all(), name
        each, one, theirs = medians_in_turn(legs, FORMULA_RUNS)
        print(f"{name:<20}{each * 1e3:>10.1f}{one * 1e3:>10.1f}{each / one:>7.2f}x{theirs * 1e3:>18.1f}")


PART_LEGS = [
    ("get_hour(t)", "moments", lambda moment: moment.hour),
    ("get_minute(t)", "moments", lambda moment: moment.minute),
    ("get_second(t)", "moments", lambda moment: moment.second),
    ("get_month(d)", "days", lambda day: day.month),
    ("get_day(d)", "days", lambda day: day.day),
    ("get_quarter(d)", "days", lambda day: (day.month - 1) // 3 + 1),
    ("to_ordinal_days(d)", "days", lambda day: day.toordinal()),
]


def bench_text_array_parts(count):
    rng = random.Random(20250104)
    first = dt.datetime(2000, 1, 1)
    moments = [first + dt.timedelta(seconds=rng.randrange(60 * 366 * 86400)) for _ in range(count)]
    texts = {"moments": np.array([m.strftime("%Y%m%d %H:%M:%S") for m in moments]),
             "days": np.array([m.strftime("%Y%m%d") for m in moments])}
    read = {"moments": DateTime.strptime, "days": Date.strptime}
    print(f"\n{count:,} text dates in NumPy text arrays (<U17 moments, <U8 days) through the "
          f"evaluator, median of {FORMULA_RUNS} runs (ms)")
    print(f"{'formula':<40}{'engine':>10}{'Python':>10}{'speed-up':>10}")
    for formula, kind, part in PART_LEGS:
        column, reader = texts[kind], read[kind]

        def engine():
            return evaluate_expression(formula, {"d": column, "t": column})

        def reference():
            return np.array([part(reader(text)) for text in column.tolist()])

        assert same_arrays(engine(), reference()), formula
        ours = median_seconds(engine, FORMULA_RUNS)
        theirs = median_seconds(reference, FORMULA_RUNS)
        print(f"{formula:<40}{ours * 1e3:>10.1f}{theirs * 1e3:>10.1f}{theirs / ours:>9.1f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=2_000 if QUICK else 100_000)
    parser.add_argument("--no-date-share", type=float, default=NO_DATE_SHARE,
                        help="share of the formula legs' entries that are None or unreadable")
    arguments = parser.parse_args()
    count = arguments.count

    rng = random.Random(20240101)
    first, last = dt.date(2000, 1, 1).toordinal(), dt.date(2060, 12, 31).toordinal()
    plain = [dt.date.fromordinal(rng.randint(first, last)) for _ in range(count)]
    ours = [Date(d.year, d.month, d.day) for d in plain]
    holiday_set = reference_holidays(range(1999, 2062))
    one_day = dt.timedelta(days=1)

    def reference_is_business_day(d):
        return d.weekday() < 5 and d not in holiday_set

    def reference_delta(d, n=5):
        while n:
            d += one_day
            if d.weekday() < 5 and d not in holiday_set:
                n -= 1
        return d

    def library_is_business_day(d):
        return Date.is_business_day(d, calendar="BR")

    def library_delta(d):
        return d.delta(period=5, periodicity="B", calendar="BR")

    # Same answers before timing anything.
    for a, b in zip(plain[:2000], ours[:2000]):
        assert library_is_business_day(b) == reference_is_business_day(a)
        assert library_delta(b) == reference_delta(a)

    print(f"{count:,} dates, median time per call (ns), {PASSES} passes over chunks of {CHUNK}")
    print(f"{'operation':<34}{'library':>10}{'reference':>12}{'speed-up':>10}")
    for name, library, reference in [
        ('is_business_day(d, calendar="BR")', library_is_business_day, reference_is_business_day),
        ('delta(5, "B", calendar="BR")', library_delta, reference_delta),
    ]:
        ours_ns = median_per_call_ns(library, ours)
        reference_ns = median_per_call_ns(reference, plain)
        print(f"{name:<34}{ours_ns:>10.0f}{reference_ns:>12.0f}{reference_ns / ours_ns:>9.1f}x")
    bench_formulas(count, arguments.no_date_share)
    bench_offset_formulas(count, arguments.no_date_share)
    bench_count_arrays(count)
    bench_text_array_parts(count)


if __name__ == "__main__":
    main()
