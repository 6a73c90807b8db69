"""Fixtures that several test files share, and the settings every test runs under."""

import os

# NumPy's BLAS runs on one thread here, in the suite's workers and in every child they
# start (each inherits this environment): the workers already take every core, and on a
# busy machine a BLAS's threads wait for each other, one correlation of 12,000 floats
# taking over a minute (a hundredth of a second on one thread).  Set before NumPy is
# first imported: pytest imports its plugins before this file, and none that the test
# extra brings imports NumPy.
for _variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_variable] = "1"

import logging
import warnings

import pytest
from hypothesis import HealthCheck, settings

from tamblix.sdk.engines.expression.functions import base

# No example is refused for the time it took: on a busy machine an example of
# microseconds may wait a quarter of a second for a core.
settings.register_profile("busy machine", deadline=None,
                          suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("busy machine")


@pytest.fixture
def warnings_logged(caplog):
    """The messages the functions' logger has written at warning level or above so far."""
    caplog.set_level(logging.WARNING, logger=base.__name__)
    return lambda: [r.getMessage() for r in caplog.records if r.name == base.__name__]


@pytest.fixture(scope="session")
def warned():
    """A function giving what `call()` returned, or the text of the error of a type in
    `failures` it raised, and the texts of the warnings it gave, each one recorded."""

    def record(call, failures=()):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                result = call()
            except failures as error:
                result = str(error)
        return result, [str(w.message) for w in caught]

    return record
