"""What Date and DateTime share: calendar parts, text output, and the span type."""

import datetime as _dt
import numbers
import operator
import re

from tamblix._native.limits import check_value_size

__all__ = ["DateMixin", "timedelta"]

MONTH_NAMES = ("January", "February", "March", "April", "May", "June", "July", "August",
               "September", "October", "November", "December")
DAY_NAMES = ("Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday")

# "%Y" not escaped by a preceding "%": the host writes year 1 as "1", we want "0001".
_YEAR_DIRECTIVE = re.compile(r"(?<!%)((?:%%)*)%Y")
# Upper bound of the text one directive can expand to (a locale's "%c" and the like).
_DIRECTIVE_WIDTH = 64


class timedelta(_dt.timedelta):
    """The host's span, also built from NumPy numbers (a day count read from an integer array)."""

    __slots__ = ()

    def __new__(cls, days=0, seconds=0, microseconds=0, milliseconds=0, minutes=0, hours=0,
                weeks=0):
        return super().__new__(cls, *map(_plain_number, (days, seconds, microseconds,
                                                         milliseconds, minutes, hours, weeks)))


def _plain_number(value):
    # The host's span takes only its own int and float; other numbers become one of those.
    if isinstance(value, (int, float)) or not isinstance(value, numbers.Real):
        return value
    if isinstance(value, numbers.Integral):
        return operator.index(value)
    return float(value)


class DateMixin:
    """Calendar parts (English names whatever the locale) and formatted text."""

    __slots__ = ()

    @property
    def quarter(self):
        return (self.month - 1) // 3 + 1

    @property
    def month_name(self):
        return MONTH_NAMES[self.month - 1]

    @property
    def day_name(self):
        return DAY_NAMES[self.weekday()]

    @property
    def day_of_year(self):
        return self.toordinal() - _first_of_year_ordinal(self.year) + 1

    @property
    def week_of_year(self):
        """Weeks run Sunday to Saturday; week 1 is the one that holds 1 January."""
        first = _first_of_year_ordinal(self.year)
        sunday_offset = first % 7  # day 1 (0001-01-01) was a Monday, so ordinal % 7 == 0 is Sunday
        return (self.toordinal() - first + sunday_offset) // 7 + 1

    @property
    def week_of_month(self):
        return (self.day - 1) // 7 + 1

    def _strftime(self, fmt):
        """strftime with a format (the native strftime writes the default form itself):
        the host's directives, with "%Y" always written with four digits."""
        if not isinstance(fmt, str):
            return super().strftime(fmt)  # the host's own TypeError
        check_value_size(len(fmt) + fmt.count("%") * _DIRECTIVE_WIDTH)
        year = f"{self.year:04d}"
        return super().strftime(_YEAR_DIRECTIVE.sub(lambda m: m.group(1) + year, fmt))


def _first_of_year_ordinal(year):
    # Ordinal of 1 January, without building a date.
    y = year - 1
    return y * 365 + y // 4 - y // 100 + y // 400 + 1
