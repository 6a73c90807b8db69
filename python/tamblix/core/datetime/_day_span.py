"""A lazy sequence of the days, or business days, from one day up to another."""

import datetime as _dt
import operator
from collections.abc import Sequence

from tamblix._native import dates as _native


class DaySpan(Sequence):
    """Days in [first, end) (ordinals), as date-times at midnight UTC made by `make`.

    With `business` true only business days of `calendar` count.  Nothing is
    materialised: the length is computed, items on demand.
    """

    __slots__ = ("_first", "_length", "_calendar", "_business", "_make")

    def __init__(self, first, end, calendar, business, make):
        self._first = first
        self._calendar = calendar
        self._business = business
        self._make = make
        if business:
            self._length = _native.count_business_days(first, end, calendar)
        else:
            self._length = max(0, end - first)

    def __len__(self):
        return self._length

    def __getitem__(self, index):
        index = operator.index(index)
        if index < 0:
            index += self._length
        if not 0 <= index < self._length:
            raise IndexError("day index out of range")
        if self._business:
            ordinal = _native.business_day_at(self._first, index, self._calendar)
        else:
            ordinal = self._first + index
        return self._make(_dt.date.fromordinal(ordinal))
