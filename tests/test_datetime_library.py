"""The date library tamblix.core.datetime: types, parsing, output, parts, calendars,
business days, offsets and differences, period boundaries and date expressions."""

import copy
import calendar
import datetime as dt
import os
import pickle
import subprocess
import sys
import time

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from child_process import TIMEOUT
from holiday_reference import reference_holidays

import tamblix.core.datetime.calendar as calendar_module
from tamblix.core.datetime import Date, DateTime
from tamblix.core.datetime import date_settings
from tamblix.core.datetime.calendar import get_holidays
from tamblix.core.datetime.date_mixin import timedelta

UTC = dt.timezone.utc
INVALID_PERIODICITY = "Invalid periodicity. Please choose one of the following: D, B, W, M, Y."


def day(text):
    return Date.strptime(text)


@pytest.fixture
def substitute(monkeypatch):
    """Puts a holiday source with the given days in place of the library's own and
    returns the list of calls it receives."""

    def install(*days):
        table = {day(text): "hypothetical" for text in days}
        calls = []

        def fake_get_holidays(calendar, years=None):
            calls.append((calendar, years))
            return dict(table)  # every day, whatever the years asked: the library sorts them

        monkeypatch.setattr(calendar_module, "get_holidays", fake_get_holidays)
        return calls

    return install


# --- modules, settings and types -------------------------------------------------------


def test_settings_and_span_type():
    assert date_settings.DEFAULT_DATE_FORMAT == "%Y%m%d"
    assert date_settings.DEFAULT_DATE_FORMAT_LEN == 8
    assert date_settings.DEFAULT_DATE_TIME_FORMAT_LEN == 17
    assert dt.time(12, 30).strftime(date_settings.DEFAULT_TIME_FORMAT) == "12:30:00"
    assert DateTime(2023, 1, 1) + timedelta(days=2) == DateTime(2023, 1, 3)


def test_date_time_is_not_a_date_and_both_are_plain_objects():
    value, moment = Date(2023, 7, 4), DateTime(2023, 7, 4, 1, 2, 3)
    assert not isinstance(moment, Date)
    assert not isinstance(value, DateTime)
    assert isinstance(value, dt.date) and isinstance(moment, dt.datetime)
    assert np.array([value, None]).dtype == object
    assert np.array([moment, value]).dtype == object
    assert value and moment and Date(1, 1, 1)


@pytest.mark.parametrize("value", [Date(2024, 2, 29), DateTime(2023, 7, 4, 1, 2, 3),
                                   DateTime(2023, 7, 4, 1, 2, 3, "America/New_York")])
def test_values_survive_pickle_and_copy(value):
    for clone in (pickle.loads(pickle.dumps(value)), copy.deepcopy(value)):
        assert clone == value and type(clone) is type(value)
        assert getattr(clone, "tzinfo", None) == getattr(value, "tzinfo", None)


def test_fresh_interpreter_uses_the_library_and_exits_cleanly():
    script = """
import tamblix.core.datetime.calendar as calendar
from tamblix.core.datetime import Date
assert Date(2024, 2, 9).delta(1, "B", "BR") == Date(2024, 2, 14)
calendar.get_holidays = lambda code, years=None: {Date(2024, 2, 9): "x"}
assert not Date.is_business_day(Date(2024, 2, 9), calendar="BR")
print(Date.strptime("20240209").strftime(), flush=True)
"""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run([sys.executable, "-X", "dev", "-c", script], capture_output=True,
                            text=True, env=env, timeout=TIMEOUT)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "20240209\n" and result.stderr == ""


def test_date_time_is_utc_unless_a_zone_is_given():
    assert DateTime(2023, 7, 4, 1, 2, 3).tzinfo is UTC
    zoned = DateTime(2023, 7, 4, 1, 2, 3, "America/New_York")
    assert str(zoned.tzinfo) == "America/New_York" and zoned.hour == 1
    assert DateTime(2023, 7, 4, 1, 2, 3, 500).microsecond == 500


# --- construction and parsing ------------------------------------------------------------


@pytest.mark.parametrize("call, expected", [
    (lambda: Date.strptime("20230704"), Date(2023, 7, 4)),
    (lambda: Date.strptime("00010101"), Date(1, 1, 1)),
    (lambda: Date.strptime("04/07/2023", "%d/%m/%Y"), Date(2023, 7, 4)),
    (lambda: Date.strptime(np.str_("20230704")), Date(2023, 7, 4)),
    (lambda: DateTime.strptime("20231231 23:59:59"), DateTime(2023, 12, 31, 23, 59, 59)),
    (lambda: DateTime.strptime("2023/06/30", "%Y/%m/%d"), DateTime(2023, 6, 30)),
    (lambda: DateTime.strptime("2023-06-30 10:00 +0200", "%Y-%m-%d %H:%M %z"),
     DateTime(2023, 6, 30, 8)),
    (lambda: DateTime.fromisoformat("2023-06-30T12:30:45"), DateTime(2023, 6, 30, 12, 30, 45)),
    (lambda: DateTime.fromisoformat("2023-06-30T00:00:00"), DateTime(2023, 6, 30)),
    (lambda: DateTime.fromisoformat("00010101"), DateTime(1, 1, 1)),
    (lambda: DateTime.fromisoformat("20230701"), DateTime(2023, 7, 1)),
    (lambda: DateTime.fromisoformat("2023-06-30T12:30:45+02:00"), DateTime(2023, 6, 30, 10, 30, 45)),
    (lambda: Date.fromisoformat("00010101"), Date(1, 1, 1)),
    (lambda: Date.fromisoformat("2023-06-30"), Date(2023, 6, 30)),
    (lambda: Date.fromisoformat("2023-06-30T12:30:45"), Date(2023, 6, 30)),
    (lambda: DateTime.fromtimestamp(1677776015), DateTime(2023, 3, 2, 16, 53, 35)),
    (lambda: DateTime.fromtimestamp(1677776000), DateTime(2023, 3, 2, 16, 53, 20)),
    (lambda: DateTime.date_to_date_time(Date(2023, 6, 30), "FIRST_MINUTE"), DateTime(2023, 6, 30)),
    (lambda: DateTime.date_to_date_time(Date(2023, 6, 30), "LAST_MINUTE"),
     DateTime(2023, 6, 30, 23, 59, 59)),
    (lambda: Date.ensure(DateTime(2023, 6, 30, 23, 59, 59)), Date(2023, 6, 30)),
    (lambda: Date.ensure(DateTime(2023, 6, 30, 23, 0, 0, "America/New_York")), Date(2023, 6, 30)),
    (lambda: Date.ensure(Date(2023, 6, 30)), Date(2023, 6, 30)),
    (lambda: Date.ensure(dt.date(2023, 6, 30)), Date(2023, 6, 30)),
    (lambda: Date.ensure("20231231 23:59:59"), Date(2023, 12, 31)),
])
def test_construction(call, expected):
    result = call()
    assert result == expected and type(result) is type(expected)
    if isinstance(result, DateTime):
        assert result.utcoffset() is not None


def test_read_date_times_are_utc_and_keep_their_time():
    parsed = DateTime.strptime("20231231 23:59:59")
    assert parsed.tzinfo is UTC and (parsed.hour, parsed.minute, parsed.second) == (23, 59, 59)
    assert DateTime.fromisoformat("2023-06-30T12:30:45").tzinfo is UTC
    assert DateTime.fromtimestamp(1677776015).tzinfo is UTC
    assert DateTime.date_to_date_time(Date(2023, 6, 30), "FIRST_MINUTE").timestamp() == 1688083200.0


@pytest.mark.parametrize("call, error", [
    (lambda: Date.strptime("20231515"), ValueError),
    (lambda: Date.strptime("20230230"), ValueError),
    (lambda: Date.strptime("2023-07-04"), ValueError),
    (lambda: Date.strptime(None), TypeError),
    (lambda: Date.strptime("2023", "%Q"), ValueError),
    (lambda: DateTime.strptime("20231231 24:00:00"), ValueError),
    (lambda: DateTime.strptime(None, "%Y"), TypeError),
    (lambda: DateTime.strptime("2023-06-30", "%Y/%m/%d"), ValueError),
    (lambda: DateTime.fromisoformat(None), TypeError),
    (lambda: DateTime.fromisoformat("Invalid"), ValueError),
    (lambda: Date.fromisoformat("Invalid"), ValueError),
    (lambda: DateTime.fromtimestamp(None), TypeError),
    (lambda: DateTime.fromtimestamp("1677776015"), TypeError),
    (lambda: DateTime.fromtimestamp(1e300), (OverflowError, ValueError, OSError)),
    (lambda: DateTime.date_to_date_time("20230630", "FIRST_MINUTE"), TypeError),
    (lambda: DateTime.date_to_date_time(Date(2023, 6, 30), "NOON"), ValueError),
    (lambda: Date.ensure(20230630), TypeError),
    (lambda: Date.ensure(None), TypeError),
])
def test_construction_failures(call, error):
    with pytest.raises(error):
        call()


def host_reading(parse, text):
    try:
        return parse(text)
    except ValueError:
        return ValueError


@settings(max_examples=300, deadline=None)
@given(st.one_of(st.text(alphabet="0123456789 -/:", min_size=8, max_size=8),
                 st.dates(min_value=dt.date(1, 1, 1)).map(lambda d: d.strftime("%Y%m%d").zfill(8))))
def test_default_date_reading_agrees_with_the_host(text):
    expected = host_reading(lambda t: dt.datetime.strptime(t, "%Y%m%d").date(), text)
    assert host_reading(Date.strptime, text) == expected


@settings(max_examples=300, deadline=None)
@given(st.one_of(st.text(alphabet="0123456789 :", min_size=17, max_size=17),
                 st.datetimes(min_value=dt.datetime(1000, 1, 1)).map(
                     lambda d: d.strftime("%Y%m%d %H:%M:%S"))))
def test_default_date_time_reading_agrees_with_the_host(text):
    expected = host_reading(
        lambda t: dt.datetime.strptime(t, "%Y%m%d %H:%M:%S").replace(tzinfo=UTC), text)
    assert host_reading(DateTime.strptime, text) == expected


@pytest.mark.parametrize("zone", [None, "America/New_York", "UTC", "America/Sao_Paulo", UTC])
def test_now_in_a_zone(zone):
    before = dt.datetime.now(UTC)
    moment = DateTime.now(tzinfo=zone)
    assert type(moment) is DateTime and moment.utcoffset() is not None
    assert abs((moment - before).total_seconds()) < 60
    if zone is None:
        assert moment.tzinfo is UTC


@pytest.mark.parametrize("zone, error", [
    ("Invalid/Zone", ValueError), ("", ValueError), ("../../etc/passwd", ValueError),
    ("x" * 5000, ValueError), (5, TypeError), (np.array(["UTC"]), TypeError),
])
def test_unknown_zones_raise(zone, error):
    with pytest.raises(error):
        DateTime.now(tzinfo=zone)


def test_today_is_the_utc_day():
    today = Date.today()
    assert type(today) is Date
    assert today in {dt.datetime.now(UTC).date(), (dt.datetime.now(UTC) - dt.timedelta(seconds=5)).date()}


# --- output ----------------------------------------------------------------------------------


@pytest.mark.parametrize("value, fmt, expected", [
    (Date(2025, 7, 4), None, "20250704"),
    (DateTime(2025, 7, 4, 12, 30), None, "20250704 12:30:00"),
    (Date(1, 1, 1), None, "00010101"),
    (DateTime(1, 1, 1), None, "00010101 00:00:00"),
    (Date(2023, 6, 30), "%Y/%m/%d", "2023/06/30"),
    (Date(2023, 6, 30), "%Y-%m-%d", "2023-06-30"),
    (Date(1, 1, 1), "%Y-%m-%d", "0001-01-01"),
    (Date(1, 1, 1), "%%Y %%%Y", "%Y %0001"),
    (DateTime(2023, 6, 30, 12, 30, 45), "%Y%m%d %H:%M:%S", "20230630 12:30:45"),
    (Date(2023, 6, 30), "%A %B", "Friday June"),
])
def test_strftime(value, fmt, expected):
    if fmt is None:
        assert value.strftime() == expected
    else:
        assert value.strftime(fmt) == expected
        assert format(value, fmt) == expected


@pytest.mark.parametrize("fmt", [5, None, None.__class__, b"%Y", ["%Y"]])
def test_strftime_needs_text(fmt):
    with pytest.raises(TypeError):
        Date(2023, 6, 30).strftime(fmt)


def test_iso_timestamp_and_time_of_day():
    assert Date(2023, 6, 30).isoformat() == "2023-06-30"
    assert DateTime(2023, 6, 30, 12, 30, 45).isoformat() == "2023-06-30T12:30:45+00:00"
    assert DateTime(2023, 6, 30, 0, 0, 15).timestamp() == 1688083215.0
    time_of_day = DateTime(2023, 6, 30, 12, 30, 45).time()
    assert type(time_of_day) is dt.time and time_of_day == dt.time(12, 30, 45)


# --- parts -----------------------------------------------------------------------------------


PARTS = {
    "20230101": dict(year=2023, quarter=1, month=1, month_name="January", day=1, day_name="Sunday",
                     day_of_year=1, week_of_year=1, week_of_month=1, weekday=6),
    "20230315": dict(quarter=1, month_name="March", day_name="Wednesday"),
    "20230602": dict(week_of_month=1, day_name="Friday"),
    "20230623": dict(week_of_month=4),
    "20230630": dict(week_of_month=5, quarter=2),
    "20230731": dict(quarter=3, month_name="July", day=31, day_name="Monday", day_of_year=212,
                     week_of_year=31, week_of_month=5, weekday=0),
    "20231022": dict(quarter=4, month_name="October"),
    "20231230": dict(day_name="Saturday", weekday=5, week_of_year=52),
    "20231231": dict(quarter=4, month_name="December", day_name="Sunday", day_of_year=365,
                     week_of_year=53, week_of_month=5, weekday=6),
    "20240521": dict(year=2024, quarter=2, month_name="May", day_name="Tuesday", day_of_year=142,
                     week_of_month=3, weekday=1),
    "20241231": dict(day_of_year=366, week_of_year=53),
    "20220101": dict(day_name="Saturday", week_of_year=1),
    "20220102": dict(week_of_year=2),
}


@pytest.mark.parametrize("text, part, expected",
                         [(t, p, e) for t, parts in PARTS.items() for p, e in parts.items()])
@pytest.mark.parametrize("kind", ["date", "date_time"])
def test_parts(text, part, expected, kind):
    value = Date.strptime(text)
    if kind == "date_time":
        value = DateTime(value.year, value.month, value.day, 23, 59, 59, "America/Sao_Paulo")
    got = getattr(value, part)
    assert (got() if part == "weekday" else got) == expected


def test_clock_parts_as_written():
    moment = DateTime.strptime("20240521 14:54:23")
    assert (moment.hour, moment.minute, moment.second) == (14, 54, 23)
    assert not hasattr(Date(2024, 5, 21), "hour")


@given(st.dates(min_value=dt.date(1, 1, 1), max_value=dt.date(9999, 12, 31)))
def test_parts_agree_with_the_host(value):
    ours = Date(value.year, value.month, value.day)
    assert ours.day_of_year == value.timetuple().tm_yday
    assert ours.quarter == (value.month + 2) // 3
    assert ours.day_name == value.strftime("%A") and ours.month_name == value.strftime("%B")
    # Weeks start on Sunday and week 1 holds 1 January: the host's Sunday-based week
    # number, counted from the week of 1 January.
    assert ours.week_of_year == int(value.strftime("%U")) - int(dt.date(value.year, 1, 1).strftime("%U")) + 1
    assert ours.strftime() == f"{value.year:04d}{value.month:02d}{value.day:02d}"


# --- arithmetic ------------------------------------------------------------------------------


def test_arithmetic_and_ordering():
    base = DateTime.fromisoformat("00010101")
    assert Date.ensure(base + timedelta(days=737791)).strftime() == "20210102"
    assert (Date(2023, 7, 1) - Date.fromisoformat("00010101")).days == 738701
    assert DateTime(2023, 7, 5) > DateTime(2023, 7, 1)
    assert not DateTime(2023, 7, 1) > DateTime(2023, 7, 1)
    assert type(Date(2023, 1, 1) + timedelta(days=1)) is Date
    with pytest.raises(OverflowError):
        DateTime(9999, 12, 31) + timedelta(days=1)
    with pytest.raises(OverflowError):
        base + timedelta(days=-1)


@pytest.mark.parametrize("number, expected", [
    (1, "00010101"), (365, "00011231"), (737792, "20210102"),
    (np.int64(365), "00011231"), (np.int32(737792), "20210102"), (np.float64(365.0), "00011231"),
])
def test_day_numbers_from_the_first_day(number, expected):
    # a day number read from an integer array arrives as a NumPy integer
    moved = DateTime.fromisoformat("00010101") + timedelta(days=number - 1)
    assert type(moved) is DateTime and Date.ensure(moved).strftime() == expected
    assert (Date.strptime(expected) - Date.fromisoformat("00010101")).days + 1 == number


# --- calendars and holidays ------------------------------------------------------------------


def reference_holidays_between(first_year=2000, last_year=2060):
    return reference_holidays(range(first_year, last_year + 1))


@pytest.mark.parametrize("code", ["BR", "ANBIMA", "BRT"])
def test_calendar_matches_independent_source(code):
    ours = get_holidays(code, years=range(2000, 2061))
    assert set(ours) == reference_holidays_between()
    assert all(type(d) is Date and isinstance(name, str) and name for d, name in ours.items())


def test_business_days_match_independent_source_day_by_day():
    reference = reference_holidays_between()
    first, last = dt.date(2000, 1, 1).toordinal(), dt.date(2060, 12, 31).toordinal()
    for ordinal in range(first, last + 1):
        d = Date.fromordinal(ordinal)
        expected = d.weekday() < 5 and d not in reference
        assert Date.is_business_day(d, calendar="BR") is expected, d


@pytest.mark.parametrize("code, present, absent", [
    ("BR", ["20230101", "20230608", "20240101", "20240501", "20241115", "20260501", "20240212",
            "20240213", "20240329", "20240530", "20241120", "20241225"],
     ["20260102", "20260112", "20231229", "20231120"]),
    ("ANBIMA", ["20230501", "20231012", "20241115", "20241120", "20241225", "20250101",
                "20250303", "20250304"], ["20240102", "20241224", "20241231", "20250305"]),
])
def test_holidays_named_by_examples(code, present, absent):
    found = set(get_holidays(code, years=[2023, 2024, 2025, 2026]))
    assert {day(t) for t in present} <= found
    assert not {day(t) for t in absent} & found


def test_br_2023_weekday_holidays_in_june():
    # the only weekday holiday from 2023-05-29 to 2023-06-30
    found = [d for d in get_holidays("BR", years=[2023])
             if dt.date(2023, 5, 29) <= d <= dt.date(2023, 6, 30) and d.weekday() < 5]
    assert found == [Date(2023, 6, 8)]


@pytest.mark.parametrize("calendar, years, expected", [
    (None, [2024], {}),
    ("BR", [], {}),
])
def test_get_holidays_edges(calendar, years, expected):
    assert get_holidays(calendar, years=years) == expected


def test_get_holidays_single_year_and_default_year():
    assert get_holidays("BR", years=2024) == get_holidays("BR", years=[2024])
    assert get_holidays("BR", years=np.array([2024, 2025])) == get_holidays("BR", years=(2024, 2025))
    assert get_holidays("BR", years=np.int64(2024)) == get_holidays("BR", years=[2024])
    assert {d.year for d in get_holidays("BR")} == {Date.today().year}


@pytest.mark.parametrize("calendar, years, error", [
    ("XX", [2024], ValueError), ("br", [2024], ValueError), (5, [2024], TypeError),
    ("BR", [0], ValueError), ("BR", [10000], ValueError), ("BR", [2024.5], TypeError),
])
def test_get_holidays_rejects(calendar, years, error):
    with pytest.raises(error):
        get_holidays(calendar, years=years)


# --- business-day primitives -----------------------------------------------------------------


@pytest.mark.parametrize("text, calendar, expected", [
    ("20240612", None, True), ("20240615", None, False), ("20240616", None, False),
    ("20260501", "BR", False), ("20260102", "BR", True), ("20260110", "BR", False),
    ("20260111", "BR", False), ("20260112", "BR", True), ("20260501", None, True),
    ("20250303", "ANBIMA", False), ("20250305", "ANBIMA", True),
])
def test_is_business_day(text, calendar, expected):
    assert Date.is_business_day(day(text), calendar=calendar) is expected
    assert Date.is_business_day(DateTime.strptime(text + " 23:00:00"), calendar) is expected


@pytest.mark.parametrize("start, end, calendar, days, bizdays", [
    ("20230701", "20230705", None, 4, 2),
    ("20230705", "20230710", None, 5, 3),
    ("20230705", "20230705", None, 0, 0),
    ("20230705", "20230701", None, 0, 0),
    ("20240101", "20241231", "BR", 365, 252),
    ("20240101", "20241231", None, 365, 261),
])
def test_day_ranges(start, end, calendar, days, bizdays):
    first, last = DateTime.strptime(start, "%Y%m%d"), DateTime.strptime(end, "%Y%m%d")
    assert len(DateTime.days_range(first, last)) == days
    assert len(DateTime.bizdays_range(first, last, calendar)) == bizdays


def test_day_ranges_list_their_days():
    first, last = DateTime(2023, 7, 1), DateTime(2023, 7, 5)
    assert list(DateTime.bizdays_range(first, last)) == [DateTime(2023, 7, 3), DateTime(2023, 7, 4)]
    assert DateTime.days_range(first, last)[-1] == DateTime(2023, 7, 4)
    span = DateTime.bizdays_range(DateTime(2024, 1, 1), DateTime(2024, 12, 31), "BR")
    assert span[0] == DateTime(2024, 1, 2) and span[-1] == DateTime(2024, 12, 30)
    with pytest.raises(IndexError):
        span[252]
    huge = DateTime.days_range(Date(1, 1, 1), Date(9999, 12, 31))
    assert len(huge) == 3652058 and huge[3652057] == DateTime(9999, 12, 30)


@pytest.mark.parametrize("value, expected", [
    ("20230701", True), (np.str_("20230701"), True), ("Any", False), ("20230701.0", False),
    (20230701.0, False), (20230701, False), (None, False), ("20231515", False),
    ("2023070", False), ("２０２３０７０１", False), (np.array(["20230701"]), False),
    (np.array(["20230701", "20230702"]), False), (Date(2023, 7, 1), False),
])
def test_is_string_date(value, expected):
    assert Date.is_string_date(value) is expected


# --- offsets and differences -----------------------------------------------------------------


@pytest.mark.parametrize("start, period, periodicity, calendar, expected", [
    ("20230630", 1, "D", None, "20230701"), ("20230630", 5, "D", None, "20230705"),
    ("20230630", 10, "D", None, "20230710"), ("20230630", -10, "D", None, "20230620"),
    ("20230630", -10, "D", "BR", "20230620"), ("20230630", 1, "D", "BR", "20230701"),
    ("20230630", 1, "W", None, "20230707"), ("20230630", 2, "W", None, "20230714"),
    ("20230630", -2, "W", None, "20230616"),
    ("20230630", 1, "M", None, "20230730"), ("20230630", 3, "M", None, "20230930"),
    ("20230630", -2, "M", None, "20230430"), ("20230131", 1, "M", None, "20230228"),
    ("20240131", 1, "M", "BR", "20240229"), ("20231231", 2, "M", None, "20240229"),
    ("20230630", 1, "Y", None, "20240630"), ("20230630", 2, "Y", None, "20250630"),
    ("20230630", -1, "Y", None, "20220630"), ("20240229", 1, "Y", None, "20250228"),
    ("20240229", 4, "Y", None, "20280229"),
    ("20230630", 1, "B", None, "20230703"), ("20230630", 5, "B", None, "20230707"),
    ("20230630", 10, "B", None, "20230714"), ("20230630", -10, "B", None, "20230616"),
    ("20230614", 1, "B", "BR", "20230615"), ("20230614", 10, "B", "BR", "20230628"),
    ("20230614", -10, "B", "BR", "20230530"), ("20230701", 1, "B", None, "20230703"),
    ("20230701", -1, "B", None, "20230630"), ("20231229", 1, "B", "BR", "20240102"),
    ("20240102", -1, "B", "BR", "20231229"),
    ("20230630", np.int64(2), "D", None, "20230702"), ("20230630", True, "D", None, "20230701"),
    ("20230630", 1, np.str_("Y"), None, "20240630"), ("20230614", 1, np.str_("B"), np.str_("BR"), "20230615"),
] + [("20230701", 0, code, "BR", "20230701") for code in "DBWMY"])
def test_delta(start, period, periodicity, calendar, expected):
    result = day(start).delta(period=period, periodicity=periodicity, calendar=calendar)
    assert result == day(expected) and type(result) is Date
    moment = DateTime.strptime(start + " 12:00:00")
    assert moment.delta(period, periodicity, calendar) == day(expected)


@pytest.mark.parametrize("start, end, periodicity, calendar, expected", [
    ("20230614", "20230618", "D", None, 4), ("20230618", "20230614", "D", None, -4),
    ("20230614", "20230618", "D", "BR", 4),
    ("20230614", "20230704", "W", None, 2), ("20230704", "20230614", "W", None, -2),
    ("20230614", "20230620", "W", None, 0),
    ("20230614", "20240101", "M", None, 6), ("20230101", "20230401", "M", None, 3),
    ("20230401", "20230101", "M", None, -3), ("20230131", "20230228", "M", None, 1),
    ("20230131", "20230227", "M", None, 0), ("20240101", "20230614", "M", None, -6),
    ("20230614", "20320614", "Y", None, 9), ("20200101", "20230101", "Y", None, 3),
    ("20230101", "20200101", "Y", None, -3), ("20240229", "20250228", "Y", None, 1),
    ("20230615", "20320614", "Y", None, 8),
    ("20230610", "20230619", "B", None, 6), ("20230619", "20230610", "B", None, -6),
    ("20230430", "20230502", "B", "ANBIMA", 1), ("20240101", "20241231", "B", "BR", 253),
    ("20230614", "20240101", np.str_("M"), None, 6), ("20230430", "20230502", np.str_("B"), "ANBIMA", 1),
] + [("20230614", "20230614", code, "BR", 0) for code in "DBWMY"])
def test_diff(start, end, periodicity, calendar, expected):
    result = Date.diff(day(start), day(end), periodicity, calendar)
    assert result == expected and type(result) is int


@pytest.mark.parametrize("code", ["INVALID", "d", "", None, 1, "DB", np.str_("d"), "\ud800", "D\u00e9"])
def test_invalid_periodicity(code):
    with pytest.raises(ValueError) as error:
        Date.diff(Date(2023, 7, 31), Date(2023, 8, 5), code, None)
    assert str(error.value) == INVALID_PERIODICITY
    with pytest.raises(ValueError) as error:
        Date(2023, 7, 31).delta(period=1, periodicity=code)
    assert str(error.value) == INVALID_PERIODICITY


def step_reference(start, n, holiday_set):
    """Plain stepping loop over days."""
    current, step = start, (1 if n > 0 else -1)
    for _ in range(abs(n)):
        current += dt.timedelta(days=step)
        while current.weekday() >= 5 or current in holiday_set:
            current += dt.timedelta(days=step)
    return current


REFERENCE = reference_holidays_between(1998, 2062)


@settings(max_examples=300, deadline=None)
@given(st.dates(min_value=dt.date(2000, 1, 1), max_value=dt.date(2060, 12, 31)),
       st.integers(min_value=-500, max_value=500))
def test_business_day_offsets_agree_with_stepping(start, n):
    ours = Date(start.year, start.month, start.day)
    moved = ours.delta(period=n, periodicity="B", calendar="BR")
    assert moved == step_reference(start, n, REFERENCE)
    if n and Date.is_business_day(ours, calendar="BR"):
        assert Date.diff(ours, moved, "B", "BR") == n


@settings(max_examples=200, deadline=None)
@given(st.dates(min_value=dt.date(1000, 1, 1), max_value=dt.date(9000, 12, 31)),
       st.integers(min_value=-250_000, max_value=250_000))
def test_long_business_day_offsets_are_undone_and_counted(start, n):
    first = Date.ensure(start).delta(1, "B", "BR").delta(-1, "B", "BR")  # a business day
    moved = first.delta(n, "B", "BR")
    assert Date.is_business_day(moved, calendar="BR")
    assert Date.diff(first, moved, "B", "BR") == n
    assert moved.delta(-n, "B", "BR") == first


@settings(max_examples=200, deadline=None)
@given(st.dates(min_value=dt.date(2000, 1, 1), max_value=dt.date(2060, 12, 31)),
       st.dates(min_value=dt.date(2000, 1, 1), max_value=dt.date(2060, 12, 31)))
def test_business_day_counts_agree_with_counting(a, b):
    lo, hi = min(a, b), max(a, b)
    count = sum(1 for k in range(1, (hi - lo).days + 1)
                if (d := lo + dt.timedelta(days=k)).weekday() < 5 and d not in REFERENCE)
    sign = 1 if b >= a else -1
    assert Date.diff(Date.ensure(a), Date.ensure(b), "B", "BR") == sign * count


@settings(max_examples=200, deadline=None)
@given(st.dates(min_value=dt.date(1, 1, 1), max_value=dt.date(9999, 12, 31)),
       st.integers(min_value=-200, max_value=200), st.sampled_from("DWMY"))
def test_calendar_offsets_agree_with_host_arithmetic(start, n, periodicity):
    """Days and weeks as the host's date arithmetic; months and years keep the day of the
    month, or the month's last day when the month is shorter."""
    if periodicity in "DW":
        try:
            expected = start + dt.timedelta(days=n * (7 if periodicity == "W" else 1))
        except OverflowError:
            expected = OverflowError
    else:
        year, month = divmod(start.year * 12 + start.month - 1 + n * (12 if periodicity == "Y" else 1), 12)
        month += 1
        expected = (dt.date(year, month, min(start.day, calendar.monthrange(year, month)[1]))
                    if dt.MINYEAR <= year <= dt.MAXYEAR else OverflowError)
    ours = Date.ensure(start)
    if expected is OverflowError:
        with pytest.raises(OverflowError):
            ours.delta(n, periodicity)
    else:
        moved = ours.delta(n, periodicity)
        assert (moved.year, moved.month, moved.day) == (expected.year, expected.month, expected.day)
        if periodicity in "MY":
            assert Date.diff(ours, moved, periodicity, None) == n


# --- period boundaries -----------------------------------------------------------------------

GET, IS = "get", "is"
# (method, date, bizdays, calendar, hypothetical holidays, expected)
PERIOD_CASES = [
    # weeks (Sunday to Saturday)
    ("get_first_day_of_week", "20230614", False, None, (), "20230611"),
    ("get_first_day_of_week", "20230616", False, None, (), "20230611"),
    ("get_first_day_of_week", "20230617", False, None, (), "20230611"),
    ("get_first_day_of_week", "20230618", False, None, (), "20230618"),
    ("get_first_day_of_week", "20230614", True, None, (), "20230612"),
    ("get_first_day_of_week", "20230617", True, None, (), "20230612"),
    ("get_first_day_of_week", "20230618", True, None, (), "20230619"),
    ("get_first_day_of_week", "20230614", False, "BR", ("20230611",), "20230612"),
    ("get_first_day_of_week", "20230617", True, "BR", ("20230611",), "20230612"),
    ("get_first_day_of_week", "20230618", False, "BR", ("20230619",), "20230618"),
    ("get_first_day_of_week", "20230618", True, "BR", ("20230619",), "20230620"),
    ("get_last_day_of_week", "20230702", False, None, (), "20230708"),
    ("get_last_day_of_week", "20230708", False, None, (), "20230708"),
    ("get_last_day_of_week", "20230703", False, None, ("20230707",), "20230708"),
    ("get_last_day_of_week", "20230703", False, "BR", ("20230707",), "20230708"),
    ("get_last_day_of_week", "20230703", True, "BR", ("20230707",), "20230706"),
    ("get_last_day_of_week", "20230707", False, None, ("20230708",), "20230708"),
    ("get_last_day_of_week", "20230707", False, "BR", ("20230708",), "20230707"),
    ("get_last_day_of_week", "20230702", True, "BR", ("20230708",), "20230707"),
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
    ("is_last_day_of_week", "20230611", False, None, (), False),
    ("is_last_day_of_week", "20230609", True, "BR", ("20230608", "20230609"), False),
    ("is_last_day_of_week", "20230610", True, "BR", ("20230608", "20230609"), False),
    ("is_last_day_of_week", "20230607", True, "BR", ("20230608", "20230609"), True),
    ("is_last_day_of_week", "20230609", False, "BR", ("20230609",), False),
    ("is_last_day_of_week", "20230610", False, "BR", ("20230609",), True),
    ("is_last_day_of_week", "20230609", True, None, ("20230609",), True),
    ("is_last_day_of_week", "20230610", True, None, ("20230609",), False),
    # months
    ("get_first_day_of_month", "20230114", False, None, (), "20230101"),
    ("get_first_day_of_month", "20230414", False, None, (), "20230401"),
    ("get_first_day_of_month", "20230114", True, None, (), "20230102"),
    ("get_first_day_of_month", "20230414", True, None, (), "20230403"),
    ("get_first_day_of_month", "20230601", True, None, (), "20230601"),
    ("get_first_day_of_month", "20230414", False, "BR", ("20230403",), "20230401"),
    ("get_first_day_of_month", "20230414", True, "BR", ("20230403",), "20230404"),
    ("get_first_day_of_month", "20230114", False, "BR", ("20230101", "20230102"), "20230103"),
    ("get_first_day_of_month", "20230114", True, "BR", ("20230101", "20230102"), "20230103"),
    ("get_first_day_of_month", "20230601", False, "BR", ("20230601",), "20230602"),
    ("get_first_day_of_month", "20230501", True, "BR", ("20230501",), "20230502"),
    ("get_first_day_of_month", "20230414", False, "BR", ("20230401",), "20230402"),
    ("get_last_day_of_month", "20230614", False, None, (), "20230630"),
    ("get_last_day_of_month", "20230914", False, None, (), "20230930"),
    ("get_last_day_of_month", "20240214", False, None, (), "20240229"),
    ("get_last_day_of_month", "20200214", False, None, (), "20200229"),
    ("get_last_day_of_month", "20200214", True, None, (), "20200228"),
    ("get_last_day_of_month", "20230629", True, "BR", ("20230630",), "20230629"),
    ("get_last_day_of_month", "20230630", False, "BR", ("20230630",), "20230629"),
    ("get_last_day_of_month", "20230614", False, None, ("20230630",), "20230630"),
    ("get_last_day_of_month", "20230614", True, "BR", ("20230629",), "20230630"),
    ("get_last_day_of_month", "20240214", True, "BR", ("20240229",), "20240228"),
    ("get_last_day_of_month", "20240214", True, None, ("20240229",), "20240229"),
    ("is_first_day_of_month", "20230601", True, None, (), True),
    ("is_first_day_of_month", "20230602", False, None, (), False),
    ("is_first_day_of_month", "20230402", False, "BR", ("20230401",), True),
    ("is_first_day_of_month", "20230402", True, "BR", ("20230401",), False),
    ("is_first_day_of_month", "20230403", True, "BR", ("20230401",), True),
    ("is_first_day_of_month", "20230401", False, "BR", ("20230403",), True),
    ("is_first_day_of_month", "20230404", True, "BR", ("20230403",), True),
    ("is_first_day_of_month", "20230403", True, "BR", ("20230403",), False),
    ("is_last_day_of_month", "20230929", False, None, (), False),
    ("is_last_day_of_month", "20230930", False, None, (), True),
    ("is_last_day_of_month", "20230928", True, "BR", ("20230929",), True),
    ("is_last_day_of_month", "20230929", True, "BR", ("20230929",), False),
    ("is_last_day_of_month", "20230930", False, "BR", ("20230929",), True),
    # quarters
    ("get_first_day_of_quarter", "20230214", False, None, (), "20230101"),
    ("get_first_day_of_quarter", "20230514", False, None, (), "20230401"),
    ("get_first_day_of_quarter", "20230824", False, None, (), "20230701"),
    ("get_first_day_of_quarter", "20231114", False, None, (), "20231001"),
    ("get_first_day_of_quarter", "20230214", True, None, (), "20230102"),
    ("get_first_day_of_quarter", "20230514", True, None, (), "20230403"),
    ("get_first_day_of_quarter", "20230824", True, None, (), "20230703"),
    ("get_first_day_of_quarter", "20231114", True, None, (), "20231002"),
    ("get_first_day_of_quarter", "20230214", False, "BR", ("20230101",), "20230102"),
    ("get_first_day_of_quarter", "20230514", False, "BR", ("20230401",), "20230402"),
    ("get_first_day_of_quarter", "20230824", False, "BR", ("20230801",), "20230701"),
    ("get_first_day_of_quarter", "20231114", False, "BR", ("20231001",), "20231002"),
    ("get_first_day_of_quarter", "20230214", True, "BR", ("20230102",), "20230103"),
    ("get_first_day_of_quarter", "20230514", True, "BR", ("20230403",), "20230404"),
    ("get_first_day_of_quarter", "20230824", True, "BR", ("20230703",), "20230704"),
    ("get_first_day_of_quarter", "20231114", True, "BR", ("20231002",), "20231003"),
    ("get_last_day_of_quarter", "20230202", False, None, (), "20230331"),
    ("get_last_day_of_quarter", "20230502", False, None, (), "20230630"),
    ("get_last_day_of_quarter", "20230802", False, None, (), "20230930"),
    ("get_last_day_of_quarter", "20231102", False, None, (), "20231231"),
    ("get_last_day_of_quarter", "20230202", True, "BR", ("20230331",), "20230330"),
    ("get_last_day_of_quarter", "20230202", True, "BR", ("20230330",), "20230331"),
    ("get_last_day_of_quarter", "20230202", True, "BR", ("20230329",), "20230331"),
    ("get_last_day_of_quarter", "20230202", False, "BR", ("20230331",), "20230330"),
    ("get_last_day_of_quarter", "20230302", False, "BR", ("20230330",), "20230331"),
    ("is_first_day_of_quarter", "20230401", False, None, (), True),
    ("is_first_day_of_quarter", "20230403", False, None, (), False),
    ("is_first_day_of_quarter", "20230403", True, None, (), True),
    ("is_first_day_of_quarter", "20230402", True, None, (), False),
    ("is_first_day_of_quarter", "20230402", False, "BR", ("20230401",), True),
    ("is_first_day_of_quarter", "20230403", True, "BR", ("20230401",), True),
    ("is_first_day_of_quarter", "20230401", False, "BR", ("20230403",), True),
    ("is_first_day_of_quarter", "20230404", True, "BR", ("20230403",), True),
    ("is_last_day_of_quarter", "20210331", False, None, (), True),
    ("is_last_day_of_quarter", "20210630", False, None, (), True),
    ("is_last_day_of_quarter", "20211231", False, None, (), True),
    ("is_last_day_of_quarter", "20210330", False, None, (), False),
    ("is_last_day_of_quarter", "20210615", False, None, (), False),
    ("is_last_day_of_quarter", "20230930", False, None, (), True),
    ("is_last_day_of_quarter", "20230330", False, "BR", ("20230331", "20230630", "20231231"), True),
    ("is_last_day_of_quarter", "20230629", False, "BR", ("20230331", "20230630", "20231231"), True),
    ("is_last_day_of_quarter", "20231230", False, "BR", ("20230331", "20230630", "20231231"), True),
    ("is_last_day_of_quarter", "20231231", False, "BR", ("20230331", "20230630", "20231231"), False),
    # years
    ("get_first_day_of_year", "20230214", False, None, (), "20230101"),
    ("get_first_day_of_year", "20230214", True, None, (), "20230102"),
    ("get_first_day_of_year", "20220214", True, None, (), "20220103"),
    ("get_first_day_of_year", "20210214", True, None, (), "20210101"),
    ("get_first_day_of_year", "20230214", False, "BR", ("20230101",), "20230102"),
    ("get_first_day_of_year", "20230214", True, "BR", ("20230101", "20230102"), "20230103"),
    ("get_first_day_of_year", "20230214", False, "BR", ("20230101", "20230103"), "20230102"),
    ("get_last_day_of_year", "20230202", False, None, (), "20231231"),
    ("get_last_day_of_year", "20230202", True, None, (), "20231229"),
    ("get_last_day_of_year", "20230202", True, "BR", ("20231229",), "20231228"),
    ("get_last_day_of_year", "20230202", False, "BR", ("20231229",), "20231231"),
    ("get_last_day_of_year", "20230202", False, "BR", ("20231231",), "20231230"),
    ("get_last_day_of_year", "20220202", False, "BR", ("20221231",), "20221230"),
    ("get_last_day_of_year", "20210202", False, "BR", ("20211231",), "20211230"),
    ("is_first_day_of_year", "20230101", False, None, (), True),
    ("is_first_day_of_year", "20230101", True, None, (), False),
    ("is_first_day_of_year", "20230102", True, None, (), True),
    ("is_first_day_of_year", "20230101", False, "BR", ("20230101",), False),
    ("is_first_day_of_year", "20230102", True, "BR", ("20230101",), True),
    ("is_first_day_of_year", "20230103", False, "BR", ("20230101", "20230102"), True),
    ("is_last_day_of_year", "20231231", False, None, (), True),
    ("is_last_day_of_year", "20231230", False, None, (), False),
    ("is_last_day_of_year", "20231229", True, None, (), True),
    ("is_last_day_of_year", "20231230", True, None, (), False),
    ("is_last_day_of_year", "20211230", False, "BR", ("20211231", "20221231", "20231231"), True),
    ("is_last_day_of_year", "20221231", False, "BR", ("20211231", "20221231", "20231231"), False),
    ("is_last_day_of_year", "20231230", False, "BR", ("20211231", "20221231", "20231231"), True),
    ("is_last_day_of_year", "20231229", False, "BR", ("20211231", "20221231", "20231231"), False),
]


@pytest.mark.parametrize("method, text, bizdays, calendar, hypothetical, expected", PERIOD_CASES)
def test_period_boundaries(substitute, method, text, bizdays, calendar, hypothetical, expected):
    substitute(*hypothetical)
    for value in (day(text), DateTime.strptime(text + " 23:59:50")):
        result = getattr(value, method)(bizdays=bizdays, calendar=calendar)
        if isinstance(expected, bool):
            assert result is expected
        else:
            assert result == day(expected) and type(result) is Date


def test_real_calendar_moves_boundaries():
    assert not Date(2023, 1, 1).is_first_day_of_year(bizdays=False, calendar="BR")
    assert Date(2024, 3, 3).get_first_day_of_month(bizdays=True, calendar="BR") == Date(2024, 3, 1)
    assert Date(2024, 12, 1).get_last_day_of_year(bizdays=True, calendar="ANBIMA") == Date(2024, 12, 31)
    assert Date(2025, 3, 2).get_first_day_of_week(bizdays=True, calendar="BR") == Date(2025, 3, 5)


def test_period_without_eligible_day(substitute):
    substitute(*[f"202306{d:02d}" for d in range(11, 18)])
    assert Date(2023, 6, 14).get_first_day_of_week(calendar="BR") is None
    assert Date(2023, 6, 14).get_last_day_of_week(bizdays=True, calendar="BR") is None
    assert Date(2023, 6, 14).is_first_day_of_week(calendar="BR") is False


def test_period_edges_at_the_ends_of_time():
    assert Date(1, 1, 1).get_first_day_of_week() == Date(1, 1, 1)
    assert Date(9999, 12, 31).get_last_day_of_week() == Date(9999, 12, 31)
    assert Date(9999, 12, 31).get_last_day_of_year(bizdays=True) == Date(9999, 12, 31)


PERIOD_PAIRS = [(f"get_{edge}_day_of_{period}", f"is_{edge}_day_of_{period}")
                for edge in ("first", "last") for period in ("week", "month", "quarter", "year")]


@settings(max_examples=200, deadline=None)
@given(st.dates(min_value=dt.date(1990, 1, 1), max_value=dt.date(2070, 12, 31)),
       st.sampled_from(PERIOD_PAIRS), st.booleans(), st.sampled_from([None, "BR", "ANBIMA"]))
def test_predicate_is_date_equals_getter(value, pair, bizdays, calendar):
    getter, predicate = pair
    ours = Date.ensure(value)
    found = getattr(ours, getter)(bizdays=bizdays, calendar=calendar)
    assert getattr(ours, predicate)(bizdays=bizdays, calendar=calendar) is (found == ours)
    assert found is not None
    assert not bizdays or found.weekday() < 5
    assert calendar is None or Date.ensure(found) not in get_holidays(calendar, years=[found.year])


# --- date expressions ------------------------------------------------------------------------

# (text, year, month, day or None, calendar, expected)
EXPRESSIONS = [
    ("previous bizday", 2024, 1, 3, "BR", "20240102"),
    ("previous bizday", 2024, 1, 1, "BR", "20231229"),
    ("previous bizday", 2024, 11, 18, "BR", "20241114"),
    ("previous bizday", 2024, 5, 1, "BR", "20240430"),
    ("previous bizday", 2024, 5, 8, "ANBIMA", "20240507"),
    ("previous bizday", 2024, 1, 6, "ANBIMA", "20240105"),
    ("previous bizday", 2024, 1, 7, "ANBIMA", "20240105"),
    ("previous bizday", 2024, 11, 21, "ANBIMA", "20241119"),
    ("next bizday", 2024, 3, 14, "ANBIMA", "20240315"),
    ("next bizday", 2024, 10, 25, "ANBIMA", "20241028"),
    ("next bizday", 2024, 7, 12, "BR", "20240715"),
    ("next bizday", 2024, 6, 8, "ANBIMA", "20240610"),
    ("next bizday", 2024, 6, 23, "ANBIMA", "20240624"),
    ("next bizday", 2024, 11, 19, "ANBIMA", "20241121"),
    ("next bizday", 2024, 1, 1, "ANBIMA", "20240102"),
    ("15th bizday", 2024, 11, None, "ANBIMA", "20241125"),
    ("15th bizday", 2024, 11, None, None, "20241121"),
    ("first bizday", 2024, 11, None, "ANBIMA", "20241101"),
    ("second bizday", 2024, 11, None, "ANBIMA", "20241104"),
    ("third bizday", 2024, 11, None, "ANBIMA", "20241105"),
    ("1st bizday", 2023, 1, None, "ANBIMA", "20230102"),
    ("5th bizday", 2027, 5, None, "ANBIMA", "20270507"),
    ("3rd bizday", 2025, 3, None, "ANBIMA", "20250307"),
    ("10th bizday", 2023, 10, None, "ANBIMA", "20231016"),
    ("15th day", 2024, 11, None, "ANBIMA", "20241115"),
    ("1st day", 2025, 2, None, "ANBIMA", "20250201"),
    ("3rd day", 2027, 1, None, "BR", "20270103"),
    ("30th day", 2023, 6, None, None, "20230630"),
    ("2nd day", 2025, 5, None, "BR", "20250502"),
    ("21st day", 2026, 1, None, None, "20260121"),
    ("23rd day", 2025, 8, None, None, "20250823"),
    ("first bizday after 19th day", 2024, 11, None, "ANBIMA", "20241121"),
    ("first bizday before 21th day", 2024, 11, None, "ANBIMA", "20241119"),
    ("first bizday after 15th day", 2024, 5, None, "ANBIMA", "20240516"),
    ("first bizday before 19th day", 2024, 11, None, "ANBIMA", "20241118"),
    ("second bizday after 15th day", 2024, 3, None, "ANBIMA", "20240319"),
    ("first bizday before 11th day", 2024, 11, None, "ANBIMA", "20241108"),
    ("second bizday after 15th day", 2024, 9, None, "ANBIMA", "20240917"),
    ("second bizday before 15th day", 2024, 9, None, "ANBIMA", "20240912"),
    ("second bizday after 30th day", 2024, 9, None, "ANBIMA", "20241002"),
    ("third bizday after 29th day", 2024, 2, None, "ANBIMA", "20240305"),
    ("third bizday after 31th day", 2024, 12, None, "ANBIMA", "20250106"),
    ("second bizday before 1th day", 2024, 8, None, "ANBIMA", "20240730"),
    ("third bizday before 1th day", 2025, 1, None, "ANBIMA", "20241227"),
    ("1 bizday after 19th day", 2024, 11, None, "ANBIMA", "20241121"),
    ("first Wed bizday after 19th day", 2024, 11, None, "ANBIMA", "20241127"),
    ("first Wed bizday after 14th day", 2024, 11, None, "ANBIMA", "20241127"),
    ("second Wed bizday after 14th day", 2024, 11, None, "ANBIMA", "20241204"),
    ("third Wed bizday after 14th day", 2024, 11, None, "ANBIMA", "20241211"),
    ("first Thu bizday after 25th day", 2024, 7, None, "ANBIMA", "20240725"),
    ("second Mon bizday after 9th day", 2024, 9, None, "ANBIMA", "20240916"),
    ("third Tue bizday after 19th day", 2024, 12, None, "ANBIMA", "20250107"),
    ("first Thu bizday before 25th day", 2024, 7, None, "ANBIMA", "20240718"),
    ("first Mon bizday before 2th day", 2024, 12, None, "ANBIMA", "20241125"),
    ("first Wed bizday before 14th day", 2024, 11, None, "ANBIMA", "20241113"),
    ("second Wed bizday before 14th day", 2024, 11, None, "ANBIMA", "20241106"),
    ("third Wed bizday before 14th day", 2024, 11, None, "ANBIMA", "20241030"),
    ("third Wed bizday before 2th day", 2025, 1, None, "ANBIMA", "20241204"),
    ("First WEDNESDAY Bizday After 19th Day", 2024, 11, None, "ANBIMA", "20241127"),
]


@pytest.mark.parametrize("text, year, month, day_, calendar, expected", EXPRESSIONS)
def test_date_expressions(text, year, month, day_, calendar, expected):
    if day_ is None:
        result = Date.get_date_from_expression(text, year, month, calendar=calendar)
    else:
        result = Date.get_date_from_expression(text, year, month, day_, calendar)
    assert result == day(expected) and type(result) is Date


@pytest.mark.parametrize("args, kwargs, error, message", [
    (("first Sat bizday after 1th day", 2024, 6), {}, ValueError, "weekend"),
    (("second Sun bizday before 9th day", 2024, 6), {}, ValueError, "weekend"),
    (("banana", 2024, 6), {}, ValueError, "Invalid date expression: 'banana'"),
    (("", 2024, 6), {}, ValueError, "Invalid date expression"),
    (("first bizday after day", 2024, 6), {}, ValueError, "Invalid date expression"),
    (("first Xyz bizday after 1th day", 2024, 6), {}, ValueError, "Invalid date expression"),
    (("0th day", 2024, 6), {}, ValueError, "Invalid date expression"),
    (("99999999th bizday", 2024, 6), {}, ValueError, "Invalid date expression"),
    (("31st day", 2023, 6), {}, ValueError, "2023-06 has 30 days"),
    (("25th bizday", 2024, 11), {"calendar": "ANBIMA"}, ValueError, "2024-11 has 19 business days"),
    (("first bizday after 31th day", 2024, 11), {}, ValueError, "day is out of range"),
    (("first bizday after 0th day", 2024, 11), {}, ValueError, "Invalid date expression"),
    (("15th day", 2024, 13), {}, ValueError, "month must be in 1..12"),
    (("15th day", 2024, 0), {}, ValueError, "month must be in 1..12"),
    (("15th day", 0, 1), {}, ValueError, "year 0 is out of range"),
    (("15th day", 10**30, 1), {}, ValueError, "is out of range"),
    (("previous bizday", 2024, 1), {}, ValueError, "needs a day"),
    (("previous bizday", 2024, 2, 30, None), {}, ValueError, "day is out of range"),
    (("next bizday", 9999, 12, 31, None), {}, OverflowError, "out of range"),
    (("previous bizday", 1, 1, 1, None), {}, OverflowError, "out of range"),
    (("first Mon bizday before 1th day", 1, 1), {}, OverflowError, "out of range"),
    ((None, 2024, 1), {}, TypeError, "must be text"),
    (("15th day", None, 1), {}, TypeError, "integer"),
    (("15th day", 2024, 1.5), {}, TypeError, "integer"),
    (("15th day", 2024, 1), {"calendar": "XX"}, ValueError, "Unknown calendar: XX"),
    (("15th day", 2024), {}, TypeError, "missing required argument 'month'"),
    (("15th day", 2024, 1), {"zone": 1}, TypeError, "unexpected keyword argument 'zone'"),
    (("15th day", 2024, 1, None, None, 5), {}, TypeError, "at most 5 positional"),
    (("15th day", 2024, 1, None), {"day": 3}, TypeError, "multiple values for argument 'day'"),
])
def test_date_expression_failures(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        Date.get_date_from_expression(*args, **kwargs)


# --- the holiday source is consulted at each call --------------------------------------------


def test_substituted_source_is_asked_at_each_call(monkeypatch):
    answers = [{Date(2023, 6, 12): "first"}, {}]
    calls = []

    def changing_source(calendar, years=None):
        calls.append((calendar, years))
        return answers[len(calls) - 1] if len(calls) <= len(answers) else {}

    monkeypatch.setattr(calendar_module, "get_holidays", changing_source)
    assert Date.is_business_day(Date(2023, 6, 12), calendar="BRT") is False
    assert Date.is_business_day(Date(2023, 6, 12), calendar="BRT") is True
    assert calls == [("BRT", [2023]), ("BRT", [2023])]
    assert Date.is_business_day(Date(2023, 6, 12)) is True  # no calendar: not asked
    assert len(calls) == 2


@pytest.mark.parametrize("call, expected", [
    (lambda: Date(2023, 6, 9).delta(1, "B", "BR"), Date(2023, 6, 13)),
    (lambda: Date.diff(Date(2023, 6, 9), Date(2023, 6, 13), "B", "BR"), 1),
    (lambda: Date.get_date_from_expression("next bizday", 2023, 6, 9, "BR"), Date(2023, 6, 13)),
    (lambda: Date.get_date_from_expression("6th bizday", 2023, 6, calendar="BR"), Date(2023, 6, 9)),
    (lambda: len(DateTime.bizdays_range(Date(2023, 6, 1), Date(2023, 7, 1), "BR")), 20),
    (lambda: Date(2023, 6, 14).get_first_day_of_week(bizdays=True, calendar="BR"), Date(2023, 6, 13)),
    (lambda: Date(2023, 6, 9).delta(1, "B", "XYZ"), Date(2023, 6, 13)),  # the substitute decides
])
def test_every_calendar_operation_uses_the_substitute(substitute, call, expected):
    calls = substitute("20230612", "20230608")  # 2023-06-08 is a real holiday; here too
    assert call() == expected
    assert calls and all(isinstance(years, list) and all(type(y) is int for y in years)
                         for _, years in calls)


def test_substitute_may_give_texts_and_date_times(monkeypatch):
    monkeypatch.setattr(calendar_module, "get_holidays",
                        lambda calendar, years=None: ["20230612", "2023-06-13",
                                                      DateTime(2023, 6, 14, 12), dt.date(2023, 6, 15)])
    assert Date(2023, 6, 9).delta(1, "B", "BR") == Date(2023, 6, 16)


@pytest.mark.parametrize("answer, error", [
    ([20230612], TypeError), (["2023-13-01"], TypeError), (5, TypeError), (None, TypeError),
])
def test_substitute_with_unusable_answer(monkeypatch, answer, error):
    monkeypatch.setattr(calendar_module, "get_holidays", lambda calendar, years=None: answer)
    with pytest.raises(error):
        Date.is_business_day(Date(2023, 6, 12), calendar="BR")


def test_substitute_errors_pass_through(monkeypatch):
    def failing(calendar, years=None):
        raise KeyError(calendar)

    monkeypatch.setattr(calendar_module, "get_holidays", failing)
    with pytest.raises(KeyError):
        Date(2023, 6, 9).get_last_day_of_month(calendar="BR")


# --- hostile input ---------------------------------------------------------------------------


def all_days_from(first_year):
    def source(calendar, years=None):
        return [Date.fromordinal(o) for y in years if y >= first_year
                for o in range(dt.date(y, 1, 1).toordinal(), dt.date(y, 12, 31).toordinal() + 1)]
    return source


HOSTILE = [
    (lambda: Date.is_business_day(Date(2024, 1, 1), calendar="XX"), ValueError, "Unknown calendar: XX"),
    (lambda: Date.is_business_day(Date(2024, 1, 1), calendar=""), ValueError, "Unknown calendar"),
    (lambda: Date.is_business_day(Date(2024, 1, 1), calendar=["BR"]), TypeError, "calendar"),
    (lambda: Date.is_business_day(Date(2024, 1, 1), calendar=np.array(["BR", "BR"])), TypeError, "calendar"),
    (lambda: Date.is_business_day("20240101", calendar="BR"), TypeError, "must be a date"),
    (lambda: Date.is_business_day(None), TypeError, "must be a date"),
    (lambda: Date(2024, 1, 1).delta(1, "B", "XX"), ValueError, "Unknown calendar"),
    (lambda: Date(2024, 1, 1).get_first_day_of_month(calendar="XX"), ValueError, "Unknown calendar"),
    (lambda: Date.diff(Date(2024, 1, 1), Date(2024, 2, 1), "B", "XX"), ValueError, "Unknown calendar"),
    (lambda: DateTime.bizdays_range(Date(2024, 1, 1), Date(2024, 2, 1), "XX"), ValueError, "Unknown"),
    (lambda: Date.diff(Date(2024, 1, 1), "20240201", "D", None), TypeError, "end must be a date"),
    (lambda: Date(2024, 1, 1).delta(10**30, "D"), OverflowError, "out of range"),
    (lambda: Date(2024, 1, 1).delta(-10**30, "B", "BR"), OverflowError, "out of range"),
    (lambda: Date(2024, 1, 1).delta(10**30, "M"), OverflowError, "out of range"),
    (lambda: Date(2024, 1, 1).delta(8000, "Y"), OverflowError, "out of range"),
    (lambda: Date(2024, 1, 1).delta(3_000_000, "B", "BR"), OverflowError, "out of range"),
    (lambda: Date(2024, 1, 1).delta(1.5, "D"), TypeError, "integer"),
    (lambda: Date(2024, 1, 1).delta(None, "D"), TypeError, "integer"),
    (lambda: Date(2024, 1, 1).delta("3", "D"), TypeError, "integer"),
    (lambda: Date(9999, 12, 31).delta(1, "B"), OverflowError, "out of range"),
    (lambda: Date(1, 1, 1).delta(-1, "D"), OverflowError, "out of range"),
    (lambda: Date(2024, 1, 1).delta(), TypeError, "missing required argument 'period'"),
    (lambda: Date(2024, 1, 1).get_first_day_of_week(True, "BR", 3), TypeError, "positional"),
    (lambda: Date(2024, 1, 1).is_last_day_of_year(bdays=True), TypeError, "unexpected keyword"),
    (lambda: Date(2024, 1, 1).is_last_day_of_year(bizdays=np.array([1, 2])), ValueError, "truth"),
    (lambda: Date.strptime("20240101", "%Y%m%d%Q"), ValueError, "bad directive"),
    (lambda: DateTime.now(tzinfo="Mars/Olympus_Mons"), ValueError, "Unknown time zone"),
    (lambda: DateTime(2024, 1, 1, 0, 0, 0, "Nowhere/Zone"), ValueError, "Unknown time zone"),
    (lambda: Date(10000, 1, 1), ValueError, "year"),
    (lambda: Date(2024, 1, 1).strftime("%c" * 10_000_000), ValueError, "Value too large"),
]


@pytest.mark.timeout(60)
@pytest.mark.parametrize("call, error, message", HOSTILE)
def test_hostile_input_fails_clearly_and_fast(call, error, message):
    start = time.thread_time()  # a busy machine's other processes do not count
    with pytest.raises(error, match=message):
        call()
    assert time.thread_time() - start < 5


@pytest.mark.timeout(60)
@pytest.mark.parametrize("call, outcome", [
    (lambda: Date(9990, 6, 1).delta(1, "B", "BR"), OverflowError),
    (lambda: Date(9990, 6, 1).delta(-1, "B", "BR"), Date(9989, 12, 29)),
    (lambda: Date.get_date_from_expression("next bizday", 9990, 6, 1, "BR"), OverflowError),
    (lambda: Date.get_date_from_expression("first Mon bizday after 1th day", 9990, 6, calendar="BR"),
     OverflowError),
    (lambda: Date(9990, 6, 1).get_first_day_of_year(bizdays=True, calendar="BR"), None),
    (lambda: len(DateTime.bizdays_range(Date(9980, 1, 1), Date(9999, 12, 31), "BR")), 2609),
])
def test_a_source_without_business_days_ends_every_search(monkeypatch, call, outcome):
    monkeypatch.setattr(calendar_module, "get_holidays", all_days_from(9990))
    start = time.thread_time()  # a busy machine's other processes do not count
    if isinstance(outcome, type) and issubclass(outcome, Exception):
        with pytest.raises(outcome):
            call()
    else:
        assert call() == outcome
    assert time.thread_time() - start < 10


@pytest.mark.timeout(60)
def test_offsets_of_any_size_are_computed_not_stepped():
    start = time.thread_time()  # a busy machine's other processes do not count
    first = Date(1, 1, 2)
    far = first.delta(2_400_000, "B", "BR")
    assert far.year > 9000 and Date.diff(first, far, "B", "BR") == 2_400_000
    assert far.delta(-2_400_000, "B", "BR") == first
    assert Date(1, 1, 1).delta(3_652_058, "D") == Date(9999, 12, 31)
    assert Date(1, 1, 1).delta(119_987, "M") == Date(9999, 12, 1)
    assert time.thread_time() - start < 5
