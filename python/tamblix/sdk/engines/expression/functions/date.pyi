# Generated from the descriptor tables by
# `PYTHONPATH=python python3 tools/family_stubs.py`; do not edit by hand.
"""Formula functions: date family."""

from tamblix.core.log import Logger
from tamblix.sdk.engines.expression.functions.base import NativeFunction

log: Logger

func_bizday_after_specific_day: NativeFunction
"""func_bizday_after_specific_day(bizday_position, date, calendar=None)

Returns the business day at the given position after the day of the month of a date."""

func_bizday_after_specific_weekday: NativeFunction
"""func_bizday_after_specific_weekday(bizday_position, weekday, date, calendar=None)

Returns the business day on the given weekday at the given position from the day of the
month of a date on."""

func_bizday_before_specific_day: NativeFunction
"""func_bizday_before_specific_day(bizday_position, date, calendar=None)

Returns the business day at the given position before the day of the month of a date."""

func_bizday_before_specific_weekday: NativeFunction
"""func_bizday_before_specific_weekday(bizday_position, weekday, date, calendar=None)

Returns the business day on the given weekday at the given position before the day of
the month of a date."""

func_cast_date: NativeFunction
"""func_cast_date(value, default=None, only_date=False)

Casts a value to a Date or DateTime, or returns the default when it is no date."""

func_date_delta: NativeFunction
"""func_date_delta(string_date, period, periodicity='D', calendar=None)

Moves a date, or each date of an array, by a number of days, business days, weeks,
months or years."""

func_dates_diff: NativeFunction
"""func_dates_diff(start_date, end_date, periodicity='D', calendar=None)

Counts the whole days, business days, weeks, months or years from a start date to an end
date."""

func_days_range: NativeFunction
"""func_days_range(string_start_date, string_end_date=None, periodicity='D', calendar=None)

Counts the days or business days between two dates, negative when the start date is
later (deprecated: use dates_diff)."""

func_from_date_format: NativeFunction
"""func_from_date_format(input_date, input_format, with_time=False)

Converts a date from a given format."""

func_from_iso_format: NativeFunction
"""func_from_iso_format(input_date, with_time=False)

Returns a Date or DateTime object converted from an ISO format string."""

func_from_ordinal_days: NativeFunction
"""func_from_ordinal_days(input_date)

Converts an ordinal day number to a formatted date string."""

func_from_timestamp: NativeFunction
"""func_from_timestamp(input_date, with_time=False)

Converts a timestamp to a Date or DateTime."""

func_get_day: NativeFunction
"""func_get_day(string_date)

Returns the day extracted from a date string in the format: 'YYYYMMDD'."""

func_get_day_name: NativeFunction
"""func_get_day_name(string_date)

Returns the name of the day extracted from a date string in the format: 'YYYYMMDD'."""

func_get_day_of_week: NativeFunction
"""func_get_day_of_week(string_date)

Return the number of the day in the week extracted from a date string in the format:
'YYYYMMDD'. 0 represents Monday, 1 represents Tuesday, and so on."""

func_get_day_of_year: NativeFunction
"""func_get_day_of_year(string_date)

Returns the current day of the year extracted from a date string in the format:
'YYYYMMDD'."""

func_get_first_day_of_month: NativeFunction
"""func_get_first_day_of_month(string_date, bdays=False, calendar=None)

Returns the first day of the month of the given date."""

func_get_first_day_of_quarter: NativeFunction
"""func_get_first_day_of_quarter(string_date, bdays=False, calendar=None)

Returns the first day of the quarter of the given date."""

func_get_first_day_of_week: NativeFunction
"""func_get_first_day_of_week(string_date, bdays=False, calendar=None)

Returns the first day of the week of the given date."""

func_get_first_day_of_year: NativeFunction
"""func_get_first_day_of_year(string_date, bdays=False, calendar=None)

Returns the first day of the year of the given date."""

func_get_hour: NativeFunction
"""func_get_hour(string_date)

Returns the hour extracted from a DateTime object."""

func_get_last_day_of_month: NativeFunction
"""func_get_last_day_of_month(string_date, bdays=False, calendar=None)

Returns the last day of the month of the given date."""

func_get_last_day_of_quarter: NativeFunction
"""func_get_last_day_of_quarter(string_date, bdays=False, calendar=None)

Returns the last day of the quarter of the given date."""

func_get_last_day_of_week: NativeFunction
"""func_get_last_day_of_week(string_date, bdays=False, calendar=None)

Returns the last day of the week of the given date."""

func_get_last_day_of_year: NativeFunction
"""func_get_last_day_of_year(string_date, bdays=False, calendar=None)

Returns the last day of the year of the given date."""

func_get_minute: NativeFunction
"""func_get_minute(string_date)

Returns the minute extracted from a DateTime object."""

func_get_month: NativeFunction
"""func_get_month(string_date)

Returns the month number extracted from a date string in the format: 'YYYYMMDD'."""

func_get_month_name: NativeFunction
"""func_get_month_name(string_date)

Returns the name of the month extracted from a date string in the format: 'YYYYMMDD'."""

func_get_quarter: NativeFunction
"""func_get_quarter(string_date)

Returns the current quarter of the year extracted from a date string in the format:
'YYYYMMDD'."""

func_get_second: NativeFunction
"""func_get_second(string_date)

Return the seconds extracted from a DateTime object."""

func_get_week_of_month: NativeFunction
"""func_get_week_of_month(string_date)

Returns the number of the week in the month extracted from a date string in the format:
'YYYYMMDD'."""

func_get_week_of_year: NativeFunction
"""func_get_week_of_year(string_date)

Returns the week of the year extracted from a date string in the format: 'YYYYMMDD'."""

func_get_year: NativeFunction
"""func_get_year(string_date)

Returns the year extracted from a date string in the format: 'YYYYMMDD'."""

func_is_bday: NativeFunction
"""func_is_bday(string_date, calendar=None)

Checks if the given date or array of dates is a business day according to the specified
calendar."""

func_is_first_day_of_month: NativeFunction
"""func_is_first_day_of_month(string_date, bdays=False, calendar=None)

Checks whether the given date is the first day of its month."""

func_is_first_day_of_quarter: NativeFunction
"""func_is_first_day_of_quarter(string_date, bdays=False, calendar=None)

Checks whether the given date is the first day of its quarter."""

func_is_first_day_of_week: NativeFunction
"""func_is_first_day_of_week(string_date, bdays=False, calendar=None)

Checks whether the given date is the first day of its week."""

func_is_first_day_of_year: NativeFunction
"""func_is_first_day_of_year(string_date, bdays=False, calendar=None)

Checks whether the given date is the first day of its year."""

func_is_last_day_of_month: NativeFunction
"""func_is_last_day_of_month(string_date, bdays=False, calendar=None)

Checks whether the given date is the last day of its month."""

func_is_last_day_of_quarter: NativeFunction
"""func_is_last_day_of_quarter(string_date, bdays=False, calendar=None)

Checks whether the given date is the last day of its quarter."""

func_is_last_day_of_week: NativeFunction
"""func_is_last_day_of_week(string_date, bdays=False, calendar=None)

Checks whether the given date is the last day of its week."""

func_is_last_day_of_year: NativeFunction
"""func_is_last_day_of_year(string_date, bdays=False, calendar=None)

Checks whether the given date is the last day of its year."""

func_next_bizday: NativeFunction
"""func_next_bizday(date, calendar=None)

Returns the first business day after the given date."""

func_now: NativeFunction
"""func_now(tzinfo=None)

Returns the current date and time, in UTC or in the named time zone."""

func_nth_bizday: NativeFunction
"""func_nth_bizday(day, month, year, calendar=None)

Returns the n-th business day of the given month."""

func_nth_normal_day: NativeFunction
"""func_nth_normal_day(day, month, year, calendar=None)

Returns the n-th calendar day of the given month."""

func_previous_bizday: NativeFunction
"""func_previous_bizday(date, calendar=None)

Returns the last business day before the given date."""

func_time: NativeFunction
"""func_time(tzinfo=None)

Returns the current time of day, in UTC or in the named time zone."""

func_to_date_format: NativeFunction
"""func_to_date_format(input_date, output_format='%Y%m%d')

Takes a date and formats it according to the specified format. If no `output_format` is
provided, defaults to '%Y%m%d'"""

func_to_iso_format: NativeFunction
"""func_to_iso_format(input_date)

Converts a date string in the format 'YYYYMMDD' to the ISO format 'YYYY-MM-DD'."""

func_to_ordinal_days: NativeFunction
"""func_to_ordinal_days(input_date)

Converts a date string in the format 'YYYYMMDD' to an ordinal day number."""

func_to_timestamp: NativeFunction
"""func_to_timestamp(input_date)

Converts a date string in the format 'YYYYMMDD' to a timestamp."""

func_today: NativeFunction
"""func_today()

Returns the current date."""
