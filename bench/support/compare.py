"""How a benchmark checks a formula's result against its reference before timing it."""

import numpy as np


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
