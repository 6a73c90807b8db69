"""Dates and date-times with business-day calendars (the platform's date library)."""

from tamblix._native import dates as _native
from tamblix.core.datetime import calendar as _calendar
from tamblix.core.datetime._types import Date, DateTime

__all__ = ["Date", "DateTime"]

_native.install(Date, DateTime, _calendar)
