"""Fixtures that several test files share."""

import logging
import warnings

import pytest

from tamblix.sdk.engines.expression.functions import base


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
