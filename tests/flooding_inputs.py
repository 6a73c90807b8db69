"""Inputs chosen to collide in hash tables whose hash has no key: each lands in the first
slot of every table up to a size, so that a table without a key walks the same run of
slots again for every entry; and items that share a hash in a keyed hash whatever its key
(chain_variants).  `assert_holds_pace(case)` times a formula over the chosen inputs
against the same formula over random inputs of the same size, in a child interpreter (a
flooded table could run for hours)."""

import numpy as np

from child_process import output_of
from tamblix.sdk.engines.helpers.algorithms import np_unique

WORD = (1 << 64) - 1


def _undo_xorshift(x, shift):
    """The word whose `w ^ (w >> shift)` is x."""
    result, step = x, x >> shift
    while step:
        result ^= step
        step >>= shift
    return result


def _splitmix_finaliser_inverse(z):
    z = _undo_xorshift(z, 31)
    z = z * pow(0x94D049BB133111EB, -1, 1 << 64) & WORD
    z = _undo_xorshift(z, 27)
    z = z * pow(0xBF58476D1CE4E5B9, -1, 1 << 64) & WORD
    return _undo_xorshift(z, 30)


def colliding_words(count):
    """int64 values whose splitmix64 finaliser is a multiple of 2**40."""
    words = [_splitmix_finaliser_inverse(j << 40) for j in range(1, count + 1)]
    return np.array(words, dtype=np.uint64).view(np.int64)


def colliding_floats(count):
    """The floats with those bits, NaN left out."""
    floats = colliding_words(count + count // 100 + 10).view(np.float64)
    return floats[~np.isnan(floats)][:count]


def _two_character_hashes(first, second):
    """A multiply-xor hash of the texts first[i] + second[j], two characters each."""
    k2 = np.uint64(0xC4CEB9FE1A85EC53)
    k1 = 0xFF51AFD7ED558CCD
    b = np.uint64(((k1 >> 31) ^ (k1 << 33)) & WORD)
    a = (np.uint64(0x9E3779B97F4A7C15 ^ 2) ^ first) * k2
    h = ((a[:, None] ^ second[None, :]) * k2) ^ b
    h ^= h >> np.uint64(33)
    h *= k2
    return h ^ (h >> np.uint64(33))


def colliding_texts(count, bits=13):
    """Distinct two-character texts whose hash has `bits` low bits of 0, found by trial."""
    first = np.arange(0x4E00, 0x4E00 + 1024, dtype=np.uint64)
    found = []
    with np.errstate(over="ignore"):
        for start in range(0x4E00, 0x10000, 1024):
            second = np.arange(start, start + 1024, dtype=np.uint64)
            low_bits = _two_character_hashes(first, second) & np.uint64((1 << bits) - 1)
            i, j = np.nonzero(low_bits == 0)
            found += [chr(int(first[a])) + chr(int(second[b])) for a, b in zip(i, j)]
            if len(found) >= count:
                return np.array(found[:count])
    raise AssertionError("too few collisions")


def random_texts(count):
    rng = np.random.default_rng(7)
    codes = rng.choice(0x10000 - 0x4E00, size=count, replace=False) + 0x4E00
    return np.array([chr(0x4E00 + int(c) % 1024) + chr(int(c)) for c in codes])


def _membership(formula, chosen, size):
    rng = np.random.default_rng(3)
    crafted = chosen(size)
    random = rng.integers(-2**62, 2**62, size) if crafted.dtype.kind == "i" else \
        random_texts(size) if crafted.dtype.kind == "U" else rng.standard_normal(size)
    return (formula, {"x": crafted, "y": crafted}), (formula, {"x": random, "y": random})


_LABELS = 'group_by(cumsum(repeat(1, 20000)) * {}, repeat(1, 20000), "sum")'


def _over_chained(formula, variables, dtype):
    """The formula over 255 chain variants of 80 bytes, then over 255 random items of that
    size, each repeated 40 times, as items of `dtype`: `variables(items)`."""
    return tuple((formula, variables(np.tile(items, (40, 1)).view(dtype).ravel()))
                 for items in (chain_variants(255, 80), random_items(255, 80)))


# Each case: the formula (or a service, called with the variables as keywords) and its
# variables over the chosen inputs, then over random ones.
CASES = {
    "in over integers": lambda: _membership("x in y", colliding_words, 16_000),
    "not in over integers": lambda: _membership("x not in y", colliding_words, 16_000),
    "is_in over integers": lambda: _membership("is_in(x, y)", colliding_words, 16_000),
    "contains over integers": lambda: _membership("contains(y, x)", colliding_words, 16_000),
    "in over floats": lambda: _membership("x in y", colliding_floats, 16_000),
    "in over texts": lambda: _membership("x in y", colliding_texts, 4096),
    "unique of integers": lambda: _membership("unique(y)", colliding_words, 16_000),
    # Labels j * c for the inverse c of Fibonacci hashing's multiplier, against j * 7.
    "group_by over integer labels": lambda: ((_LABELS.format(-1018231460777725123), {}),
                                             (_LABELS.format(7), {})),
    "group_by over text labels": lambda: tuple(
        ('group_by(g, v, "sum")', {"g": g, "v": np.ones(g.size)})
        for g in (colliding_texts(4096), random_texts(4096))),
    # Texts with code points past U+10FFFF, as NumPy's views of bytes make them.
    "in over chained texts": lambda: _over_chained("x in y", lambda t: {"x": t, "y": t}, "<U20"),
    "group_by over chained texts": lambda: _over_chained(
        'group_by(g, v, "sum")', lambda t: {"g": t, "v": np.ones(t.size)}, "<U20"),
    "unique of chained texts": lambda: _over_chained("unique(x)", lambda t: {"x": t}, "<U20"),
    "np_unique of chained bytes": lambda: _over_chained(np_unique, lambda b: {"array": b}, "S80"),
}

TIMED_CHILD = """
import sys, time
from expression import Expression
from flooding_inputs import CASES

solve = Expression().solve
chosen, random = CASES[sys.argv[1]]()

def runner(formula, variables):
    run = (lambda: formula(**variables)) if callable(formula) else (
        lambda: solve(formula, variables))
    run()
    return run

def seconds(run):
    start = time.process_time()
    run()
    return time.process_time() - start

runs = runner(*chosen), runner(*random)
pairs = [(seconds(runs[0]), seconds(runs[1])) for _ in range(3)]
print(min(p[0] for p in pairs) / min(p[1] for p in pairs))
"""


def assert_holds_pace(case, bound=8):
    """The chosen inputs take at most `bound` times as long as random ones (a table that
    they flood takes hundreds of times as long): the best of interleaved runs of each, in
    the child's processor time, which a busy machine's other processes do not stretch; a
    slow try (caches shared with them) is made again up to twice."""
    measured = []
    for _ in range(3):
        measured.append(float(output_of(TIMED_CHILD, case)))
        if measured[-1] < bound:
            return
    raise AssertionError(f"{case}: {measured} times as long as over random inputs")


def chain_variants(count, size, seed=5):
    """`count` distinct items of `size` bytes (a multiple of 16, at least 32) that a hash
    of two multiply chains of the form `a = rotl(a ^ word, 29) * odd` maps alike whatever
    its key: flipping bit 34 of one word of a chain and bit 63 of that chain's next word
    cancels there.  As uint8 rows; `.view("S{size}")` gives bytes items, and
    `.view("<U{size // 4}")` texts whose code points past U+10FFFF (bit 31 set) are where
    the flips land."""
    assert size % 16 == 0 and size >= 32 and count <= 4 ** (size // 16 - 1)
    rng = np.random.default_rng(seed)
    words = np.tile(rng.integers(1, 1 << 62, size // 8, dtype=np.uint64), (count, 1))
    variant = np.arange(count, dtype=np.uint64)
    for pair in range(2 * (size // 16 - 1)):
        chain, step = pair % 2, pair // 2
        flip = (variant >> np.uint64(pair)) & np.uint64(1)
        words[:, 2 * step + chain] ^= flip << np.uint64(34)
        words[:, 2 * step + 2 + chain] ^= flip << np.uint64(63)
    return words.astype("<u8").view(np.uint8)


def random_items(count, size, seed=6):
    """Random uint8 rows of the same shape, with no zero byte (texts keep their length)."""
    return np.random.default_rng(seed).integers(1, 256, (count, size), dtype=np.uint8)
