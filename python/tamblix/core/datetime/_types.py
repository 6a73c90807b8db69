"""The library's Date and DateTime types.

Both are plain Python objects to the host and to NumPy (never datetime64).  A
DateTime is not a Date: they subclass the host's date and datetime separately.
The calendar methods (delta, diff, business days, period boundaries, date
expressions) and the default text forms (strftime, strptime) are native and
installed on these classes by the package; the methods here are what the native
ones hand over to for other formats.
"""

import datetime as _dt

from tamblix.core.datetime._day_span import DaySpan
from tamblix.core.datetime._zones import UTC, zone
from tamblix.core.datetime.date_mixin import DateMixin
from tamblix.core.datetime.date_settings import (
    DEFAULT_DATE_FORMAT,
    DEFAULT_DATE_FORMAT_LEN,
    DEFAULT_DATE_TIME_FORMAT,
    DEFAULT_DATE_TIME_FORMAT_LEN,
)

_MOMENTS = {"FIRST_MINUTE": (0, 0, 0), "LAST_MINUTE": (23, 59, 59)}


class Date(DateMixin, _dt.date):
    """A calendar day."""

    __slots__ = ()

    @classmethod
    def _strptime(cls, text, fmt=DEFAULT_DATE_FORMAT):
        parsed = _dt.datetime.strptime(text, fmt)
        return cls(parsed.year, parsed.month, parsed.day)

    @classmethod
    def fromisoformat(cls, text):
        """ISO 8601 day, basic ("20230701") or extended; a date-time text gives its day."""
        try:
            return super().fromisoformat(text)
        except ValueError:
            parsed = _dt.datetime.fromisoformat(text)
        return cls(parsed.year, parsed.month, parsed.day)

    @classmethod
    def today(cls):
        """The current day in UTC (the day of DateTime.now())."""
        now = _dt.datetime.now(UTC)
        return cls(now.year, now.month, now.day)

    @classmethod
    def ensure(cls, value):
        """The Date of a date, a date-time (its day in its own zone) or a default text form."""
        if isinstance(value, _dt.date):
            if type(value) is cls:
                return value
            return cls(value.year, value.month, value.day)
        if isinstance(value, str):
            if len(value) == DEFAULT_DATE_FORMAT_LEN:
                return cls.strptime(value)
            if len(value) == DEFAULT_DATE_TIME_FORMAT_LEN:
                return cls.ensure(DateTime.strptime(value))
        raise TypeError(f"Cannot make a Date of {type(value).__name__}: {value!r}")

    @classmethod
    def is_string_date(cls, value):
        """Whether `value` is an eight-digit text of a valid date ("20230701")."""
        if not (isinstance(value, str) and len(value) == 8 and value.isascii() and value.isdigit()):
            return False
        try:
            cls.strptime(value)
        except ValueError:
            return False
        return True


class DateTime(DateMixin, _dt.datetime):
    """A day and a time of day, in UTC unless a zone is given.

    DateTime(year, month, day, hour, minute, second[, tz]): the seventh argument may
    be a zone (a tzinfo or an IANA name) instead of the microsecond.  Every reading
    (fromisoformat, strptime, fromtimestamp) without an offset gives UTC.
    """

    __slots__ = ()

    def __new__(cls, year, month=None, day=None, hour=0, minute=0, second=0, microsecond=0,
                tzinfo=None, *, fold=0):
        if isinstance(year, (bytes, str)):  # unpickling: (state, tzinfo)
            return super().__new__(cls, year, month)
        if isinstance(microsecond, (str, _dt.tzinfo)):
            tzinfo, microsecond = microsecond, 0
        return super().__new__(cls, year, month, day, hour, minute, second, microsecond,
                               zone(tzinfo), fold=fold)

    @classmethod
    def _strptime(cls, text, fmt=DEFAULT_DATE_TIME_FORMAT):
        return super().strptime(text, fmt)

    @classmethod
    def fromtimestamp(cls, seconds, tz=None):
        """The date-time of POSIX `seconds`, in UTC unless a zone is given."""
        return super().fromtimestamp(seconds, zone(tz))

    @classmethod
    def now(cls, tzinfo=None):
        """The current moment in UTC, or in the zone named."""
        return super().now(zone(tzinfo))

    @classmethod
    def date_to_date_time(cls, date, moment="FIRST_MINUTE"):
        """The date-time in UTC at "FIRST_MINUTE" (00:00:00) or "LAST_MINUTE" (23:59:59) of a day."""
        if not isinstance(date, _dt.date):
            raise TypeError(f"date_to_date_time needs a date, not {type(date).__name__}")
        if moment not in _MOMENTS:
            raise ValueError(f"Unknown moment: {moment!r}; use 'FIRST_MINUTE' or 'LAST_MINUTE'")
        return cls(date.year, date.month, date.day, *_MOMENTS[moment])

    @classmethod
    def days_range(cls, start, end):
        """The calendar days in [start, end), as a lazy sequence."""
        return DaySpan(_ordinal(start), _ordinal(end), None, False, cls._midnight)

    @classmethod
    def bizdays_range(cls, start, end, calendar=None):
        """The business days of `calendar` in [start, end), as a lazy sequence."""
        return DaySpan(_ordinal(start), _ordinal(end), calendar, True, cls._midnight)

    @classmethod
    def _midnight(cls, day):
        return cls(day.year, day.month, day.day)


def _ordinal(value):
    if not isinstance(value, _dt.date):
        raise TypeError(f"A day range needs dates, not {type(value).__name__}")
    return value.toordinal()
