"""Documented examples beside NumPy's floating-point rules: an example may write NumPy's
own RuntimeWarning (an invalid value or a division by zero in `sqrt`, `log`, ...) and no
other warning, and gives the same without a word under `np.errstate` that ignores them,
even where warnings are errors (`python -W error`)."""

import warnings

import numpy as np


def only_numpys_floating_point_warnings(check):
    """Runs check() (which asserts what an example gives) with its warnings recorded, then
    again with warnings as errors and NumPy's floating-point warnings ignored."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        check()
    written = [(w.category, str(w.message)) for w in caught]
    assert all(category is RuntimeWarning and " encountered in " in message for category, message in written), written
    with warnings.catch_warnings(), np.errstate(invalid="ignore", divide="ignore"):
        warnings.simplefilter("error")
        check()
