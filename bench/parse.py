"""Parsing speed: lark's LALR parser on the formula grammar against the native
parser, over 1,000 distinct realistic formulas from a fixed-seed generator.

Each formula is parsed anew (no cache) by each contender, side by side in one
process; the time of a formula is the best of a few repetitions, and the
figures printed are medians over the corpus, then over the formulas of 90 to
110 characters among them.  With --repeat 1 every parse follows lark's parse
of the same formula, which leaves the caches and the branch predictor cold.
Then the same formulas of about 100 characters parsed in rounds: each
contender parses all of them in turn, each once, which is what parsing
formulas the cache does not hold costs.

Last, the native parser's cost per character of long formulas (corpus formulas
joined by " + "), which should not grow with the length: in rounds over
distinct texts of each length, each parsed once per round, as formulas not
seen before are; and one text parsed again and again, where the processor
learns the branches of a short text by heart.

Usage: PYTHONPATH=python python bench/parse.py [--formulas N] [--repeat R]
(BENCH_QUICK=1: 50 formulas, one repetition, long formulas up to 4,000 characters)
"""

import argparse
import itertools
import random
import statistics
import time

from lark import Lark

from support.timing import QUICK

from tamblix._native import parser as native
from tamblix.sdk.engines.expression.grammar import EXPRESSION_GRAMMAR

FUNCTIONS = ["sum", "mean", "max", "min", "round", "abs", "cast_float", "len", "first", "last",
             "concat", "upper", "substring", "get_year", "add_days", "is_in", "where_np",
             "percentile", "cumsum", "date_diff", "str_contains", "coalesce"]
VARIABLES = ["X", "Y", "Z", "price", "quantity", "rate", "start_date", "end_date", "name",
             "country", "amount_eur", "fx_rate", "weights", "returns", "status", "code"]
QUOTED = ["'net amount'", "`gross value`", "'Q1 sales'", "`fx.rate`"]
STRINGS = ['"EUR"', '"USD"', '"%Y-%m-%d"', '"ok"', '"n/a"', '"A\\"B"', '"é"']
ARITHMETIC = [" + ", " - ", " * ", " / ", " // ", " % "]
COMPARISONS = [" == ", " != ", " < ", " <= ", " > ", " >= ", " in ", " not in "]


def formula(rng, depth=0):
    """A random formula shaped like the ones users write."""
    roll = rng.random()
    if depth >= 3 or roll < 0.3:
        return operand(rng)
    if roll < 0.55:
        return formula(rng, depth + 1) + rng.choice(ARITHMETIC) + formula(rng, depth + 1)
    if roll < 0.75:
        args = [formula(rng, depth + 1) for _ in range(rng.randint(0, 3))]
        return rng.choice(FUNCTIONS) + "(" + ", ".join(args) + ")"
    if roll < 0.85:
        return formula(rng, depth + 1) + rng.choice(COMPARISONS) + formula(rng, depth + 1)
    if roll < 0.92:
        return (formula(rng, depth + 1) + " if " + condition(rng, depth + 1) + " else "
                + formula(rng, depth + 1))
    if roll < 0.96:
        return "(" + formula(rng, depth + 1) + ")"
    return "[" + ", ".join(operand(rng) for _ in range(rng.randint(1, 5))) + "]"


def condition(rng, depth):
    left = formula(rng, depth + 1) + rng.choice(COMPARISONS) + formula(rng, depth + 1)
    if rng.random() < 0.3:
        return left + rng.choice([" and ", " or "]) + "not " + operand(rng)
    return left


def operand(rng):
    roll = rng.random()
    if roll < 0.45:
        return rng.choice(VARIABLES)
    if roll < 0.7:
        return rng.choice(["0", "1", "2", "100", "0.5", "1.05", "1e-4", "365", "12.5"])
    if roll < 0.8:
        return rng.choice(QUOTED)
    if roll < 0.9:
        return rng.choice(STRINGS)
    if roll < 0.95:
        return "-" + rng.choice(VARIABLES)
    return rng.choice(["True", "False", "None"])


def corpus(count, seed=20240607):
    rng = random.Random(seed)
    formulas = {}
    while len(formulas) < count:
        text = formula(rng)
        formulas.setdefault(text, None)
    return list(formulas)


def best_time(parse, text, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter_ns()
        parse(text)
        best = min(best, time.perf_counter_ns() - start)
    return best


def main():
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("--formulas", type=int, default=50 if QUICK else 1000)
    options.add_argument("--repeat", type=int, default=1 if QUICK else 3)
    args = options.parse_args()

    lark = Lark(EXPRESSION_GRAMMAR, parser="lalr")
    formulas = corpus(args.formulas)
    for text in formulas:  # the corpus parses, and both parsers agree on it
        assert native.parse(text) == lark.parse(text), text
    contenders = {
        "lark": lark.parse,
        "native tree": native.parse_native,
        "native + lark tree": native.parse,
    }
    times = {name: [] for name in contenders}
    for text in formulas:
        for name, parse in contenders.items():
            times[name].append(best_time(parse, text, args.repeat))

    # What timing a call costs by itself: a C function that does next to nothing.
    overhead = statistics.median(best_time(len, text, args.repeat) for text in formulas)
    lengths = [len(text) for text in formulas]
    print(f"{len(formulas)} formulas, median length {statistics.median(lengths):.0f} characters "
          f"(longest {max(lengths)}), best of {args.repeat} per formula")
    print(f"  timing one call costs {overhead / 1000:.2f} us by itself (a call of len)")
    report(contenders, times, overhead)
    near_100 = [i for i, length in enumerate(lengths) if 90 <= length <= 110]
    if near_100:
        print(f"{len(near_100)} formulas of 90 to 110 characters")
        report(contenders, {name: [values[i] for i in near_100] for name, values in times.items()},
               overhead)
        in_rounds(contenders, [formulas[i] for i in near_100], 5)
    per_character(formulas, [1000, 4000] if QUICK else [1000, 4000, 10000, 40000, 160000])


def report(contenders, times, overhead):
    medians = {name: statistics.median(values) for name, values in times.items()}
    net = {name: median - overhead for name, median in medians.items()}
    print(f"  {'':<20} {'median':>10} {'lark / this':>12}   {'net of timing':>14} {'lark / this':>12}")
    for name in contenders:
        print(f"  {name:<20} {medians[name] / 1000:7.2f} us {medians['lark'] / medians[name]:11.1f}x"
              f"   {net[name] / 1000:11.2f} us {net['lark'] / net[name]:11.1f}x")


def long_formula(formulas, length):
    """Formulas of the corpus joined by " + " until the text is `length` long."""
    parts, size = [], 0
    for text in itertools.cycle(formulas):
        if size >= length:
            break
        parts.append(f"({text})")
        size += len(text) + 5
    return " + ".join(parts)


def round_time(parse, texts):
    """Nanoseconds to parse every text once, in turn."""
    start = time.perf_counter_ns()
    for text in texts:
        parse(text)
    return time.perf_counter_ns() - start


def in_rounds(contenders, texts, rounds):
    best = {name: min(round_time(parse, texts) for _ in range(rounds)) / len(texts)
            for name, parse in contenders.items()}
    print(f"  the same, in rounds: each contender parses them all in turn, best of {rounds} rounds")
    for name in contenders:
        print(f"  {name:<20} {best[name] / 1000:7.2f} us {best['lark'] / best[name]:11.1f}x")


def per_character(formulas, lengths):
    print("native tree, long formulas: cost per character")
    print(f"  {'':>18} {'distinct texts':>15} {'one text again':>15}")
    for length in lengths:
        # Distinct texts of about `length` characters: the corpus in other orders.
        texts = []
        for seed in range(max(4, (40_000 if QUICK else 800_000) // length)):
            shuffled = formulas[:]
            random.Random(seed).shuffle(shuffled)
            texts.append(long_formula(shuffled, length))
        characters = sum(map(len, texts))
        distinct = min(round_time(native.parse_native, texts) for _ in range(3)) / characters
        text = texts[0]
        assert native.parse_native(text) == native.parse_native(text)
        again = best_time(native.parse_native, text, 3 if QUICK else max(5, 400_000 // length))
        print(f"  {length:8} characters {distinct:9.1f} ns {again / len(text):12.1f} ns")


if __name__ == "__main__":
    main()
