"""Per-element and whole-array functions against what a user would write by hand.

Each row is a formula and a reference that computes the same values: the Python loop
over the host's own calls for a per-element function, the NumPy (or pandas) call with
the same semantics for a whole-array function.  Every row is checked equal to its
reference before it is timed; the figure is the median of REPEATS runs, and the ratio is
formula time over reference time next to the row's target (at most that ratio).

Run: PYTHONPATH=python python bench/reference_speed.py   (BENCH_QUICK=1: tiny sizes, one round)
"""

import numpy as np

from support.timing import QUICK, median_seconds

from tamblix.sdk.engines.expression.interpreter import evaluate_expression

REPEATS = 1 if QUICK else 5


def scaled(size):
    """A row's size, shrunk for the quick mode."""
    return max(10, size // 1000) if QUICK else size


def equal(a, b):
    """Same values, element types and shapes, NaN equal to NaN."""
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        a, b = np.asarray(a), np.asarray(b)
        if a.dtype != b.dtype or a.shape != b.shape:
            return False
        if a.dtype.kind == "f":
            return np.array_equal(a, b, equal_nan=True)
        return all(x == y or (x != x and y != y) for x, y in zip(a.tolist(), b.tolist()))
    return type(a) is type(b) and (a == b or (a != a and b != b))


# A row: (label, run the formula, run the reference, target ratio, compare results).
# The compare function defaults to `equal`.


def date_texts(rng, size):
    """`size` day texts ("YYYYMMDD") between 2000 and 2030, in an object array."""
    from tamblix.core.datetime import Date

    first = Date(2000, 1, 1).toordinal()
    days = rng.integers(first, first + 30 * 365, size)
    return np.array([Date.fromordinal(int(day)).strftime() for day in days], dtype=object)


def expression_rows(rng, size):
    """The business-day expressions over an array of ordinal texts, against the reader's loop."""
    from tamblix.core.datetime import Date

    read = Date.get_date_from_expression
    positions = rng.choice(np.array(["first", "second", "third"], dtype=object), size)
    ordinals = rng.choice(np.array(["1st", "2nd", "3rd", "5th", "10th", "15th"], dtype=object), size)
    rows = []
    for name, values, rest, text in [
        ("nth_bizday", ordinals, '11, 2024, "BR"', "{} bizday"),
        ("nth_normal_day", ordinals, '11, 2024, "BR"', "{} day"),
        ("bizday_after_specific_day", positions, '"20241119", "BR"', "{} bizday after 19th day"),
        ("bizday_before_specific_day", positions, '"20241119", "BR"', "{} bizday before 19th day"),
        ("bizday_after_specific_weekday", positions, '"Wed", "20241119", "BR"',
         "{} Wed bizday after 19th day"),
        ("bizday_before_specific_weekday", positions, '"Wed", "20241119", "BR"',
         "{} Wed bizday before 19th day"),
    ]:
        formula = f"{name}(x, {rest})"
        rows.append((
            f"{name}, {size} texts",
            lambda formula=formula, values=values: evaluate_expression(formula, {"x": values}),
            lambda values=values, text=text: np.array(
                [read(text.format(v), 2024, 11, calendar="BR") for v in values]),
            0.2,
        ))
    return rows


def date_rows(rng):
    """Date conversions, offsets and date results leaving the boundary."""
    from expression import Expression
    from tamblix.core.datetime import Date, DateTime

    size = scaled(100_000)
    texts = date_texts(rng, size)
    delta = 'date_delta(d, 5, "B", "BR")'
    engine = Expression()
    days = np.array([Date.strptime(t).toordinal() for t in texts], dtype=np.int64)
    seconds = (days - Date(1970, 1, 1).toordinal()) * 86400 + rng.integers(0, 86400, size)
    iso = np.array([Date.strptime(t).isoformat() for t in texts], dtype=object)
    return [
        (f"solve {delta} / evaluation, {size}",
         lambda: engine.solve(delta, {"d": texts}),
         lambda: evaluate_expression(delta, {"d": texts}),
         1.5,
         lambda solved, evaluated: solved == [d.strftime() for d in evaluated]),
        (f"solve {delta}, {size} texts",
         lambda: engine.solve(delta, {"d": texts}),
         lambda: [Date.strptime(t).delta(5, "B", "BR").strftime() for t in texts],
         0.2),
        (f"from_ordinal_days, {size} int64",
         lambda: evaluate_expression("from_ordinal_days(o)", {"o": days}),
         lambda: np.array([Date.fromordinal(o).strftime() for o in days.tolist()]),
         0.2),
        (f"from_timestamp, {size} int64",
         lambda: evaluate_expression("from_timestamp(t)", {"t": seconds}),
         lambda: np.array([Date.ensure(DateTime.fromtimestamp(s)) for s in seconds.tolist()]),
         0.2),
        (f"from_iso_format, {size} texts",
         lambda: evaluate_expression("from_iso_format(s)", {"s": iso}),
         lambda: np.array([Date.ensure(DateTime.fromisoformat(s)) for s in iso]),
         0.2),
        *expression_rows(rng, size),
    ]


def list_rows(rng):
    """Sorting, selection and grouping."""
    return []


def text_rows(rng):
    """Text functions, apply by name, casts and the small list readers."""
    return []


def main():
    rng = np.random.default_rng(0)
    rows = date_rows(rng) + list_rows(rng) + text_rows(rng)
    print(f"median of {REPEATS} runs; ratio = formula / reference, target = at most")
    print(f"{'row':58s} {'formula us':>11s} {'by hand us':>11s} {'ratio':>6s} {'target':>6s}")
    for label, formula, reference, target, *compare in rows:
        same = compare[0] if compare else equal
        assert same(formula(), reference()), label
        formula_time = median_seconds(formula, REPEATS)
        reference_time = median_seconds(reference, REPEATS)
        print(
            f"{label:58s} {formula_time * 1e6:11.1f} {reference_time * 1e6:11.1f}"
            f" {formula_time / reference_time:6.2f} {target:6.2f}"
        )


if __name__ == "__main__":
    main()
