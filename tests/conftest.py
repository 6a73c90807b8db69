"""Fixtures that several test files share."""

import logging

import pytest

from tamblix.sdk.engines.expression.functions import base


@pytest.fixture
def warnings_logged(caplog):
    """The messages the functions' logger has written at warning level or above so far."""
    caplog.set_level(logging.WARNING, logger=base.__name__)
    return lambda: [r.getMessage() for r in caplog.records if r.name == base.__name__]
