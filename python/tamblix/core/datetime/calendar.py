"""The holiday source: the holidays of a calendar code by year.

"BR", "ANBIMA" and "BRT" all name the Brazilian national financial calendar:
1 January, Carnival Monday and Tuesday, Good Friday, 21 April, 1 May, Corpus
Christi, 7 September, 12 October (from 1980), 2 November, 15 November,
20 November (from 2024) and 25 December.  The library's calendar methods look
`get_holidays` up here at every call: while it is this function they use the same
rules natively (computed once per calendar and year); a substitute put in its place
is called as get_holidays(calendar, years=[year]) for each year a call touches.
"""

import numbers
import operator

from tamblix._native import dates as _native
from tamblix.core.datetime._types import Date


def get_holidays(calendar, years=None):
    """{Date: name} of the holidays of `calendar` in `years` (an iterable of years,
    or one year; the current year by default).  None has no holidays; an unknown code
    raises ValueError."""
    if calendar is None:
        return {}
    if years is None:
        years = [Date.today().year]
    elif isinstance(years, numbers.Integral) or getattr(years, "ndim", None) == 0:
        years = [years]
    return {
        Date.fromordinal(ordinal): name
        for year in years
        for ordinal, name in _native.holidays(calendar, operator.index(year))
    }
