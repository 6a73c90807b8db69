"""Date family I: casting and the clock, date parts, conversions to and from ISO
text, timestamps, day numbers and date formats, and the first and last days of
weeks, months, quarters and years."""

import datetime as dt
import inspect
import sys
import types
import unicodedata
import warnings

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from child_process import run_python

import tamblix.core.datetime.calendar as calendar_module
import tamblix.core.datetime.date_mixin as date_mixin
from tamblix.core.datetime import Date, DateTime
from tamblix.core.datetime.date_settings import DEFAULT_DATE_FORMAT
from tamblix.core.log import Logger
from tamblix.sdk.engines.expression import Expression
from tamblix.sdk.engines.expression.functions import date as d
from tamblix.sdk.engines.expression.functions.base import get_functions
from tamblix.sdk.engines.expression.validator import convert_to_external_value, sanitize

UTC = dt.timezone.utc
EMPTY = np.array([])


def D(text):
    return Date.strptime(text)


def DT(text):
    return DateTime.strptime(text)


def obj(*items):
    out = np.empty(len(items), dtype=object)
    out[:] = list(items)
    return out


def same(actual, expected):
    """Equal values of equal types; arrays of equal shape, element type and entries."""
    if isinstance(expected, np.ndarray):
        return (
            isinstance(actual, np.ndarray)
            and actual.dtype == expected.dtype
            and actual.shape == expected.shape
            and all(same(a, e) for a, e in zip(actual.tolist(), expected.tolist()))
        )
    return type(actual) is type(expected) and actual == expected


def call(name, *args, **kwargs):
    return getattr(d, "func_" + name)(*args, **kwargs)


@pytest.fixture
def holidays_of_br(monkeypatch):
    """Makes the given days the only holidays of every calendar code, through the
    library's holiday source."""

    def install(*days):
        table = {D(text): "hypothetical" for text in days}
        monkeypatch.setattr(calendar_module, "get_holidays", lambda calendar, years=None: dict(table))

    return install


def one_line(value):
    """A value as the warning writes it: its text's repr when that holds a control
    character or a line break, the text itself otherwise."""
    text = str(value)
    breaks = any(unicodedata.category(c) == "Cc" or c in "\u2028\u2029" for c in text)
    return repr(text) if breaks else text


def warning(value, default=None):
    return (f"Datetime to_date forced to default: {one_line(value)}, {type(value)} -> {default}, "
            f"{type(default)}")


# --- cast_date ---------------------------------------------------------------------------

CAST_CASES = [
    (("20230704",), D("20230704")),
    (("20231231 23:59:59",), DateTime(2023, 12, 31, 23, 59, 59)),
    (("20231231 23:59:59", None, True), D("20231231")),
    ((DateTime(2023, 7, 4, 1, 2, 3), None, True), D("20230704")),
    ((D("20230704"), None, True), D("20230704")),
    ((None,), None),
    (("invalid",), None),
    (("2023-07-04",), None),
    (("20231515",), None),
    (("20230229",), None),
    (("20230101 24:00:00",), None),
    ((141212,), None),
    ((141212, 1), 1),
    ((True,), None),
    ((dt.time(12, 30),), None),
    ((obj("20230704"),), obj(D("20230704"))),
    ((obj(None, None, None),), obj(None, None, None)),
    ((np.array(["2023-07-04", "invalid", "20231515", 141212]),), obj(None, None, None, None)),
    ((np.array(["20230704", "20230804", "20220704"]),), obj(D("20230704"), D("20230804"), D("20220704"))),
    ((np.array(["2023-07-04", "invalid", "141212"]), 1), np.array([1, 1, 1])),
    ((np.array(["20230704", "invalid", "141212"]), 1), obj(D("20230704"), 1, 1)),
    ((np.array(["20230704", "invalid", "141212"]),), obj(D("20230704"), None, None)),
    ((np.array(["20231231 23:59:59"]), None, True), obj(D("20231231"))),
    ((EMPTY,), EMPTY),
    # only_date counts by its truth value
    *[(("20231231 23:59:59", None, flag), D("20231231")) for flag in (1, "yes", 2.5, np.True_)],
    *[(("20231231 23:59:59", None, flag), DateTime(2023, 12, 31, 23, 59, 59)) for flag in (0, None, "", 0.0)],
    ((np.array(["20231231 23:59:59", "20230704"]), None, 1), obj(D("20231231"), D("20230704"))),
]


@pytest.mark.parametrize("args, expected", CAST_CASES)
def test_cast_date(args, expected):
    assert same(call("cast_date", *args), expected)


# Eight characters one step away from a date: each character just outside the digits,
# and characters of one byte that are digits elsewhere (superscripts) or not ASCII.
NEAR_DATES = ["2023070/", "2023070:", "/0230704", ":0230704", "2023 704", "202307\x000",
              "2023070\xb9", "\xb2023070", "2023070\xff", "20230\u06f704", "2023070\uff11"]


@pytest.mark.parametrize("text", NEAR_DATES)
def test_texts_next_to_dates_are_no_dates(warnings_logged, text):
    assert call("cast_date", text) is None
    assert same(call("cast_date", obj(text, "20230704")), obj(None, D("20230704")))
    assert same(call("get_year", np.array([text, "20230704"], dtype=object)), obj(None, 2023))
    assert warnings_logged() == [warning(text)] * 3


def test_date_values_pass_the_cast_unchanged():
    for value in (D("20230704"), DateTime(2023, 7, 4, 1, 2, 3), DateTime.now("America/New_York")):
        assert call("cast_date", value) is value
        assert call("cast_date", obj(value))[0] is value


@pytest.mark.parametrize(
    "value, default",
    [(None, None), ("invalid", None), (141212, None), ("2023-07-04", None), ("20231515", None),
     (True, 1)],
)
def test_cast_warning(warnings_logged, value, default):
    call("cast_date", value, default)
    assert warnings_logged() == [warning(value, default)]


@pytest.mark.parametrize("default", [None, True, False])
def test_cast_warnings_of_the_singletons_repeat_exactly(warnings_logged, default):
    for value in (None, True, False, None, True, False):
        call("cast_date", value, default)
    call("cast_date", obj(None, True, False), default)
    expected = [warning(value, default) for value in (None, True, False)]
    assert warnings_logged() == expected * 3


def test_a_successful_cast_logs_nothing(warnings_logged):
    call("cast_date", "20230704")
    call("get_year", np.array(["20230704", "20230704 01:02:03"]))
    assert warnings_logged() == []


def test_every_date_function_warns_once_per_element_that_is_no_date(warnings_logged):
    call("get_year", obj(None, "20230101", "bad", 5))
    call("is_last_day_of_month", obj("20231515"))
    assert warnings_logged() == [warning(None), warning("bad"), warning(5), warning("20231515")]


# --- the clock ----------------------------------------------------------------------------


def test_now_today_and_time():
    before = dt.datetime.now(UTC)
    now, today, moment = call("now"), call("today"), call("time")
    assert type(now) is DateTime and now.tzinfo is UTC and abs(now - before) < dt.timedelta(seconds=5)
    assert type(today) is Date and today in (before.date(), dt.datetime.now(UTC).date())
    assert type(moment) is dt.time
    assert today.strftime(DEFAULT_DATE_FORMAT)
    zoned = call("now", "America/New_York")
    assert type(zoned) is DateTime and str(zoned.tzinfo) == "America/New_York"
    assert abs(zoned - before) < dt.timedelta(seconds=5)
    assert type(call("time", "America/New_York")) is dt.time


@pytest.mark.parametrize("name", ["now", "time"])
def test_unknown_zone_is_a_clear_error(name):
    with pytest.raises(ValueError, match="^Unknown time zone: Mars/Olympus$"):
        call(name, "Mars/Olympus")


@pytest.mark.parametrize(
    "name, args, message",
    [("now", (None, None), "takes from 0 to 1 positional arguments but 2 were given"),
     ("time", (None, None), "takes from 0 to 1 positional arguments but 2 were given"),
     ("today", (None,), "takes 0 positional arguments but 1 was given")],
)
def test_clock_argument_counts_are_the_hosts(name, args, message):
    with pytest.raises(TypeError, match=message):
        call(name, *args)


@pytest.mark.parametrize(
    "flag, expected",
    [("1", "20231231"), ('"yes"', "20231231"), ("0", "20231231 23:59:59"), ("None", "20231231 23:59:59")],
)
def test_cast_date_reads_only_date_by_its_truth_through_the_engine(warnings_logged, flag, expected):
    assert Expression().solve(f'cast_date("20231231 23:59:59", None, {flag})', {}) == expected
    assert warnings_logged() == []


def test_clock_through_the_engine():
    engine = Expression()
    assert len(engine.solve("today()", {})) == 8
    assert len(engine.solve("now()", {})) == 17
    assert engine.solve("get_month(today())", {}) == dt.datetime.now(UTC).month
    assert engine.solve("get_hour(today())", {}) is None
    assert engine.solve("get_hour(time())", {}) is None
    with pytest.raises(ValueError, match=r"^Invalid type for scalar argument None, .*, <class 'datetime.time'>$"):
        engine.solve("time()", {})


# --- date parts ---------------------------------------------------------------------------

PART_CASES = [
    ("get_year", "20230626", 2023), ("get_year", "20241231 23:59:59", 2024),
    ("get_quarter", "20230315", 1), ("get_quarter", "20231022 08:45:00", 4), ("get_quarter", "20230731", 3),
    ("get_month", "20230115", 1), ("get_month", "20231205 08:45:00", 12),
    ("get_month_name", "20230101", "January"), ("get_month_name", "20231215 08:45:00", "December"),
    ("get_month_name", "20230731", "July"),
    ("get_week_of_year", "20230101", 1), ("get_week_of_year", "20231231 08:45:00", 53),
    ("get_week_of_year", "20230731", 31), ("get_week_of_year", "20220101", 1),
    ("get_week_of_year", "20220102", 2),
    ("get_week_of_month", "20230602", 1), ("get_week_of_month", "20230623 08:45:00", 4),
    ("get_week_of_month", "20230630", 5), ("get_week_of_month", "20230731", 5),
    ("get_day", "20230101", 1), ("get_day", "20231231 08:45:00", 31),
    ("get_day_name", "20230101", "Sunday"), ("get_day_name", "20231230 08:45:00", "Saturday"),
    ("get_day_name", "20230731", "Monday"),
    ("get_day_of_week", "20230101", 6), ("get_day_of_week", "20231230 08:45:00", 5),
    ("get_day_of_week", "20240521", 1),
    ("get_day_of_year", "20230101", 1), ("get_day_of_year", "20231231 08:45:00", 365),
    ("get_day_of_year", "20240521", 142), ("get_day_of_year", "20241231", 366),
    ("get_hour", "20230101", None), ("get_hour", "20231231 23:59:59", 23), ("get_hour", "20240521 14:54:23", 14),
    ("get_minute", "20230101", None), ("get_minute", "20240521 14:54:23", 54),
    ("get_second", "20230101", None), ("get_second", "20231231 23:59:50", 50),
    ("get_second", "20240521 14:54:23", 23), ("get_hour", "20240521 00:00:00", 0),
]
PART_NAMES = ["get_year", "get_quarter", "get_month", "get_month_name", "get_week_of_year",
              "get_week_of_month", "get_day", "get_day_name", "get_day_of_week", "get_day_of_year",
              "get_hour", "get_minute", "get_second"]


@pytest.mark.parametrize("name, text, expected", PART_CASES)
def test_parts(name, text, expected):
    assert same(call(name, text), expected)
    value = call("cast_date", text)
    assert same(call(name, value), expected)  # a Date or DateTime gives the same
    assert same(call(name, np.array([text])), np.array([expected]))
    assert same(call(name, obj(None, text)), obj(None, expected))


@pytest.mark.parametrize("name", PART_NAMES)
@pytest.mark.parametrize("value", [None, "2023-07-04", "20231515", "Invalid", 20230101, True,
                                   dt.time(1, 2, 3), np.array([["20230101"]])])
def test_parts_of_values_that_are_no_date(name, value):
    assert call(name, value) is None or (isinstance(value, np.ndarray) and same(call(name, value), obj(None)))


@pytest.mark.parametrize("name", PART_NAMES)
def test_parts_of_empty_arrays_and_counts(name):
    assert same(call(name, EMPTY), EMPTY)
    assert same(call(name, np.array([], dtype="<U8")), EMPTY)
    with pytest.raises(TypeError, match=f"^func_{name} takes 1 arguments but 2 was given.$"):
        call(name, "20230101", 1)
    with pytest.raises(ValueError, match="^Input value must be a a NumPy array.$"):
        call(name, ["20230101"])


def test_part_arrays_without_none_keep_their_element_type():
    assert same(call("get_day_of_year", np.array(["20230101", "20231231"])), np.array([1, 365]))
    assert same(call("get_day_name", np.array(["20230101", "20230731"])), np.array(["Sunday", "Monday"]))
    assert same(call("get_hour", np.array(["20230101", "20231231 23:59:59"])), obj(None, 23))


# Text arrays of every kind of width: texts that fill their entry, and texts after
# one NUL of padding, fewer than four, four and more, and more than 64.
@pytest.mark.parametrize("width", [8, 9, 11, 12, 13, 16, 17, 18, 21, 64, 65, 70])
@pytest.mark.parametrize(
    "name, expected",
    [("get_day", [4, 31, None, None]), ("get_hour", [None, 23, None, None]),
     ("to_ordinal_days", [738705, 738885, None, None])],
)  # fmt: skip
def test_parts_of_text_arrays_of_any_width(name, expected, width):
    texts = ["20230704", "20231231 23:59:59", "2023070", "202307\x000"]
    kept = [i for i, text in enumerate(texts) if len(text) <= width]
    column = np.array([texts[i] for i in kept], dtype=f"<U{width}")
    want = [expected[i] for i in kept]
    assert same(call(name, column), obj(*want) if None in want else np.array(want))


def test_parts_through_the_engine():
    engine = Expression()
    assert engine.solve("get_year(d)", {"d": ["20230626", None, "20241231 23:59:59"]}) == [2023, None, 2024]
    assert engine.solve("get_day_name(d)", {"d": "20230101"}) == "Sunday"


# --- conversions --------------------------------------------------------------------------

CONVERSION_CASES = [
    ("from_iso_format", (None,), None),
    ("from_iso_format", ("Invalid",), None),
    ("from_iso_format", ("2023-06-30T00:00:00",), D("20230630")),
    ("from_iso_format", ("2023-06-30T12:30:45", True), DateTime(2023, 6, 30, 12, 30, 45)),
    ("from_iso_format", ("2023-06-30T12:30:45", False), D("20230630")),
    ("from_iso_format", ("20230701",), D("20230701")),
    ("from_iso_format", (obj(None, "2023-06-30T00:00:00", "2023-06-30T12:30:45"),),
     obj(None, D("20230630"), D("20230630"))),
    ("to_iso_format", (None,), None),
    ("to_iso_format", ("Invalid",), None),
    ("to_iso_format", ("2023-06-30",), None),
    ("to_iso_format", ("20230630",), "2023-06-30"),
    ("to_iso_format", ("00010101",), "0001-01-01"),
    ("to_iso_format", ("20230630 12:30:45",), "2023-06-30T12:30:45+00:00"),
    ("to_iso_format", (obj(None, "20230630", "20230630 12:30:45"),),
     obj(None, "2023-06-30", "2023-06-30T12:30:45+00:00")),
    ("to_iso_format", (np.array(["20230630", "20230630 12:30:45"]),),
     np.array(["2023-06-30", "2023-06-30T12:30:45+00:00"])),
    ("from_timestamp", (None,), None),
    ("from_timestamp", ("Invalid",), None),
    ("from_timestamp", (1677776000,), D("20230302")),
    ("from_timestamp", (1677776015, True), DateTime(2023, 3, 2, 16, 53, 35)),
    ("from_timestamp", (1e300,), None),
    ("from_timestamp", (obj(None, 1677776000, "Invalid"),), obj(None, D("20230302"), None)),
    ("to_timestamp", (None,), None),
    ("to_timestamp", ("Invalid",), None),
    ("to_timestamp", ("20230630",), 1688083200.0),
    ("to_timestamp", ("20230630 00:00:15",), 1688083215.0),
    ("to_timestamp", ("00010101",), -62135596800.0),
    ("to_timestamp", (obj(None, "20230630", "20230630 00:00:15"),), obj(None, 1688083200.0, 1688083215.0)),
    ("to_timestamp", (np.array(["20230630", "20230630 00:00:15"]),), np.array([1688083200.0, 1688083215.0])),
    ("from_ordinal_days", (None,), None),
    ("from_ordinal_days", ("Invalid",), None),
    ("from_ordinal_days", (1,), "00010101"),
    ("from_ordinal_days", (365,), "00011231"),
    ("from_ordinal_days", (737792,), "20210102"),
    ("from_ordinal_days", (0,), None),
    ("from_ordinal_days", (3652060,), None),
    ("from_ordinal_days", (np.int64(737792),), "20210102"),
    ("from_ordinal_days", (obj(None, 1, 365),), obj(None, "00010101", "00011231")),
    ("from_ordinal_days", (np.array([1, 365]),), np.array(["00010101", "00011231"])),
    ("to_ordinal_days", (None,), None),
    ("to_ordinal_days", ("Invalid",), None),
    ("to_ordinal_days", ("00010101",), 1),
    ("to_ordinal_days", ("00011231",), 365),
    ("to_ordinal_days", ("20230701",), 738702),
    ("to_ordinal_days", ("20230701 23:59:59",), 738702),
    ("to_ordinal_days", (obj(None, "00010101", "00011231"),), obj(None, 1, 365)),
    ("to_ordinal_days", (np.array(["00010101", "20230701 23:59:59"]),), np.array([1, 738702])),
    ("from_date_format", (None, "%Y-%m-%d"), None),
    ("from_date_format", ("Invalid", "%Y-%m-%d"), None),
    ("from_date_format", ("2023-06-30", "%Y-%m-%d"), D("20230630")),
    ("from_date_format", ("2023/06/30", "%Y/%m/%d", True), DateTime(2023, 6, 30)),
    ("from_date_format", ("2023-6-3", "%Y-%m-%d"), D("20230603")),
    ("from_date_format", ("30.06.2023 12:30", "%d.%m.%Y %H:%M", True), DateTime(2023, 6, 30, 12, 30)),
    ("from_date_format", ("2023-02-29", "%Y-%m-%d"), None),
    ("from_date_format", ("2023-06-30", "%Y-%m-%d-%Y"), None),
    ("from_date_format", ("2023063012", "%Y%m%d%\x00"), None),
    ("from_date_format", (obj(None, "2023-06-30", "2023/06/30"), "%Y-%m-%d"), obj(None, D("20230630"), None)),
    ("from_date_format", (EMPTY, "%Y-%m-%d"), EMPTY),
    ("to_date_format", (None,), None),
    ("to_date_format", ("Invalid",), None),
    ("to_date_format", ("20230630",), "20230630"),
    ("to_date_format", ("20230630", "%Y/%m/%d"), "2023/06/30"),
    ("to_date_format", ("20230630 12:30:45", "%Y-%m-%d %H:%M"), "2023-06-30 12:30"),
    ("to_date_format", ("00010101", "%Y"), "0001"),
    ("to_date_format", (obj(None, "20230630", "invalid"), "%Y-%m-%d"), obj(None, "2023-06-30", None)),
]


@pytest.mark.parametrize("name, args, expected", CONVERSION_CASES)
def test_conversions(name, args, expected):
    assert same(call(name, *args), expected)


@pytest.mark.parametrize("name", ["from_iso_format", "to_iso_format", "from_timestamp", "to_timestamp",
                                  "from_ordinal_days", "to_ordinal_days", "to_date_format"])
def test_conversions_of_empty_arrays(name):
    assert same(call(name, EMPTY), EMPTY)


def test_read_date_times_are_utc():
    for value in (call("from_iso_format", "2023-06-30T12:30:45", True),
                  call("from_timestamp", 1677776015, True),
                  call("from_date_format", "2023/06/30", "%Y/%m/%d", True)):
        assert value.tzinfo is UTC
        assert call("to_iso_format", value).endswith("+00:00")


def test_day_numbers_undo_each_other():
    for number, text in [(1, "00010101"), (365, "00011231"), (738702, "20230701"), (3652059, "99991231")]:
        assert call("from_ordinal_days", number) == text
        assert call("to_ordinal_days", text) == number


def test_reading_side_lets_an_undecidable_with_time_through():
    with pytest.raises(ValueError, match="truth value of an array"):
        call("from_iso_format", "2023-06-30", np.array([True, False]))


@pytest.mark.parametrize("output_format", [5, None, b"%Y"])
def test_unusable_output_format_reaches_the_caller(output_format):
    with pytest.raises(TypeError, match="^strftime\\(\\) argument 1 must be str"):
        call("to_date_format", "20230630", output_format)


@pytest.mark.parametrize("variables", [{}, {"x": ["20230630", "20230701"]}])
def test_an_output_format_of_none_reaches_the_library_through_the_engine(variables):
    formula = "to_date_format(x, None)" if variables else 'to_date_format("20230630", None)'
    with pytest.raises(TypeError, match="^strftime\\(\\) argument 1 must be str, not None$"):
        Expression().solve(formula, variables)


def test_default_output_format_is_the_librarys():
    assert inspect.signature(d.func_to_date_format) is not None
    assert call("to_date_format", "20230630 12:30:45") == "20230630"


@pytest.mark.parametrize(
    "name, args, count",
    [("from_iso_format", ("a", 1, 2), "2 arguments but 3"), ("to_iso_format", ("a", 1), "1 arguments but 2"),
     ("from_date_format", ("a",), "3 arguments but 1"), ("to_date_format", ("a", 1, 2), "2 arguments but 3"),
     ("cast_date", ("a", 1, 2, 3), "3 arguments but 4")],
)
def test_conversion_argument_counts(name, args, count):
    with pytest.raises(TypeError, match=f"^func_{name} takes {count} was given.$"):
        call(name, *args)


# --- period boundaries ----------------------------------------------------------------------

# (function, date, bdays, calendar, holidays of the calendar, expected)
BOUNDARY_CASES = [
    # weeks (2023-06-11 and 2023-06-18 are Sundays)
    *[("get_first_day_of_week", t, False, None, (), "20230611") for t in ("20230614", "20230616", "20230617")],
    ("get_first_day_of_week", "20230618", False, None, (), "20230618"),
    *[("get_first_day_of_week", t, True, None, (), "20230612") for t in ("20230614", "20230616", "20230617")],
    ("get_first_day_of_week", "20230618", True, None, (), "20230619"),
    *[("get_first_day_of_week", t, b, "BR", ("20230611",), "20230612")
      for t in ("20230614", "20230616", "20230617") for b in (False, True)],
    ("get_first_day_of_week", "20230618", False, "BR", ("20230619",), "20230618"),
    ("get_first_day_of_week", "20230618", True, "BR", ("20230619",), "20230620"),
    ("is_first_day_of_week", "20230611", False, None, (), True),
    ("is_first_day_of_week", "20230612", False, None, (), False),
    ("is_first_day_of_week", "20230611", True, None, (), False),
    ("is_first_day_of_week", "20230612", True, None, (), True),
    ("is_first_day_of_week", "20230611", False, "BR", ("20230611",), False),
    ("is_first_day_of_week", "20230612", False, "BR", ("20230611",), True),
    ("is_first_day_of_week", "20230613", True, "BR", ("20230611",), False),
    ("is_first_day_of_week", "20230611", False, "BR", ("20230612",), True),
    ("is_first_day_of_week", "20230612", False, "BR", ("20230612",), False),
    ("is_first_day_of_week", "20230613", True, "BR", ("20230612",), True),
    ("is_first_day_of_week", "20230614", True, "BR", ("20230612",), False),
    ("is_last_day_of_week", "20230609", False, None, (), False),
    ("is_last_day_of_week", "20230610", False, None, (), True),
    ("is_last_day_of_week", "20230611 23:59:50", False, None, (), False),
    *[("is_last_day_of_week", t, True, "BR", ("20230608", "20230609"), False)
      for t in ("20230608", "20230609", "20230610", "20230610 23:59:50")],
    ("get_last_day_of_week", "20230610", True, "BR", ("20230608", "20230609"), "20230607"),
    ("is_last_day_of_week", "20230609", False, "BR", ("20230609",), False),
    ("is_last_day_of_week", "20230610", False, "BR", ("20230609",), True),
    ("is_last_day_of_week", "20230609", True, None, ("20230609",), True),
    ("is_last_day_of_week", "20230610", True, None, ("20230609",), False),
    *[("get_last_day_of_week", t, False, None, (), "20230708")
      for t in ("20230702", "20230703", "20230707", "20230708 23:59:50", "20230702 12:00:00")],
    ("get_last_day_of_week", "20230703", False, "BR", ("20230707",), "20230708"),
    ("get_last_day_of_week", "20230703", True, "BR", ("20230707",), "20230706"),
    ("get_last_day_of_week", "20230703", False, None, ("20230708",), "20230708"),
    ("get_last_day_of_week", "20230703", False, "BR", ("20230708",), "20230707"),
    ("get_last_day_of_week", "20230703", True, "BR", ("20230708",), "20230707"),
    # months
    ("get_first_day_of_month", "20230114", False, None, (), "20230101"),
    ("get_first_day_of_month", "20230414", False, None, (), "20230401"),
    ("get_first_day_of_month", "20230114", True, None, (), "20230102"),
    ("get_first_day_of_month", "20230414", True, None, (), "20230403"),
    ("get_first_day_of_month", "20230601", True, None, (), "20230601"),
    ("get_first_day_of_month", "20230414", False, "BR", ("20230403",), "20230401"),
    ("get_first_day_of_month", "20230414", True, "BR", ("20230403",), "20230404"),
    ("get_first_day_of_month", "20230414", False, "BR", ("20230401",), "20230402"),
    ("get_first_day_of_month", "20230114", True, "BR", ("20230101", "20230102"), "20230103"),
    ("get_first_day_of_month", "20230601", False, "BR", ("20230601",), "20230602"),
    ("get_first_day_of_month", "20230501", True, "BR", ("20230501",), "20230502"),
    ("get_last_day_of_month", "20230614", False, None, (), "20230630"),
    ("get_last_day_of_month", "20230914", False, None, (), "20230930"),
    ("get_last_day_of_month", "20230414 23:59:50", False, None, (), "20230430"),
    ("get_last_day_of_month", "20240214", False, None, (), "20240229"),
    ("get_last_day_of_month", "20200214", False, None, (), "20200229"),
    ("get_last_day_of_month", "20200214", True, None, (), "20200228"),
    *[("get_last_day_of_month", t, b, "BR", ("20230630",), "20230629")
      for t in ("20230614", "20230629", "20230630", "20230614 23:59:50") for b in (False, True)],
    ("get_last_day_of_month", "20230629", False, None, ("20230630",), "20230630"),
    ("get_last_day_of_month", "20230614", True, "BR", ("20230629",), "20230630"),
    ("get_last_day_of_month", "20240214", True, "BR", ("20240229",), "20240228"),
    ("get_last_day_of_month", "20240214", True, None, ("20240229",), "20240229"),
    ("is_first_day_of_month", "20230601", True, None, (), True),
    ("is_first_day_of_month", "20230602", True, None, (), False),
    ("is_first_day_of_month", "20230401", False, "BR", ("20230401",), False),
    ("is_first_day_of_month", "20230402", False, "BR", ("20230401",), True),
    ("is_first_day_of_month", "20230402", True, "BR", ("20230401",), False),
    ("is_first_day_of_month", "20230403", True, "BR", ("20230401",), True),
    ("is_first_day_of_month", "20230401", False, "BR", ("20230403",), True),
    ("is_first_day_of_month", "20230403", True, "BR", ("20230403",), False),
    ("is_first_day_of_month", "20230404", True, "BR", ("20230403",), True),
    ("is_last_day_of_month", "20230929", False, None, (), False),
    ("is_last_day_of_month", "20230930 23:59:50", False, None, (), True),
    ("is_last_day_of_month", "20230928", True, "BR", ("20230929",), True),
    ("is_last_day_of_month", "20230929 23:59:50", True, "BR", ("20230929",), False),
    ("is_last_day_of_month", "20230930", False, "BR", ("20230929",), True),
    # quarters
    ("get_first_day_of_quarter", "20230214", False, None, (), "20230101"),
    ("get_first_day_of_quarter", "20230824", False, None, (), "20230701"),
    ("get_first_day_of_quarter", "20231114", True, None, (), "20231002"),
    ("get_first_day_of_quarter", "20230514", False, "BR", ("20230401",), "20230402"),
    ("get_first_day_of_quarter", "20230824", False, "BR", ("20230801",), "20230701"),
    ("get_first_day_of_quarter", "20231114", False, "BR", ("20231001",), "20231002"),
    ("get_first_day_of_quarter", "20230824", True, "BR", ("20230703",), "20230704"),
    ("get_last_day_of_quarter", "20230802", False, None, (), "20230930"),
    ("get_last_day_of_quarter", "20231102 23:59:50", False, None, (), "20231231"),
    ("get_last_day_of_quarter", "20230202", True, "BR", ("20230331",), "20230330"),
    ("get_last_day_of_quarter", "20230202 23:59:50", True, "BR", ("20230329",), "20230331"),
    ("get_last_day_of_quarter", "20230302", False, "BR", ("20230330",), "20230331"),
    ("is_first_day_of_quarter", "20230401", False, None, (), True),
    ("is_first_day_of_quarter", "20230403", False, None, (), False),
    ("is_first_day_of_quarter", "20230402", True, None, (), False),
    ("is_first_day_of_quarter", "20230402", False, "BR", ("20230401",), True),
    ("is_first_day_of_quarter", "20230404", True, "BR", ("20230403",), True),
    ("is_last_day_of_quarter", "20210331", False, None, (), True),
    ("is_last_day_of_quarter", "20210615", False, None, (), False),
    ("is_last_day_of_quarter", "20231231", False, None, (), True),
    *[("is_last_day_of_quarter", t, False, "BR", ("20230331", "20230630", "20231231"), e)
      for t, e in [("20230330", True), ("20230629", True), ("20231230", True),
                   ("20230331", False), ("20230630", False), ("20231231", False)]],
    # years
    ("get_first_day_of_year", "20220214", False, None, (), "20220101"),
    ("get_first_day_of_year", "20230214", True, None, (), "20230102"),
    ("get_first_day_of_year", "20220214", True, None, (), "20220103"),
    ("get_first_day_of_year", "20210214 23:59:50", True, None, (), "20210101"),
    ("get_first_day_of_year", "20230214", True, "BR", ("20230101", "20230102"), "20230103"),
    ("get_first_day_of_year", "20230214", False, "BR", ("20230101", "20230103"), "20230102"),
    ("get_last_day_of_year", "20230202", False, None, (), "20231231"),
    ("get_last_day_of_year", "20230202", True, None, (), "20231229"),
    ("get_last_day_of_year", "20230202 23:59:50", True, "BR", ("20231229",), "20231228"),
    ("get_last_day_of_year", "20230202", False, "BR", ("20231229",), "20231231"),
    ("get_last_day_of_year", "20220202", False, "BR", ("20221231",), "20221230"),
    ("is_first_day_of_year", "20230101 23:59:50", False, None, (), True),
    ("is_first_day_of_year", "20230101", True, None, (), False),
    ("is_first_day_of_year", "20230102", False, "BR", ("20230101",), True),
    ("is_first_day_of_year", "20230103", True, "BR", ("20230101", "20230102"), True),
    ("is_last_day_of_year", "20231230 23:59:50", False, None, (), False),
    ("is_last_day_of_year", "20231229", True, None, (), True),
    *[("is_last_day_of_year", t, False, "BR", ("20211231", "20221231", "20231231"), e)
      for t, e in [("20211231", False), ("20221231", False), ("20211230", True), ("20221230", True),
                   ("20231230", True), ("20231229", False)]],
]


@pytest.mark.parametrize("name, text, bdays, calendar, holidays, expected", BOUNDARY_CASES)
def test_period_boundaries(holidays_of_br, name, text, bdays, calendar, holidays, expected):
    if holidays:
        holidays_of_br(*holidays)
    if not isinstance(expected, bool):
        expected = D(expected)
    assert same(call(name, text, bdays, calendar), expected)
    assert same(call(name, text, bdays=bdays, calendar=calendar), expected)
    assert same(call(name, DateTime.strptime(text[:8] + " 12:00:00"), bdays, calendar), expected)
    many = call(name, obj(None, text, D(text[:8])), bdays, calendar)
    assert same(many, np.array([False, expected, expected]) if isinstance(expected, bool)
                else obj(None, expected, expected))
    assert same(call(name, np.array([text]), bdays, calendar), np.array([expected], dtype=many.dtype))


BOUNDARY_NAMES = [f"{kind}_{edge}_day_of_{period}" for kind in ("get", "is")
                  for edge in ("first", "last") for period in ("week", "month", "quarter", "year")]


@pytest.mark.parametrize("name", BOUNDARY_NAMES)
def test_boundaries_of_values_that_are_no_date(name):
    getter = name.startswith("get")
    for value in (None, "Invalid", "invalid", 20230101, "2023-07-04"):
        assert call(name, value) is (None if getter else False)
    assert same(call(name, EMPTY), EMPTY)
    assert same(call(name, np.array([], dtype=object), True, "BR"), EMPTY)
    with pytest.raises(TypeError, match=f"^func_{name} takes 3 arguments but 4 was given.$"):
        call(name, "20230101", False, None, 1)


def test_boundary_arrays():
    assert same(call("get_first_day_of_year", obj(None, "20230214", "20220214", "20210214 23:59:50")),
                obj(None, D("20230101"), D("20220101"), D("20210101")))
    assert same(call("is_first_day_of_year", obj(None, "20230102", "20230101 23:59:50")),
                np.array([False, False, True]))
    assert same(call("get_last_day_of_quarter", obj(None, "20230202", "20230502", "20230802", "20231102 23:59:50")),
                obj(None, D("20230331"), D("20230630"), D("20230930"), D("20231231")))
    assert same(call("is_last_day_of_month", np.array(["20230929", "20230930 23:59:50"])),
                np.array([False, True]))


def test_real_calendar_through_the_engine():
    engine = Expression()
    assert engine.solve("get_first_day_of_year('current_date', False)", {"current_date": "20250527"}) == "20250101"
    assert engine.solve('is_first_day_of_year(d, False, "BR")', {"d": "20230101"}) is False
    assert engine.solve('get_last_day_of_month(d, True, "BR")', {"d": ["20231101", None, "x"]}) == \
        ["20231130", None, None]
    assert engine.solve('get_first_day_of_week(d, True, "BR")', {"d": "20250302"}) == "20250305"


def test_a_period_without_eligible_day_gives_none_and_false(holidays_of_br):
    holidays_of_br(*[f"202306{n:02d}" for n in range(11, 18)])
    assert call("get_first_day_of_week", "20230614", False, "BR") is None
    assert call("get_last_day_of_week", "20230614", True, "BR") is None
    assert call("is_first_day_of_week", "20230611", False, "BR") is False
    assert same(call("get_last_day_of_week", obj("20230614", "20230618"), True, "BR"),
                obj(None, D("20230623")))


def test_library_errors_pass_through():
    with pytest.raises(ValueError, match="^Unknown calendar: XX$"):
        call("get_last_day_of_month", "20230101", False, "XX")
    with pytest.raises(ValueError, match="^Unknown calendar: XX$"):
        call("get_last_day_of_month", np.array(["20230101"]), False, "XX")
    # no date, no library call
    assert same(call("get_last_day_of_month", obj(None), False, "XX"), obj(None))


def test_holidays_are_read_at_every_call(holidays_of_br):
    holidays_of_br("20230630")
    assert call("get_last_day_of_month", "20230601", False, "BR") == D("20230629")
    holidays_of_br()
    assert call("get_last_day_of_month", "20230601", False, "BR") == D("20230630")


# --- arrays: the native paths give what the element loop gives ------------------------------

ELEMENTS = st.one_of(
    st.dates(dt.date(1, 1, 1), dt.date(9999, 12, 31)).map(lambda x: x.strftime("%Y%m%d").zfill(8)),
    st.datetimes(dt.datetime(1990, 1, 1), dt.datetime(2040, 1, 1)).map(lambda x: x.strftime("%Y%m%d %H:%M:%S")),
    st.sampled_from([None, "20231515", "20230229", "20230101 24:00:00", "20230101 23:60:00", "00000101",
                     "2023-07-04", "202311 1", "２０２３０１０１", "invalid", "", 20230101, True, 1.5,
                     dt.time(1, 2), D("20240229"), DateTime(2023, 6, 30, 12, 30, 45),
                     DateTime(2023, 6, 30, 23, 30, tzinfo="America/New_York"),
                     DateTime(2023, 6, 30, 1, 2, 3, 4), dt.date(2023, 1, 1), np.str_("20230102")]),
)
ALL_NAMES = PART_NAMES + BOUNDARY_NAMES + ["cast_date", "to_iso_format", "to_timestamp",
                                           "to_ordinal_days", "to_date_format"]
OPTIONS = {name: [(False, None), (True, "BR"), (False, "ANBIMA"), (True, None)] for name in BOUNDARY_NAMES}
OPTIONS["cast_date"] = [(None, False), (None, True), (0, False)]
OPTIONS["to_date_format"] = [("%A %Y",), ("%d/%m/%Y %%Y%Y",), ("%Y-%m-%d %H:%M:%S",)]


def element_loop(name, values, *options):
    return np.array([call(name, v, *options) for v in values])


@settings(max_examples=60, deadline=None)
@given(st.lists(ELEMENTS, min_size=1, max_size=12), st.sampled_from(ALL_NAMES), st.data())
def test_arrays_agree_with_the_element_loop(values, name, data):
    options = data.draw(st.sampled_from(OPTIONS.get(name, [()])))
    expected = element_loop(name, values, *options)
    assert same(call(name, obj(*values), *options), expected)
    if all(isinstance(v, str) for v in values):
        assert same(call(name, np.array(values), *options), expected)


@settings(max_examples=40, deadline=None)
@given(st.lists(st.one_of(st.dates(dt.date(1, 1, 1), dt.date(9999, 12, 31)).map(
    lambda x: f"{x.year:04d}-{x.month}-{x.day:02d}"), st.sampled_from(
    ["2023-06-30", "2023-02-29", "2023-13-01", "0000-01-01", "2023-06-30 ", "2023-6-30", None, 5,
     "２０２３-06-30"])), min_size=1, max_size=10),
    st.sampled_from(["%Y-%m-%d", "%Y-%m-%d %H", "%d/%m/%Y", "%Y%m%d", "%Y-%m-%d %%"]), st.booleans())
def test_reading_formats_agree_with_the_element_loop(values, fmt, with_time):
    expected = element_loop("from_date_format", values, fmt, with_time)
    assert same(call("from_date_format", obj(*values), fmt, with_time), expected)


PLAIN_FORMATS = ["%Y-%m-%d", "%d/%m/%Y %H:%M:%S", "%Y%m%d%H%M", "T%Y.%m.%dZ", "%m%d%Y %%", "%Y %m %d"]


def written(moment, fmt):
    """The text `fmt` gives for `moment`, every field at its full width."""
    fields = {"Y": f"{moment.year:04d}", "m": f"{moment.month:02d}", "d": f"{moment.day:02d}",
              "H": f"{moment.hour:02d}", "M": f"{moment.minute:02d}", "S": f"{moment.second:02d}",
              "%": "%"}
    parts, i = [], 0
    while i < len(fmt):
        if fmt[i] == "%":
            parts.append(fields[fmt[i + 1]])
            i += 2
        else:
            parts.append(fmt[i])
            i += 1
    return "".join(parts)


@settings(max_examples=80, deadline=None)
@given(st.datetimes(dt.datetime(1, 1, 1), dt.datetime(9999, 12, 31)), st.sampled_from(PLAIN_FORMATS),
       st.integers(0, 30), st.sampled_from(["", "0", "9", " ", "-", "a"]))
def test_formats_read_here_agree_with_the_hosts_strptime(moment, fmt, where, change):
    text = written(moment.replace(microsecond=0), fmt)
    if change:  # one character changed, or inserted at the end
        text = text[:where] + change + text[where + 1:]
    try:
        host = DateTime(*dt.datetime.strptime(text, fmt).timetuple()[:6])
    except ValueError:
        host = None
    assert same(call("from_date_format", np.array([text]), fmt, True), obj(host))
    assert same(call("from_date_format", obj(text), fmt, True), obj(host))


def test_a_default_that_numpy_looks_into_gives_numpys_array():
    assert same(call("cast_date", obj("x", "y"), (1, 2)), np.array([[1, 2], [1, 2]]))
    with pytest.raises(ValueError, match="inhomogeneous"):
        call("cast_date", obj("20230101", "x"), [1, 2])


def test_formats_read_here_agree_with_the_host():
    for text, fmt in [("2023-06-30", "%Y-%m-%d"), ("30/06/2023 23:59:58", "%d/%m/%Y %H:%M:%S"),
                      ("T2023.06.30", "T%Y.%m.%d"), ("2023063015", "%Y%m%d%H"), ("20230630%", "%Y%m%d%%")]:
        host = dt.datetime.strptime(text, fmt)
        assert same(call("from_date_format", np.array([text]), fmt, True),
                    obj(DateTime(*host.timetuple()[:6])))


def test_hostile_elements_cannot_break_the_walk():
    values = obj("20230101", None, "20230102")

    class Shrinking(str):
        def __len__(self):
            values.resize(0, refcheck=False)
            return 8

    values[1] = Shrinking("20230101")
    # The walk stops where the array now ends.
    assert same(call("get_year", values), np.array([2023, 2023]))

    class ShrinksWhenWritten:
        def __str__(self):
            values.resize(0, refcheck=False)
            return "odd"

    # A warning's text that empties the array: the walk ends after that element.
    class ShrinksWhenRead:
        def __sub__(self, other):
            values.resize(0, refcheck=False)
            return 5

        def __index__(self):
            values.resize(0, refcheck=False)
            return 86400

    # A number that empties the array as it is read: the walk ends after it.
    values = obj(1, ShrinksWhenRead(), 2)
    assert same(call("from_ordinal_days", values), np.array(["00010101", "00010106"]))
    values = obj(0, ShrinksWhenRead(), 0)
    assert same(call("from_timestamp", values), obj(D("19700101"), D("19700102")))

    for name, options, expected in [
        ("get_year", (), obj(2023, None)),
        ("is_last_day_of_month", (True, "BR"), np.array([False, False])),
        ("to_iso_format", (), obj("2023-01-01", None)),
        ("cast_date", (), obj(D("20230101"), None)),
    ]:
        values = obj("20230101", ShrinksWhenWritten(), "20230102", None)
        assert same(call(name, values, *options), expected)


# A signal handler that reshapes the array again and again while a walk reads its
# numbers (no Python code runs between the walk's polls, so the handler runs at one):
# the walk reads each entry through the layout it followed last, and ends where the
# array is no longer one-dimensional, or, when the array was reshaped before the call
# began, goes on as the element loop does (a row gives None).  Entries lie right before
# an unreadable page, so that a read past them faults.
RESHAPED_BY_A_HANDLER = """
import ctypes, mmap, signal, sys
import numpy as np
from tamblix.sdk.engines.expression.functions import date as d

libc = ctypes.CDLL(None)
libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
N = 2048
dtype, values, function = sys.argv[1:4]
size = N * np.dtype(dtype).itemsize
pages = -(-size // mmap.PAGESIZE)
memory = mmap.mmap(-1, (pages + 1) * mmap.PAGESIZE)
x = np.frombuffer(memory, dtype, N, pages * mmap.PAGESIZE - size)
assert libc.mprotect(x.ctypes.data + size, mmap.PAGESIZE, 0) == 0  # PROT_NONE
x[:] = eval(values)
whole = getattr(d, function)(x).tolist()

def reshape(*_):
    x.shape = (N // 2, 2) if x.ndim == 1 else (N,)

answers = set()
signal.signal(signal.SIGALRM, reshape)
signal.setitimer(signal.ITIMER_REAL, 2e-4, 2e-4)
for _ in range(100):
    x.shape = (N,)
    try:
        got = getattr(d, function)(x).tolist()
        right = len(got) <= N and all(g is None or g == w for g, w in zip(got, whole))
        answers.add("right" if right else f"misread {got!r:.200}")
    except (ValueError, TypeError) as error:
        answers.add(type(error).__name__)
signal.setitimer(signal.ITIMER_REAL, 0)
print(sorted(answers))
"""


@pytest.mark.parametrize("dtype, values, function", [
    ("f8", "np.arange(N) * 86400.0", "func_from_timestamp"),
    ("i4", "np.arange(N) + 1", "func_from_ordinal_days"),
])
def test_numbers_reshaped_by_a_handler_while_read(dtype, values, function):
    done = run_python(RESHAPED_BY_A_HANDLER, dtype, values, function)
    assert done.returncode == 0, done.stderr[-3000:]
    assert set(eval(done.stdout)) <= {"right", "ValueError", "TypeError"}, done.stdout


def test_the_element_loop_reads_the_library_once_per_call(monkeypatch):
    import tamblix.core.datetime as library

    reads = []

    class Counted(types.ModuleType):
        def __getattribute__(self, name):
            if name in ("Date", "DateTime"):
                reads.append(name)
            return super().__getattribute__(name)

    monkeypatch.setattr(library, "__class__", Counted)
    counts = []
    for size in (3, 300):
        reads.clear()
        # Numbers of an array go through the element loop, each cast with a warning.
        assert call("get_year", np.arange(size)).tolist() == [None] * size
        counts.append(len(reads))
    assert 0 < counts[0] == counts[1]

    # A library rebound between calls is the one the next call reads.
    texts = np.array(["20230101", "20230102"], dtype=np.dtypes.StringDType())

    class Later(Date):
        pass

    assert [type(v) for v in call("cast_date", texts)] == [Date, Date]
    monkeypatch.setattr(library, "Date", Later)
    assert [type(v) for v in call("cast_date", texts)] == [Later, Later]


@pytest.mark.parametrize("name", ALL_NAMES)
def test_array_paths_keep_reference_counts(name):
    text, moment, other = "".join(["2023", "0630"]), DateTime(2023, 6, 30, 12, 30), object()
    values = obj(text, moment, None, other, D("20230630"))
    options = OPTIONS.get(name, [()])[-1]
    before = [sys.getrefcount(v) for v in (text, moment, other, values)]
    for _ in range(50):
        call(name, values, *options)
        call(name, values[:1].astype(str), *options)
    assert [sys.getrefcount(v) for v in (text, moment, other, values)] == before


# --- the reading side over arrays: the native paths give what the element loop gives --------


def outcome(function):
    """The value, or the error's kind and text, with the host warnings raised meanwhile."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value = function()
        except Exception as error:  # the same error, in the same place
            value = (type(error), str(error))
    return value, [(w.category, str(w.message)) for w in caught]


def agrees_with_the_element_loop(name, values, *options):
    expected, expected_warnings = outcome(lambda: element_loop(name, values, *options))
    actual, actual_warnings = outcome(lambda: call(name, values, *options))
    if isinstance(expected, tuple):
        assert actual == expected
    else:
        assert same(actual, expected)
        # Read date-times are in UTC: the host's own zone object, as the readers make it.
        zones = {(v.tzinfo is UTC, v.tzinfo) for v in actual.tolist() if isinstance(v, DateTime)}
        assert zones <= {(v.tzinfo is UTC, v.tzinfo) for v in expected.tolist() if isinstance(v, DateTime)}
    assert actual_warnings == expected_warnings


FIRST_SECOND, LAST_SECOND = -62135596800, 253402300799  # 0001-01-01 00:00:00 and 9999-12-31 23:59:59 UTC
EDGE_NUMBERS = [None, True, False, "5", 2.5, -0.5, 1.0, 365.0, float("nan"), float("inf"), 2**63, -2**64,
                0, 1, 2, 3652058, 3652059, 3652060, FIRST_SECOND, FIRST_SECOND - 1, FIRST_SECOND + 86399,
                LAST_SECOND, LAST_SECOND + 1, LAST_SECOND - 86400, 1677776015, -1, 86399.5, 86399.9999996]
NUMBERS = st.one_of(st.integers(-5, 3652065), st.integers(FIRST_SECOND - 10**6, LAST_SECOND + 10**6),
                    st.integers(-2**70, 2**70), st.floats(-1e13, 1e13), st.sampled_from(EDGE_NUMBERS))


def number_arrays(values):
    """The object array of the values, and the numeric arrays NumPy makes of them where it can."""
    yield obj(*values)
    if all(type(v) is int and -2**63 <= v < 2**63 for v in values):
        yield np.array(values, dtype=np.int64)
        if all(-2**31 <= v < 2**31 for v in values):
            yield np.array(values, dtype=np.int32)
    if all(type(v) in (int, float) and abs(v) < 1e300 for v in values):
        yield np.array(values, dtype=np.float64)


@settings(max_examples=80, deadline=None)
@given(st.lists(NUMBERS, min_size=1, max_size=12), st.booleans())
def test_day_numbers_and_timestamps_agree_with_the_element_loop(values, with_time):
    for values_array in number_arrays(values):
        agrees_with_the_element_loop("from_ordinal_days", values_array)
        agrees_with_the_element_loop("from_timestamp", values_array, with_time)


@pytest.mark.parametrize("values", [
    np.array([-128, 1, 127], dtype=np.int8),  # the host's subtraction overflows at -128, with a warning
    np.array([np.iinfo(np.int64).min, 1], dtype=np.int64),
    np.array([1, 2**32], dtype=np.uint64),
    np.array([1.0, 365.0], dtype=np.float32),
    np.array([True, False]),
    np.array([1, 3652059, 1, 737792], dtype=np.int64)[::2],
    np.array([1, 2, 3], dtype=np.int64).astype(np.dtype(np.int64).newbyteorder()),
])
def test_other_number_arrays_agree_with_the_element_loop(values):
    agrees_with_the_element_loop("from_ordinal_days", values)
    for with_time in (False, True):
        agrees_with_the_element_loop("from_timestamp", values, with_time)


def iso_text(moment, layout):
    date = f"{moment.year:04d}-{moment.month:02d}-{moment.day:02d}"
    clock = f"{moment.hour:02d}:{moment.minute:02d}:{moment.second:02d}"
    return {"date": date, "basic": date.replace("-", ""), "T": f"{date}T{clock}", " ": f"{date} {clock}",
            "fraction": f"{date}T{clock}.{moment.microsecond:06d}", "offset": f"{date}T{clock}+03:00",
            "Z": f"{date}T{clock}Z", "minutes": f"{date}T{clock[:5]}"}[layout]


ISO_TEXTS = st.one_of(
    st.builds(iso_text, st.datetimes(dt.datetime(1, 1, 1), dt.datetime(9999, 12, 31, 23, 59, 59)),
              st.sampled_from(["date", "basic", "T", " ", "date", "basic", "T", "fraction", "offset", "Z",
                               "minutes"])),
    st.sampled_from([None, 5, "Invalid", "", "2023-02-29", "2023-06-31", "0000-01-01", "00000101",
                     "2023-06-30T24:00:00", "2023-06-30T23:60:00", "2023-06-30T23:59:60", "2023-06-30X12:30:45",
                     "2023-06-30t12:30:45", "2023-06-3012:30:45", "２０２３-06-30", "2023-06-30T12:30:4５",
                     "2023-W26-5", "2023-181", "10000-01-01", "-002-01-01", np.str_("2023-06-30"),
                     DateTime(2023, 6, 30), Date(2023, 6, 30)]),
)


@settings(max_examples=80, deadline=None)
@given(st.lists(ISO_TEXTS, min_size=1, max_size=12), st.booleans(), st.integers(0, 20),
       st.sampled_from(["", "0", "9", " ", "-", ":", "T", "a"]))
def test_iso_texts_agree_with_the_element_loop(values, with_time, where, change):
    if change and isinstance(values[0], str):  # one character of the first text changed
        values[0] = values[0][:where] + change + values[0][where + 1:]
    agrees_with_the_element_loop("from_iso_format", obj(*values), with_time)
    if all(isinstance(v, str) for v in values):
        agrees_with_the_element_loop("from_iso_format", np.array(values), with_time)


def test_reading_side_edges_of_the_library_range():
    assert same(call("from_ordinal_days", np.array([1, 3652059, 0, 3652060])),
                obj("00010101", "99991231", None, None))
    assert same(call("from_ordinal_days", np.array([1, 3652059])), np.array(["00010101", "99991231"]))
    assert same(call("from_timestamp", np.array([FIRST_SECOND, LAST_SECOND, LAST_SECOND + 1]), True),
                obj(DateTime(1, 1, 1), DateTime(9999, 12, 31, 23, 59, 59), None))
    assert same(call("from_iso_format", np.array(["0001-01-01", "99991231", "9999-12-31T23:59:59"])),
                obj(D("00010101"), D("99991231"), D("99991231")))


# Each replaced piece of the library is called for every element, as the element loop calls it.
REPLACED_READERS = [
    (DateTime, "fromtimestamp", classmethod(lambda cls, s: DateTime(2000, 1, 1)),
     "from_timestamp", np.array([0, 86400]), obj(D("20000101"), D("20000101"))),
    (DateTime, "fromisoformat", classmethod(lambda cls, s: DateTime(2000, 1, 1)),
     "from_iso_format", np.array(["2023-06-30", "20230701"]), obj(D("20000101"), D("20000101"))),
    (DateTime, "fromisoformat", classmethod(lambda cls, s: DateTime(2000, 1, 1)),
     "from_ordinal_days", np.array([1, 2]), np.array(["20000101", "20000102"])),
    (Date, "ensure", classmethod(lambda cls, value: "ensured"),
     "from_timestamp", np.array([0, 86400]), np.array(["ensured", "ensured"])),
    (Date, "ensure", classmethod(lambda cls, value: "ensured"),
     "from_iso_format", obj("2023-06-30"), np.array(["ensured"])),
    (Date, "strftime", lambda self, fmt=None: "x",
     "from_ordinal_days", np.array([1, 2]), np.array(["0000000x", "0000000x"])),
    (DateTime, "__add__", lambda self, span: DateTime(2000, 1, 1),
     "from_ordinal_days", np.array([5]), np.array(["20000101"])),
    (date_mixin, "timedelta", lambda days: dt.timedelta(days=int(days) + 1),
     "from_ordinal_days", np.array([1, 2]), np.array(["00010102", "00010103"])),
]


@pytest.mark.parametrize("owner, name, replacement, function, values, expected", REPLACED_READERS)
def test_replaced_readers_are_called_over_arrays(monkeypatch, owner, name, replacement, function, values,
                                                 expected):
    monkeypatch.setattr(owner, name, replacement)
    assert same(call(function, values), expected)


# --- dates leaving the engine: written here as the host's strftime() writes them -------------


class OwnDate(Date):
    __slots__ = ()


class OwnText(DateTime):
    __slots__ = ()

    def strftime(self, fmt=None):
        return "own text"


LEAVING = st.one_of(
    st.dates(dt.date(1, 1, 1), dt.date(9999, 12, 31)).map(lambda x: Date(x.year, x.month, x.day)),
    st.datetimes(dt.datetime(1, 1, 1), dt.datetime(9999, 12, 31)).map(
        lambda x: DateTime(x.year, x.month, x.day, x.hour, x.minute, x.second, x.microsecond)),
    st.datetimes(dt.datetime(2, 1, 1), dt.datetime(9998, 12, 31)).map(
        lambda x: DateTime(x.year, x.month, x.day, x.hour, x.minute, x.second, "America/New_York")),
    st.dates(dt.date(1, 1, 1), dt.date(9999, 12, 31)).map(lambda x: OwnDate(x.year, x.month, x.day)),
    st.sampled_from([None, 1.5, float("nan"), 7, "20230101", dt.date(2023, 1, 2), dt.time(1, 2, 3),
                     OwnText(2023, 1, 2), np.float64(2.5), Date(1, 1, 1), DateTime(9999, 12, 31, 23, 59, 59)]),
)


@settings(max_examples=80, deadline=None)
@given(st.lists(LEAVING, max_size=12))
def test_dates_leave_as_the_hosts_strftime_writes_them(values):
    converted = convert_to_external_value(obj(*values))
    # The library's dates by their own strftime; any other value as one element leaves.
    expected = [v.strftime() if isinstance(v, (Date, DateTime)) else sanitize(v) for v in values]
    assert converted == expected and list(map(type, converted)) == list(map(type, expected))


@pytest.mark.parametrize("owner", [Date, DateTime])
def test_a_replaced_strftime_writes_the_texts_that_leave(monkeypatch, owner):
    values = obj(Date(2023, 1, 2), DateTime(2023, 1, 2, 3, 4, 5), Date(2023, 1, 2))
    expected = ["replaced" if type(v) is owner else v.strftime() for v in values]
    monkeypatch.setattr(owner, "strftime", lambda self, fmt=None: "replaced")
    assert convert_to_external_value(values) == expected


def test_a_replaced_attribute_lookup_reaches_the_texts_that_leave(monkeypatch):
    def lookup(self, name):
        return (lambda fmt=None: "looked up") if name == "strftime" else object.__getattribute__(self, name)

    monkeypatch.setattr(Date, "__getattribute__", lookup)
    assert convert_to_external_value(obj(Date(2023, 1, 2), DateTime(2023, 1, 2))) == ["looked up",
                                                                                     "20230102 00:00:00"]


def test_a_strftime_replaced_while_leaving_reaches_the_later_dates(monkeypatch):
    class Replacing(float):
        def __class__(self):  # read by the instance tests of the host's call
            monkeypatch.setattr(Date, "strftime", lambda self, fmt=None: "replaced")
            return float

        __class__ = property(__class__)

    values = obj(Date(2023, 1, 2), Replacing(1.5), Date(2023, 1, 2))
    assert convert_to_external_value(values) == ["20230102", 1.5, "replaced"]


# Days near one another (the table of days) and anywhere in the calendar.
SOLVED_MOMENTS = st.one_of(
    st.datetimes(dt.datetime(2023, 11, 1), dt.datetime(2024, 3, 1)),
    st.datetimes(dt.datetime(1, 1, 1), dt.datetime(9999, 12, 31, 23, 59, 59)),
    st.sampled_from([None, "no date"]),
)


@settings(max_examples=80, deadline=None)
@given(st.lists(SOLVED_MOMENTS, max_size=40), st.booleans())
def test_solved_dates_are_the_librarys_strftime(values, timed):
    texts = obj(*[v.isoformat() if isinstance(v, dt.datetime) else v for v in values])

    def written(v):
        if not isinstance(v, dt.datetime):
            return None
        if timed:
            return DateTime(v.year, v.month, v.day, v.hour, v.minute, v.second).strftime()
        return Date(v.year, v.month, v.day).strftime()

    solved = Expression().solve(f"from_iso_format(s, {timed})", {"s": texts})
    assert solved == [written(v) for v in values]


def test_a_long_column_of_dates_leaves_as_its_strftime():
    # Half the days within a century, met many times; half anywhere, beyond the
    # table of days around the first one met.
    days = np.random.default_rng(5).integers(1, 3_652_059, 20_000)
    days[::2] = 700_000 + days[::2] % 40_000
    texts = obj(*[dt.date.fromordinal(int(day)).isoformat() for day in days])
    solved = Expression().solve("from_iso_format(s)", {"s": texts})
    assert solved == [Date.fromordinal(int(day)).strftime() for day in days]


def test_runs_of_dates_among_other_results_leave_in_order():
    # Runs of days longer and shorter than a walk reads between two polls, broken
    # by date-times, other values and a subclass that writes its own text; also
    # through a strided view.
    class Own(Date):
        def strftime(self, fmt=None):
            return "own"

    rng = np.random.default_rng(11)
    kinds = [lambda i: Date.fromordinal(738_000 + i % 97), lambda i: DateTime(2024, 1, 5, 6, 7, i % 60),
             lambda i: None, lambda i: "text", lambda i: i, lambda i: Own(2024, 1, 4)]
    values = []
    for run in rng.integers(1, 150, 80):
        kind = kinds[0] if rng.random() < 0.6 else kinds[rng.integers(1, len(kinds))]
        values += [kind(len(values) + i) for i in range(run)]
    column = obj(*values)
    expected = [v.strftime() if isinstance(v, (Date, DateTime)) else v for v in values]
    engine = Expression()
    assert engine._sanitize_output(column) == expected
    assert engine._sanitize_output(column[1::3]) == expected[1::3]


def test_solved_dates_take_a_replaced_strftime(monkeypatch):
    texts = obj("2024-01-03", None, "2024-01-03")
    monkeypatch.setattr(Date, "strftime", lambda self, fmt=None: "replaced")
    assert Expression().solve("from_iso_format(s)", {"s": texts}) == ["replaced", None, "replaced"]
    assert Expression().solve("from_iso_format(s, True)", {"s": texts}) == [
        "20240103 00:00:00", None, "20240103 00:00:00"]


def test_results_are_checked_before_a_text_is_written():
    calls = []

    class Recording(Date):
        def strftime(self, fmt=None):
            calls.append(self)
            return "recorded"

    engine = Expression()
    values = [Date(2024, 1, 3), Recording(2024, 1, 4), None, DateTime(2024, 1, 5, 6, 7, 8), 2.5]
    assert engine._sanitize_output(obj(*values)) == ["20240103", "recorded", None, "20240105 06:07:08",
                                                       2.5]
    assert calls == [Recording(2024, 1, 4)]
    for invalid in [obj(Date(2024, 1, 3), {}), obj(Date(2024, 1, 3), Recording(2024, 1, 4), {})]:
        with pytest.raises(ValueError, match="^Invalid type for vectorial argument None, "):
            engine._sanitize_output(invalid)
    assert len(calls) == 1


def test_arguments_are_all_checked_before_any_is_copied():
    # The check of `x` runs the host's code, which changes `d` before it is copied.
    texts = obj("20240103")

    class Claiming:
        @property
        def __class__(self):
            texts[0] = "20250101"
            return float

    solved = Expression().solve('date_delta(d, len(x), "D")', {"d": texts, "x": obj(Claiming())})
    assert solved == ["20250102"]


def test_date_results_through_the_engine():
    engine = Expression()
    texts = np.array(["20240103", "20241231", None, "20240103"], dtype=object)
    assert engine.solve('date_delta(d, 5, "B", "BR")', {"d": texts}) == ["20240110", "20250108", None,
                                                                        "20240110"]
    assert engine.solve("from_iso_format(s, True)", {"s": ["0001-01-01", "9999-12-31T23:59:59"]}) == [
        "00010101 00:00:00", "99991231 23:59:59"]


# --- the module -----------------------------------------------------------------------------

NAMES = ["cast_date", "now", "today", "time", *PART_NAMES, "from_iso_format", "to_iso_format",
         "from_timestamp", "to_timestamp", "from_ordinal_days", "to_ordinal_days", "from_date_format",
         "to_date_format", *BOUNDARY_NAMES]


def test_the_family_is_complete():
    from tamblix._native import families
    # The family's other functions are tested in test_date_offset_functions.py.
    assert set(NAMES) <= {k[5:] for k in families.define("date", "x")}
    assert len(NAMES) == 41
    for name in NAMES:
        assert get_functions()[name] is getattr(d, "func_" + name)


def test_module_bindings():
    assert isinstance(d.log, Logger) and d.log.name == d.__name__
    assert d.time is dt.time and d.Date is Date and d.DateTime is DateTime
    assert d.DEFAULT_DATE_FORMAT == "%Y%m%d"
    assert {"cast_date", "cast_int", "cast_np_array", "cast_string", "vectorize", "timedelta", "np", "Any"} <= set(vars(d))
    assert str(inspect.signature(d.func_now)) == "(tzinfo=None)"
    assert str(inspect.signature(d.func_time)) == "(tzinfo=None)"
    assert str(inspect.signature(d.func_today)) == "()"
    assert d.func_get_year.__name__ == "wrapper"
