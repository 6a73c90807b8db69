"""The engine's keyed tables (group_by's labels, membership's members, the distinct values
of unique) answer alike on their ordered route, which a table takes once a probe runs
past its bound: here over a hash that sends every key to one of a few slots (the sample
family's build of the tables), against the host's dict and set.  And their hash of bytes
gives inputs that differ different hashes under the keys a process draws, whatever the
inputs.  Past the cache, the passes over text labels and members answer as the host's
dict and set."""

import random

import numpy as np
import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

from flooding_inputs import chain_variants
from sample_family import samples
from tamblix.sdk.engines.expression.interpreter import evaluate_expression


@st.composite
def keys(draw, text=False):
    """A column of keys: up to a thousand distinct ones (past the bound of 256 probes
    when they share a slot), repeated in any order, 0 and the empty text among them."""
    rng = random.Random(draw(st.integers(0, 2**32)))
    distinct = draw(st.integers(0, 1000))
    pool = [0] + [rng.getrandbits(draw(st.sampled_from([10, 64]))) for _ in range(distinct)]
    column = rng.choices(pool, k=draw(st.integers(0, 2 * distinct)))
    return [str(key) if key else "" for key in column] if text else column


SPREADS = st.sampled_from([1, 2, 3, 1_000_003])


@settings(max_examples=60, deadline=None)
@given(st.booleans().flatmap(lambda text: st.tuples(st.just(text), keys(text))), SPREADS)
def test_group_numbers_are_numbers_of_first_appearance(case, spread):
    text, column = case
    samples.set_colliding_spread(spread)
    first = {}
    expected = [first.setdefault(key, len(first)) for key in column]
    group_numbers = samples.colliding_group_numbers_of_texts if text else \
        samples.colliding_group_numbers
    assert group_numbers(column) == expected


@settings(max_examples=60, deadline=None)
@given(st.booleans().flatmap(lambda text: st.tuples(st.just(text), keys(text), keys(text))),
       SPREADS)
def test_membership_is_the_hosts_set(case, spread):
    text, members, queries = case
    samples.set_colliding_spread(spread)
    seen = set()
    added = [not (key in seen or seen.add(key)) for key in members]
    membership = samples.colliding_membership_of_texts if text else samples.colliding_membership
    assert membership(members, queries + members) == (
        [key in seen for key in queries + members], added)


# Keys as a process draws them: two random words, the second odd.
HASH_KEYS = st.integers(0, 2**32).map(random.Random).map(
    lambda rng: (rng.getrandbits(64), rng.getrandbits(64) | 1))


def hashes(items, key):
    return {samples.keyed_bytes_hash(item, *key) for item in items}


# Classes of inputs that hashes of this kind have mapped alike whatever the key: flips
# that cancel in a rotate-multiply chain, and texts whose first code point makes up for
# their size folded into the same word.
@pytest.mark.parametrize("items", [
    [bytes(row) for row in chain_variants(255, 80)],
    [bytes(row) for row in chain_variants(255, 256)],
    [text.encode("utf-32-le") for text in ("cc", "gcc", "{ccc")],
], ids=["chained 80 bytes", "chained 256 bytes", "size against first code point"])
@settings(max_examples=20, deadline=None)
@given(key=HASH_KEYS)
def test_classes_that_share_a_hash_in_weaker_hashes_have_distinct_hashes(items, key):
    assert len(hashes(items, key)) == len(items)


@st.composite
def word_differences(draw):
    """Bytes of up to 128 (every form of the hash), and the same bytes with the bits of
    one or two of their words (eight bytes from a multiple of eight) flipped."""
    data = bytearray(draw(st.binary(min_size=1, max_size=128)))
    changed = bytearray(data)
    words = range((len(data) + 7) // 8)
    for word in draw(st.lists(st.sampled_from(words), min_size=1, max_size=2, unique=True)):
        end = min(8 * word + 8, len(data))
        flips = draw(st.integers(1, 2 ** (8 * (end - 8 * word)) - 1))
        changed[8 * word:end] = bytes(
            a ^ b for a, b in zip(data[8 * word:end], flips.to_bytes(end - 8 * word, "little")))
    return bytes(data), bytes(changed)


# The flips of a chain's class at its shortest: bit 34 of the first word, bit 63 of the third.
@example((bytes(32), (1 << 34).to_bytes(16, "little") + (1 << 63).to_bytes(16, "little")),
         (1, 1))
@settings(max_examples=400, deadline=None)
@given(word_differences(), HASH_KEYS)
def test_inputs_that_differ_in_one_or_two_words_have_distinct_hashes(pair, key):
    assert len(hashes(pair, key)) == 2


@st.composite
def byte_differences(draw):
    """Bytes of up to 40 (every form of the inline comparison and the call beyond it), and
    the same bytes with one of them changed, or not."""
    data = draw(st.binary(max_size=40))
    changed = bytearray(data)
    if data and draw(st.booleans()):
        at = draw(st.integers(0, len(data) - 1))
        changed[at] ^= draw(st.integers(1, 255))
    return data, bytes(changed)


# Keys of one hash and size are compared byte for byte, whichever bytes differ.
@settings(max_examples=400, deadline=None)
@given(byte_differences())
def test_keys_of_one_size_are_the_same_exactly_when_their_bytes_are(pair):
    a, b = pair
    assert samples.same_bytes(a, b) == (a == b)


def distinct_texts(rng, count, width):
    """`count` distinct texts of 1 to `width` code points (shorter ones end in NULs in
    their entries, some hold a NUL inside), in random order."""
    letters = np.array(list("ab\0é\U0001f600"))
    tails = ["".join(rng.choice(letters, size)) for size in rng.integers(0, width, count)]
    texts = np.array([(f"{i:04x}" + tail)[:width] for i, tail in enumerate(tails)], f"<U{width}")
    return texts[rng.permutation(count)]


# Past 8,192 keys a table outgrows the cache, and the passes over text labels and members
# fetch at each row the slot of the key some rows on: every row keeps its own answer, to
# the last rows, fewer than those looked ahead or not.
@pytest.mark.parametrize("width", [6, 20, 75])
@pytest.mark.parametrize("more_rows", [3, 4096 + 9, 11_808])
def test_group_by_past_the_cache_numbers_groups_in_order_of_first_appearance(width, more_rows):
    rng = np.random.default_rng(width + more_rows)
    texts = distinct_texts(rng, 12_000, width)
    # The first 8,192 rows distinct: the table is past the cache from the next row on.
    labels = np.concatenate([texts[:8_192], texts[rng.integers(0, texts.size, more_rows)]])
    values = np.arange(float(labels.size))
    sums = {}
    for label, value in zip(labels.tolist(), values.tolist()):
        sums[label] = sums.get(label, 0.0) + value
    result = evaluate_expression('group_by(g, v, "sum")', {"g": labels, "v": values})
    assert result.tolist() == list(sums.values())


@pytest.mark.parametrize("width", [6, 20, 75])
@pytest.mark.parametrize("queries", [3, 8, 9, 1_001])
def test_membership_past_the_cache_is_the_hosts_set(width, queries):
    rng = np.random.default_rng(width + queries)
    texts = distinct_texts(rng, 20_000, width)
    members, others = texts[:10_000], texts[10_000:]
    left = np.where(rng.random(queries) < 0.5, members[rng.integers(0, members.size, queries)],
                    others[rng.integers(0, others.size, queries)])
    kept = set(members.tolist())
    expected = [text in kept for text in left.tolist()]
    assert evaluate_expression("x in y", {"x": left, "y": members}).tolist() == expected
    assert evaluate_expression("is_in(x, y)", {"x": left, "y": members}).tolist() == expected
