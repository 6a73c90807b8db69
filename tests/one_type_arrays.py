"""Hypothesis strategies for arrays of one element type, with the values at the edges of
that type drawn often, now and then byte-swapped or as a strided or reversed view."""

import numpy as np
from hypothesis import strategies as st

NAN, INF = float("nan"), float("inf")
INT64_EDGES = [-(2**63), -(2**63) + 1, -(2**53) - 1, -(2**53), -1, 0, 1, 2**53, 2**53 + 1, 2**62,
               2**63 - 1]
FLOAT_EDGES = [NAN, -NAN, 0.0, -0.0, INF, -INF, 1.0, 0.5, float(2**53), float(2**63), 1e-310]
NUMERIC_TYPES = ["int64", "int8", "int32", "uint16", "uint64", "bool", "float64", "float32", "float16"]


def one_type_arrays(draw_elements, dtypes, min_size=0, max_size=12):
    """Arrays of one element type of `dtypes`, their elements from `draw_elements(dtype)`."""

    @st.composite
    def build(draw):
        dtype = np.dtype(draw(st.sampled_from(dtypes)))
        items = draw(st.lists(draw_elements(dtype), min_size=min_size, max_size=max_size))
        base = np.array(items, dtype=dtype) if items else np.array([], dtype=dtype)
        view = draw(st.sampled_from(["plain", "swapped", "every other", "reversed"]))
        if view == "swapped" and dtype.kind != "b":
            return base.astype(dtype.newbyteorder())
        if view == "every other":
            return np.repeat(base, 2)[::2]
        if view == "reversed":
            return base[::-1]
        return base

    return build()


def integer_elements(dtype):
    """Booleans, or integers that the integer type holds."""
    if dtype.kind == "b":
        return st.booleans()
    info = np.iinfo(dtype)
    edges = [v for v in INT64_EDGES if info.min <= v <= info.max]
    return st.one_of(st.integers(-3, 3).filter(lambda v: info.min <= v), st.sampled_from(edges),
                     st.integers(int(info.min), int(info.max)))


def float_elements(dtype):
    """Floats as the floating type rounds them."""
    with np.errstate(over="ignore"):
        edges = [float(dtype.type(v)) for v in FLOAT_EDGES]
    return st.one_of(st.sampled_from(edges), st.integers(-3, 3).map(float),
                     st.floats(width=8 * dtype.itemsize))


def numeric_elements(dtype):
    return float_elements(dtype) if dtype.kind == "f" else integer_elements(dtype)
