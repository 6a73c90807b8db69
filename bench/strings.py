"""String functions over 100,000 texts (12 characters on average, one in ten
with a character beyond ASCII), three ways, side by side in one process:

1. the formula through `evaluate_expression` (no boundary conversion), e.g.
   `upper(v)` with `v` a NumPy text array;
2. NumPy's own `np.strings` function by hand on the same array;
3. a Python list comprehension of the host's str method, made into an array
   (`np.array([t.upper() for t in v.tolist()])`).

The same for `upper` over an object array of 1,000,000 such texts (the host's
strs, read in place), and over one of 1,000,000 short texts (one to five
characters), where the per-text work around the case map weighs most.

Every leg is asserted to give the formula's texts before it is timed.
Targets for the formula: at most 1.2x NumPy's time, and at least 5x faster
than the list comprehension.

Run: PYTHONPATH=python python bench/strings.py
     (BENCH_QUICK=1: 1,000 texts, one run each, the same checks.)
"""


import numpy as np

from support.timing import QUICK, median_seconds

from tamblix.sdk.engines.expression.interpreter import evaluate_expression

SIZE = 1_000 if QUICK else 100_000
OBJECT_SIZE = 1_000 if QUICK else 1_000_000
REPEATS = 1 if QUICK else 9
NUMPY_TARGET, COMPREHENSION_TARGET = 1.2, 5.0

ASCII = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -"
# Characters whose case maps keep one character, so NumPy's fixed widths agree.
BEYOND_ASCII = "éñüçøΣжλ中"
SHORT_TEXTS = ["abc", "de", "fghij", "k"]

# formula, NumPy by hand, list comprehension
LEGS = {
    "upper": ("upper(v)", lambda v: np.strings.upper(v), lambda t: t.upper()),
    "is_digit": ("is_digit(v)", lambda v: np.strings.isdigit(v), lambda t: t.isdigit()),
    "zfill": ("zfill(v, 15)", lambda v: np.strings.zfill(v, 15), lambda t: t.zfill(15)),
    "strip": ("strip(v)", lambda v: np.strings.strip(v), lambda t: t.strip()),
    "str_len": ("str_len(v)", lambda v: np.strings.str_len(v), len),
    "replace": (
        'replace(v, "a", "xy")',
        lambda v: np.strings.replace(v, "a", "xy"),
        lambda t: t.replace("a", "xy"),
    ),
}


def sample_texts(size):
    rng = np.random.default_rng(0)
    texts = []
    for _ in range(size):
        n = int(rng.integers(4, 21))
        chars = list(rng.choice(list(ASCII), n))
        if rng.random() < 0.1:
            chars[int(rng.integers(n))] = str(rng.choice(list(BEYOND_ASCII)))
        if rng.random() < 0.2:
            chars = [" "] + chars + [" "]
        if rng.random() < 0.2:
            chars = list(str(rng.integers(10**6)))
        texts.append("".join(chars))
    return np.array(texts)



def main():
    values = sample_texts(SIZE)
    variables = {"v": values}
    average = np.strings.str_len(values).mean()
    print(f"{SIZE} texts of {average:.1f} characters on average, median of {REPEATS} runs")
    print(f"{'function':10s} {'formula':>10s} {'NumPy':>10s} {'list comp.':>10s}  ratios")
    objects = {"v": np.resize(values, OBJECT_SIZE).astype(object)}
    rows = [(name, formula, by_numpy, method, variables) for name, (formula, by_numpy, method)
            in LEGS.items()]
    short_objects = {"v": np.resize(np.array(SHORT_TEXTS, dtype=object), OBJECT_SIZE)}
    for name, over in (("upper obj.", objects), ("upper short", short_objects)):
        rows.append((name, "upper(v)", lambda v: np.strings.upper(v.astype(str)),
                     lambda t: t.upper(), over))
    for name, formula, by_numpy, method, variables in rows:
        given = variables["v"]
        legs = {
            "formula": lambda: evaluate_expression(formula, variables),
            "numpy": lambda: by_numpy(given),
            "comprehension": lambda: np.array([method(t) for t in given.tolist()]),
        }
        reference = legs["formula"]()
        for leg, run in legs.items():
            assert np.array_equal(run(), reference), (name, leg)
        seconds = {leg: median_seconds(run, REPEATS) for leg, run in legs.items()}
        to_numpy = seconds["formula"] / seconds["numpy"]
        faster = seconds["comprehension"] / seconds["formula"]
        print(
            f"{name:10s} {seconds['formula'] * 1e3:8.2f}ms {seconds['numpy'] * 1e3:8.2f}ms "
            f"{seconds['comprehension'] * 1e3:8.2f}ms  {to_numpy:4.2f}x NumPy's time "
            f"(target <= {NUMPY_TARGET}), {faster:5.1f}x faster than the comprehension "
            f"(target >= {COMPREHENSION_TARGET})"
        )


if __name__ == "__main__":
    main()
