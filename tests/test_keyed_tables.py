"""The engine's keyed tables (group_by's labels, membership's members, the distinct values
of unique) answer alike on their ordered route, which a table takes once a probe runs
past its bound: here over a hash that sends every key to one of a few slots (the sample
family's build of the tables), against the host's dict and set."""

import random

from hypothesis import given, settings
from hypothesis import strategies as st

from sample_family import samples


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
