"""Per-element and whole-array functions against what a user would write by hand.

Each row is a formula and a reference that computes the same values: the Python loop
over the host's own calls for a per-element function, the NumPy (or pandas) call with
the same semantics for a whole-array function.  Every row is checked equal to its
reference before it is timed; the figure is the median of REPEATS runs, and the ratio is
formula time over reference time next to the row's target (at most that ratio).  The rows
of group_by over long text labels, `in` and is_in over <U40 texts, unique, title and the
clock parts of date-time texts take as their target the ratio the build before the last
round's reliability work measured against the same reference, times 1.05: those rows had
grown slower than that, and are held to it.  So do the rows of `held_rows`, which had grown
slower in the round after (among them small arrays and single values, many calls a run,
where a call's fixed costs weigh), but the row of 10^5 integers spread wide against a few
members, held to three quarters of NumPy's isin's time, which compares with each member as
the formula does.

Run: PYTHONPATH=python python bench/reference_speed.py   (BENCH_QUICK=1: tiny sizes, one round)
"""

import math

import numpy as np

from support.compare import equal
from support.timing import QUICK, medians_in_turn

from tamblix.sdk.engines.expression.interpreter import evaluate_expression

REPEATS = 1 if QUICK else 5


def scaled(size):
    """A row's size, shrunk for the quick mode."""
    return max(10, size // 1000) if QUICK else size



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
    numbers = rng.integers(1, 21, size)
    for kind, values in [("int64", numbers), ("host int", np.array(numbers.tolist(), dtype=object))]:
        rows.append((
            f"nth_bizday(k, 6, 2023, \"BR\"), {size} {kind} positions",
            lambda values=values: evaluate_expression('nth_bizday(k, 6, 2023, "BR")', {"k": values}),
            lambda values=values: np.array(
                [read(f"{v} bizday", 2023, 6, calendar="BR") for v in values]),
            0.2,
        ))
    return rows


def clock_rows(rng):
    """Parts of 1,000 date-time texts ("YYYYMMDD HH:MM:SS", <U17), many calls a run,
    against NumPy reading the two digits of the part from the texts' code points."""
    from tamblix.core.datetime import Date

    calls = 1 if QUICK else 1_000
    first = Date(2000, 1, 1).toordinal()
    moments = np.array([
        f"{Date.fromordinal(int(day)).strftime()} {h:02d}:{m:02d}:{s:02d}"
        for day, h, m, s in zip(rng.integers(first, first + 30 * 365, 1_000),
                                rng.integers(0, 24, 1_000), rng.integers(0, 60, 1_000),
                                rng.integers(0, 60, 1_000))])
    codes = moments.view(np.uint32).reshape(-1, 17).astype(np.int64) - ord("0")
    return [
        (f"{name}(t), 10^3 <U17 texts, {calls} calls",
         timed_calls(lambda name=name: evaluate_expression(f"{name}(t)", {"t": moments}), calls),
         timed_calls(lambda at=at: codes[:, at] * 10 + codes[:, at + 1], calls), 6.3)
        for name, at in (("get_hour", 9), ("get_second", 15))
    ]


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
        *clock_rows(rng),
    ]


def close(a, b):
    """Same element types and shapes, values equal up to the rounding of a different
    summation order (pandas adds with compensation, NumPy pairwise)."""
    return a.dtype == b.dtype and a.shape == b.shape and np.allclose(a, b, rtol=1e-12, atol=1e-12)


def grouping_rows(rng, rows, groups, kind="text", aggs=("sum", "mean", "median"), calls=1,
                  field=None, length=None, target=1.0):
    """group_by over `rows` entries in `groups` labels of a kind (text, int64, float64 or bool)
    against pandas' groupby of the same arrays, groups in order of first appearance; each
    run makes `calls` calls; short texts in entries of the dtype `field` where one is given
    (wider than they need), or texts of `length` code points."""
    import pandas as pd

    codes = rng.integers(0, groups, rows)
    if kind == "text":
        names = [f"g{i}".ljust(length or 0, "-") for i in range(groups)]
        labels = np.array(names, dtype=field)[codes]
        kind += f" in {field}" if field else f" of {length}" if length else ""
    elif kind == "int64":
        labels = codes * 7 - 3 * groups  # negative and positive, not a range from 0
    elif kind == "float64":
        labels = codes / 4 - 1.0  # no NaN: pandas leaves NaN labels out
    else:
        labels = codes == 1
    values = rng.standard_normal(rows)
    variables = {"g": labels, "x": values}

    def formula(agg):
        return lambda: evaluate_expression(f'group_by(g, x, "{agg}")', variables)

    def reference(agg):
        return lambda: getattr(pd.Series(values).groupby(labels, sort=False), agg)().to_numpy()

    times = f", {calls} calls" if calls > 1 else ""
    return [
        (f'group_by(g, x, "{agg}"), {rows} rows, {groups} {kind} groups{times}',
         timed_calls(formula(agg), calls), timed_calls(reference(agg), calls), target, close)
        for agg in aggs
    ]


def first_appearances(values):
    """The distinct values in order of first appearance, by NumPy: np.unique's first
    indices, in order."""
    return values[np.sort(np.unique(values, return_index=True)[1])]


def distinct_rows(rng):
    """unique over bytes of a few values, and over long texts all distinct (the distinct
    values are then the private copy the call makes, cut to them)."""
    size = scaled(100_000)
    few = random_texts(rng, 10, 12).astype("S12")[rng.integers(0, 10, size)]
    long = random_texts(rng, size, 128)
    return [
        (f"unique(x), {size} S12 of 10 values", lambda: evaluate_expression("unique(x)", {"x": few}),
         lambda: first_appearances(few), 0.08),
        (f"unique(x), {size} distinct <U128", lambda: evaluate_expression("unique(x)", {"x": long}),
         lambda: first_appearances(long), 0.8),
    ]


def list_rows(rng):
    """Sorting, selection and grouping."""
    size = scaled(1_000_000)
    floats = rng.standard_normal(size)
    integers = rng.integers(-(10**6), 10**6, size)
    rows = [
        ("sort(x), float64", lambda: evaluate_expression("sort(x)", {"x": floats}),
         lambda: np.sort(floats), 1.5),
        ("sort(x), int64", lambda: evaluate_expression("sort(x)", {"x": integers}),
         lambda: np.sort(integers), 1.5),
        ("top(x, 10), float64", lambda: evaluate_expression("top(x, 10)", {"x": floats}),
         lambda: np.sort(np.partition(floats, size - 10)[size - 10:])[::-1], 3.0),
        ("bottom(x, 10), float64", lambda: evaluate_expression("bottom(x, 10)", {"x": floats}),
         lambda: np.sort(np.partition(floats, 9)[:10]), 3.0),
    ]
    for groups in (10, 1_000, 100_000):
        rows += grouping_rows(rng, size, min(groups, size))
        rows += grouping_rows(rng, size, min(groups, size), "int64")
        rows += grouping_rows(rng, size, min(groups, size), "float64")
    rows += grouping_rows(rng, size, 2, "bool")
    rows += distinct_rows(rng)
    rows += grouping_rows(rng, size, min(100_000, size), field="<U22")
    # Labels of more than a few words in a table past the cache (8,192 keys): each row's
    # label is hashed once, its slot fetched some rows ahead.
    for length in (32, 75):
        rows += grouping_rows(rng, scaled(100_000), scaled(10_000), aggs=("sum",), length=length,
                              target=0.3 if length == 32 else 0.32)
    # A thousand rows, where a call's fixed costs weigh: many calls a run.
    calls = 1 if QUICK else 1_000
    rows += grouping_rows(rng, 1_000, 10, "int64", ("sum",), calls)
    rows += grouping_rows(rng, 1_000, 100, "int64", ("mean",), calls)
    rows += grouping_rows(rng, 1_000, 10, "float64", ("sum",), calls)
    rows += grouping_rows(rng, 1_000, 1_000, "float64", ("sum",), calls)
    return rows


def membership_rows(rng):
    """`in` between two arrays of one type against np.isin, which gives the same answers
    here (NaN found nowhere, 0.0 equal to -0.0); integers against object texts and texts
    in one text against the host's loop; a literal of several kinds against np.isin of
    its numbers; small float arrays, many calls a run."""
    size = scaled(1_000_000)
    integers, members = rng.integers(0, 2 * size, size), rng.integers(0, 2 * size, size)
    wide, wide_members = rng.integers(-(2**62), 2**62, size), rng.integers(-(2**62), 2**62, size)
    wide_members[::2] = wide[::2]
    floats, float_members = integers / 4, members / 4
    floats[::100], float_members[::50] = np.nan, -0.0
    words = np.array(["alpha", "zeta 12", "theta-9", "beta", "gamma delta"])
    texts = words[rng.integers(0, len(words), size)]
    literal = '["alpha", "zeta 12", "theta-9"]'
    literal_members = np.array(["alpha", "zeta 12", "theta-9"])
    long_size = scaled(100_000)
    long_words = random_texts(rng, 2 * long_size, 40)
    long_texts, long_members = long_words[:long_size], long_words[long_size // 2:][:long_size]

    labels = np.array([f"w{k}" for k in range(1000)] + [str(k) for k in range(1000)], dtype=object)
    object_texts = labels[rng.integers(0, len(labels), size)]
    text_set = set(object_texts.tolist())
    mixed = '[7, "7", None]'
    phrases = np.array(["alpha", "beta", "gam", "a b", "", "zeta", "ph"])
    short_texts = phrases[rng.integers(0, len(phrases), size)]
    calls = 1 if QUICK else 10_000

    def row(label, formula, variables, reference, target=1.5):
        return (label, lambda: evaluate_expression(formula, variables), reference, target)

    def small_floats(operator, count, member_count):
        x, y = rng.integers(0, 20, count) / 2, rng.integers(0, 20, member_count) / 2
        formula = "is_in(x, y)" if operator == "is_in" else f"x {operator} y"
        return (f"{formula}, {count} float64 in {member_count}, {calls} calls",
                timed_calls(lambda: evaluate_expression(formula, {"x": x, "y": y}), calls),
                timed_calls(lambda: np.isin(x, y, invert=operator == "not in"), calls), 1.0)

    return [
        row(f"x in y, {size} int64 in {size} int64", "x in y", {"x": integers, "y": members},
            lambda: np.isin(integers, members)),
        row(f"x not in y, {size} wide int64", "x not in y", {"x": wide, "y": wide_members},
            lambda: np.isin(wide, wide_members, invert=True)),
        row(f"x in y, {size} float64 in {size} float64", "x in y",
            {"x": floats, "y": float_members}, lambda: np.isin(floats, float_members)),
        row(f"x in {literal}, {size} <U", f"x in {literal}", {"x": texts},
            lambda: np.isin(texts, literal_members)),
        row(f"x in y, {size} <U in {len(words) - 1} <U", "x in y",
            {"x": texts, "y": words[1:]}, lambda: np.isin(texts, words[1:])),
        row(f"x in y, {size} int64 in {size} object texts, against the host's set", "x in y",
            {"x": integers, "y": object_texts},
            lambda: np.array([v in text_set for v in integers.tolist()]), 0.2),
        row(f"x in {mixed}, {size} int64", f"x in {mixed}", {"x": integers},
            lambda: np.isin(integers, [7]), 2.0),
        row(f"x in {mixed}, {size} float64", f"x in {mixed}", {"x": floats},
            lambda: np.isin(floats, [7]), 2.0),
        row(f'x in "alpha beta", {size} <U, against the host\'s loop', 'x in "alpha beta"',
            {"x": short_texts}, lambda: np.array([v in "alpha beta" for v in short_texts.tolist()]),
            0.5),
        small_floats("in", 1_000, 10),
        *(small_floats(operator, count, members) for operator in ["in", "not in", "is_in"]
          for count, members in [(10, 10), (100, 100)]),
        # Members past the cache, of more than a few words: each text is hashed once.
        row(f"x in y, {long_size} <U40 in {long_size} <U40", "x in y",
            {"x": long_texts, "y": long_members}, lambda: np.isin(long_texts, long_members), 0.09),
        row(f"is_in(x, y), {long_size} <U40 in {long_size} <U40", "is_in(x, y)",
            {"x": long_texts, "y": long_members}, lambda: np.isin(long_texts, long_members), 0.08),
    ]


def random_texts(rng, size, length):
    """`size` random texts of `length` lower-case letters, as a <U array."""
    codes = rng.integers(ord("a"), ord("z") + 1, (size, length)).astype(np.uint32)
    return codes.view(f"<U{length}").ravel()


def texts_of(rng, size):
    """`size` random texts of 1 to 12 lower-case letters and blanks."""
    letters = np.array(list("abcdefghij klmnop"))
    lengths = rng.integers(1, 13, size)
    return ["".join(rng.choice(letters, n)) for n in lengths]


def each_upper(values):
    """The loop of the host's str.upper, none kept."""
    return [None if v is None else v.upper() for v in values]


def each_length(values):
    """The loop of the host's len, none kept."""
    return [None if v is None else len(v) for v in values]


def as_objects(values):
    """An object array holding `values` as they are."""
    out = np.empty(len(values), dtype=object)
    out[:] = values
    return out


def same_as_array(a, b):
    """`a` equals the array NumPy builds from the list `b`."""
    return equal(a, np.array(b))


def same_as_objects(a, b):
    """`a` is an object array equal to the list `b`."""
    return equal(a, as_objects(b))


def timed_calls(call, count):
    """`count` calls of `call()`: a row for functions that take nanoseconds."""

    def run():
        for _ in range(count):
            result = call()
        return result

    return run


def text_rows(rng):
    """Text functions, apply by name, casts and the small list readers."""
    size = scaled(100_000)
    big = scaled(1_000_000)
    texts = texts_of(rng, size)
    text_array = np.array(texts)
    with_none = as_objects(texts[:-1] + [None])
    floats = rng.normal(0, 1e3, size)
    positive = rng.random(size) * 1e3
    clean = rng.random(big)
    noisy = rng.random(size)  # a tenth of its entries NaN, at random places
    noisy[rng.random(size) < 0.1] = np.nan
    swapped = clean.astype(">f8")
    loop = scaled(10_000_000) // 100
    short = np.arange(10.0)
    thousand = np.array(texts_of(rng, 1_000))
    calls = 1 if QUICK else 1_000
    ns = {"s": text_array, "o": with_none, "x": floats, "c": clean, "a": short, "p": positive,
          "n": noisy, "b": swapped, "t": thousand}
    word, sword = {"w": "hello world"}, {"w": np.str_("hello world")}
    from tamblix.sdk.engines.expression.functions import list as family

    def run(formula, variables=ns):
        return lambda: evaluate_expression(formula, variables)

    return [
        ('apply(s, "upper"), 10^5 texts', run('apply(s, "upper")'),
         lambda: [v.upper() for v in texts], 1 / 3, same_as_array),
        ('apply(p, "sqrt"), 10^5 floats', run('apply(p, "sqrt")'),
         lambda: [math.sqrt(v) for v in positive], 1 / 3, same_as_array),
        ('apply(s, "replace", "a", "bb"), 10^5 texts', run('apply(s, "replace", "a", "bb")'),
         lambda: [v.replace("a", "bb") for v in texts], 1.0, same_as_array),
        ('apply(s, "zfill", 25), 10^5 texts', run('apply(s, "zfill", 25)'),
         lambda: [v.zfill(25) for v in texts], 1.0, same_as_array),
        ('apply(s, "center", 15, "*"), 10^5 texts', run('apply(s, "center", 15, "*")'),
         lambda: [v.center(15, "*") for v in texts], 1.0, same_as_array),
        ("upper(o), one none among 10^5 texts", run("upper(o)"),
         lambda: each_upper(with_none), 0.2, same_as_objects),
        ("str_len(o), one none among 10^5 texts", run("str_len(o)"),
         lambda: each_length(with_none), 0.2, same_as_objects),
        ("upper(np.str_) against upper(str)", run("upper(w)", sword), run("upper(w)", word), 1.5),
        (f"title(t), 10^3 texts, {calls} calls", timed_calls(run("title(t)"), calls),
         timed_calls(lambda: np.strings.title(thousand), calls), 0.06),
        ("cast_string(x), 10^5 floats", run("cast_string(x)"),
         lambda: [str(v) for v in floats.tolist()], 0.2, same_as_array),
        ("cast_float(c), 10^6 finite", run("cast_float(c)"),
         lambda: np.where(np.isfinite(clean), clean, np.nan), 1.2),
        ("drop_nan(c), 10^6 finite", run("drop_nan(c)"),
         lambda: clean[np.isfinite(clean)], 1.2),
        ("drop_nan(n), 10^5 with a tenth NaN", run("drop_nan(n)"),
         lambda: noisy[np.isfinite(noisy)], 1.2),
        ("cast_float(n, 0), 10^5 with a tenth NaN", run("cast_float(n, 0)"),
         lambda: np.where(np.isfinite(noisy), noisy, 0.0), 1.2),
        ("round(b, 2), 10^6 in the other byte order", run("round(b, 2)"),
         lambda: np.round(swapped, 2), 1.2),
        ("clip(c, 0.2, 0.8), 10^6", run("clip(c, 0.2, 0.8)"),
         lambda: np.clip(clean, 0.2, 0.8), 1.2),
        ("floor(c, 2), 10^6", run("floor(c, 2)"), lambda: np.floor(clean * 100) / 100, 1.2),
        ("ceil(c, 2), 10^6", run("ceil(c, 2)"), lambda: np.ceil(clean * 100) / 100, 1.2),
        ("fix(c, 2), 10^6", run("fix(c, 2)"), lambda: np.trunc(clean * 100) / 100, 1.2),
        ("is_empty(c), 10^6", run("is_empty(c)"), lambda: ~np.isfinite(clean), 1.2),
        ("func_first(a) against func_at(a, 0), 10^5 calls",
         timed_calls(lambda: family.func_first(short), loop),
         timed_calls(lambda: family.func_at(short, 0), loop), 1.2),
        ("func_last(a) against func_at(a, -1), 10^5 calls",
         timed_calls(lambda: family.func_last(short), loop),
         timed_calls(lambda: family.func_at(short, -1), loop), 1.2),
        ("func_count(a) against func_len(a), 10^5 calls",
         timed_calls(lambda: family.func_count(short), loop),
         timed_calls(lambda: family.func_len(short), loop), 1.2),
        ("resize([1.0], 10^7)", run(f"resize([1.0], {scaled(10_000_000)})"),
         lambda: np.tile(np.array([1.0]), scaled(10_000_000)), 1.2),
    ]


def remembered(read, positions, text):
    """The reader's answer for each distinct position, made once, for every position."""
    answers = {p: read(text.format(p)) for p in set(positions.tolist())}
    return np.array([answers[p] for p in positions.tolist()], dtype=object)


def held_rows(rng):
    """Rows that had grown slower than the build before the last round, each held to that
    build's ratio to its reference, times 1.05 (see the module's note)."""
    from tamblix.core.datetime import Date

    calls = 1 if QUICK else 1_000
    size = scaled(10_000)
    read = Date.get_date_from_expression
    ordinals = np.array(["first", "second", "third"])[rng.integers(0, 3, size)]
    numbers = rng.integers(1, 4, size)
    members = rng.integers(-(10**12), 10**12, 10)
    wide = {n: np.where(rng.random(n) < 0.3, rng.choice(members, n),
                        rng.integers(-(10**12), 10**12, n)) for n in (1_000, scaled(100_000))}
    texts = np.array([("Item %d" if k % 2 else "Other %d") % k for k in range(1_000)])
    floats = rng.standard_normal(1_000)
    ten = rng.integers(0, 10, 1_000)
    words = np.array(["alpha", "beta", "gamma", "delta", "eps", "zeta", "eta", "theta"])
    few_texts = {n: (words[rng.integers(0, 8, n)], words[rng.integers(0, 8, n)]) for n in (10, 100)}
    day, later = "20240115", "20240315"

    def run(formula, variables):
        return lambda: evaluate_expression(formula, variables)

    return [
        (f"bizday_after_specific_day, {size} <U positions",
         run('bizday_after_specific_day(p, "20241119", "BR")', {"p": ordinals}),
         lambda: remembered(lambda t: read(t, 2024, 11, calendar="BR"), ordinals,
                            "{} bizday after 19th day"), 0.16),
        (f"bizday_before_specific_weekday, {size} int64 positions",
         run('bizday_before_specific_weekday(k, "Wed", "20241119", "BR")', {"k": numbers}),
         lambda: remembered(lambda t: read(t, 2024, 11, calendar="BR"), numbers,
                            "{} Wed bizday before 19th day"), 0.095),
        *((f"x in y, {n} int64 spread wide in 10 int64, {count} calls",
           timed_calls(run("x in y", {"x": wide[n], "y": members}), count),
           timed_calls(lambda n=n: np.isin(wide[n], members), count),
           0.16 if n == 1_000 else 0.75)
          for n, count in ((n, max(1, calls * 1_000 // n)) for n in wide)),
        (f'startswith(s, "Item"), 10^3 <U, {calls} calls',
         timed_calls(run('startswith(s, "Item")', {"s": texts}), calls),
         timed_calls(lambda: np.strings.startswith(texts, "Item"), calls), 0.39),
        (f"diff(f), 10^3 float64, {calls} calls",
         timed_calls(run("diff(f)", {"f": floats}), calls),
         timed_calls(lambda: np.diff(floats), calls), 0.25),
        (f"unique(i), 10^3 int64 of 10 values, {calls} calls",
         timed_calls(run("unique(i)", {"i": ten}), calls),
         timed_calls(lambda: first_appearances(ten), calls), 0.135),
        *grouping_rows(rng, 1_000, 10, aggs=("sum",), calls=calls, field="<U6", target=0.04),
        *((f"x in y, {n} <U in {n} <U, {calls} calls",
           timed_calls(run("x in y", {"x": x, "y": y}), calls),
           timed_calls(lambda x=x, y=y: np.isin(x, y), calls), 0.041 if n == 10 else 0.076)
          for n, (x, y) in few_texts.items()),
        (f'dates_diff(d, e, "B", "ANBIMA") of one text each, {calls} calls',
         timed_calls(run('dates_diff(d, e, "B", "ANBIMA")', {"d": day, "e": later}), calls),
         timed_calls(lambda: Date.diff(Date.strptime(day), Date.strptime(later), "B", "ANBIMA"),
                     calls), 1.86),
        (f'date_delta(d, 5, "B", "BR") of one text, {calls} calls',
         timed_calls(run('date_delta(d, 5, "B", "BR")', {"d": day}), calls),
         timed_calls(lambda: Date.strptime(day).delta(5, "B", "BR"), calls), 2.19),
    ]


def main():
    rng = np.random.default_rng(0)
    rows = (date_rows(rng) + list_rows(rng) + membership_rows(rng) + text_rows(rng)
            + held_rows(rng))
    print(f"median of {REPEATS} runs; ratio = formula / reference, target = at most")
    print(f"{'row':58s} {'formula us':>11s} {'by hand us':>11s} {'ratio':>6s} {'target':>6s}")
    for label, formula, reference, target, *compare in rows:
        same = compare[0] if compare else equal
        assert same(formula(), reference()), label
        formula_time, reference_time = medians_in_turn([formula, reference], REPEATS)
        print(
            f"{label:58s} {formula_time * 1e6:11.1f} {reference_time * 1e6:11.1f}"
            f" {formula_time / reference_time:6.2f} {target:6.3f}"
        )


if __name__ == "__main__":
    main()
