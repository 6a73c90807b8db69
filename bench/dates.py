"""Business-day speed of the date library beside a plain-Python reference.

Run: PYTHONPATH=python python bench/dates.py [--count N]   (BENCH_QUICK=1: 200 dates, one pass)

Times `Date.is_business_day(d, calendar="BR")` and
`d.delta(period=5, periodicity="B", calendar="BR")` over N dates (100,000 by default)
and prints the median time per call, measured over chunks of 1,000 calls, beside a
plain-Python reference: a set of holiday dates from the `holidays` package with a
weekday test, and a day-stepping loop.
"""

import argparse
import datetime as dt
import os
import random
import statistics
import time

import holidays

from tamblix.core.datetime import Date

QUICK = os.environ.get("BENCH_QUICK") == "1"
CHUNK = 100 if QUICK else 1000
PASSES = 1 if QUICK else 3


def reference_holiday_set(years):
    market = holidays.financial_holidays("BVMF", years=years)
    extra = {d for d, name in market.items() if name in ("Carnival", "Corpus Christi")}
    return set(holidays.Brazil(years=years)) | extra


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=200 if QUICK else 100_000)
    count = parser.parse_args().count

    rng = random.Random(20240101)
    first, last = dt.date(2000, 1, 1).toordinal(), dt.date(2060, 12, 31).toordinal()
    plain = [dt.date.fromordinal(rng.randint(first, last)) for _ in range(count)]
    ours = [Date(d.year, d.month, d.day) for d in plain]
    holiday_set = reference_holiday_set(range(1999, 2062))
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


if __name__ == "__main__":
    main()
