"""Module loggers on top of the standard ``logging`` package."""

import logging

DEPRECATED_MARKER = "DEPRECATED: "


class Logger:
    """A named logger; ``deprecated`` records at WARNING level with a ``DEPRECATED:`` prefix."""

    def __init__(self, name):
        self.name = name
        self._logger = logging.getLogger(name)

    def warning(self, text):
        self._logger.warning(text)

    def deprecated(self, text):
        self._logger.warning(DEPRECATED_MARKER + str(text))
