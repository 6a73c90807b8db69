"""Date family II: offsets, differences, the deprecated day count, business-day
expressions and the business-day test."""

import datetime as dt
import gc
import inspect
import logging
import time

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import holiday_reference
from shared_arguments import VIEWS
from test_date_functions import call, D, obj, same

import tamblix.core.datetime.calendar as calendar_module
from tamblix.core.datetime import Date, DateTime
from tamblix.core.log import DEPRECATED_MARKER
from tamblix.sdk.engines.expression import Expression
from tamblix.sdk.engines.expression.functions import date as d
from tamblix.sdk.engines.expression.functions.base import get_functions
from tamblix.sdk.engines.expression.interpreter import evaluate_expression

EMPTY = np.array([])


def warning(value):
    return f"Datetime to_date forced to default: {value}, {type(value)} -> None, <class 'NoneType'>"


@pytest.fixture
def deprecations_logged(caplog):
    caplog.set_level(logging.WARNING, logger=d.__name__)
    return lambda: [r.getMessage() for r in caplog.records if r.name == d.__name__]


@pytest.fixture
def holidays_are(monkeypatch):
    """Makes the given days the only holidays of every calendar code, through the
    library's holiday source."""

    def install(*days):
        table = {D(text): "hypothetical" for text in days}
        monkeypatch.setattr(calendar_module, "get_holidays", lambda calendar, years=None: dict(table))

    return install


# --- date_delta --------------------------------------------------------------------------

DELTA_CASES = [
    ((None, 1), None),
    ((None, 1, "B", "BR"), None),
    (("20230630", None), None),
    (("invalid", 1, "Y"), None),
    (("Invalid", 1, "B", "BR"), None),
    (("20230630", "invalid"), None),
    ((20230630, 1), None),
    ((1.5, 1), None),
    ((("20230630",), 1), None),
    (("20230630", 1, "Y"), D("20240630")),
    (("20230630", 2, "Y"), D("20250630")),
    (("20230630", -1, "Y"), D("20220630")),
    (("20240229", 1, "Y"), D("20250228")),
    (("20230630", 1, "M"), D("20230730")),
    (("20230630", 3, "M"), D("20230930")),
    (("20230630", -2, "M"), D("20230430")),
    (("20230630", 1, "W"), D("20230707")),
    (("20230630", 2, "W"), D("20230714")),
    (("20230630", -2, "W"), D("20230616")),
    (("20230630", 1, "D"), D("20230701")),
    (("20230630", 5), D("20230705")),
    (("20230630", 10, "D"), D("20230710")),
    (("20230630", -10, "D"), D("20230620")),
    (("20230630", -10, "D", "BR"), D("20230620")),
    (("20230630", 1, "D", "BR"), D("20230701")),
    (("20230630", 1, "B"), D("20230703")),
    (("20230630", 5, "B"), D("20230707")),
    (("20230630", 10, "B"), D("20230714")),
    (("20230630", -10, "B"), D("20230616")),
    (("20230614", 1, "B", "BR"), D("20230615")),
    (("20230614", 10, "B", "BR"), D("20230628")),
    (("20230614", -10, "B", "BR"), D("20230530")),
    (("20230630", 2.5, "Y"), D("20250630")),
    (("20230630", -1.5, "Y"), D("20220630")),
    (("20230630", 3.5, "M"), D("20230930")),
    (("20230630", 10.5, "D"), D("20230710")),
    (("20230630", -10.5, "D"), D("20230620")),
    (("20230630", 10.5, "B"), D("20230714")),
    (("20230630", -10.5, "B"), D("20230616")),
    (("20230630", "1"), D("20230701")),
    (("20230630", 1.0), D("20230701")),
    (("20230630", np.int8(1)), D("20230701")),
    (("20230630", True), D("20230701")),
    (("20230630", float("nan")), None),
    ((D("20230630"), 1, "B"), D("20230703")),
    ((DateTime(2023, 6, 30, 12), -5, "B"), D("20230623")),
    (("20230630 12:00:00", -5, "B"), D("20230623")),
    ((np.str_("20230630"), 1), D("20230701")),
    (("20230630", [1, 2, 3]), obj(D("20230701"), D("20230702"), D("20230703"))),
    (("20230630", np.array([1, 2, 3])), obj(D("20230701"), D("20230702"), D("20230703"))),
    ((obj(D("20230630"), D("20230701"), D("20230702")), 1),
     obj(D("20230701"), D("20230702"), D("20230703"))),
    ((obj(None, "20230630", "invalid"), 1, "Y"), obj(None, D("20240630"), None)),
    ((obj(None, "20230630", "invalid"), 1, "M"), obj(None, D("20230730"), None)),
    ((obj(None, "20230630", "invalid"), 1, "W"), obj(None, D("20230707"), None)),
    ((obj(None, "20230630", "invalid"), 1, "D", "BR"), obj(None, D("20230701"), None)),
    ((obj(None, "20230614", "invalid"), 1, "B", "BR"), obj(None, D("20230615"), None)),
    ((obj(None, D("20230614"), "invalid"), 1, "B", "BR"), obj(None, D("20230615"), None)),
    ((obj(D("20230630"), "20230701", None, "date", DateTime(2023, 7, 2, 12), "20230701"),
      np.array([1, 2, 3, 1, 0, None], dtype=object)),
     obj(D("20230701"), D("20230703"), None, None, D("20230702"), None)),
    (("20230630", np.array([1, None, 3], dtype=object), "M", "BR"),
     obj(D("20230730"), None, D("20230930"))),
    (([], []), EMPTY),
    ((np.array([], dtype=object), 1), EMPTY),
    ((np.array([], dtype=object), "20230630"), EMPTY),
    (("20230630", np.array([], dtype=int)), EMPTY),
    ((obj("20230630", "20230701"), "invalid"), None),
    ((obj("20230630", "20230701"), "3"), obj(D("20230703"), D("20230704"))),
    ((obj("20230630", "20230701"), 2.5, "D"), obj(D("20230702"), D("20230703"))),
    ((np.array(["20230630", "20230701"]), 1, "B"), obj(D("20230703"), D("20230703"))),
    ((["20230630", None], [1, 2]), obj(D("20230701"), None)),
    ((obj(None, None), 1), obj(None, None)),
    (("invalid", [1, 2]), None),
    ((obj("20230630"), None), None),
]


@pytest.mark.parametrize("args, expected", DELTA_CASES)
def test_date_delta(args, expected):
    assert same(call("date_delta", *args), expected)


@pytest.mark.parametrize("args, message", [
    ((["20230630", "20230701"], [1]), "`date` and `period` must have the same length"),
    (([], [1]), "`date` and `period` must have the same length"),
    ((obj(D("20230630"), D("20230701"), D("20230702")), [1, 2.0, "3"], "Y"),
     "`period` array cannot have string type"),
    ((obj("20230630"), np.array([b"1"])), "`period` array cannot have string type"),
    # The lengths are checked first.
    ((obj("20230630"), ["1", "2"]), "`date` and `period` must have the same length"),
])
def test_date_delta_refusals(args, message):
    with pytest.raises(ValueError) as raised:
        call("date_delta", *args)
    assert str(raised.value) == message


def test_date_delta_reads_each_unreadable_text_with_one_warning(warnings_logged):
    assert call("date_delta", 20230630, 1) is None
    assert call("date_delta", None, 1) is None
    assert warnings_logged() == []
    call("date_delta", obj("invalid", "20230630", None, "2023-06-30"), 1, "B", "BR")
    assert warnings_logged() == [warning("invalid"), warning("2023-06-30")]


def test_date_delta_library_errors_pass_through():
    with pytest.raises(ValueError, match=r"^Invalid periodicity\. Please choose one of the following: D, B, W, M, Y\.$"):
        call("date_delta", "20230630", 1, "X")
    with pytest.raises(ValueError, match=r"^Invalid periodicity\."):
        call("date_delta", obj("20230630", "20230701"), 1, "b")
    # Nothing reaches the library: no complaint about the code.
    assert call("date_delta", obj(None, "invalid"), 1, "X") .tolist() == [None, None]
    with pytest.raises(ValueError):
        call("date_delta", obj("20230630"), 1, "B", "NOWHERE")
    assert same(call("date_delta", obj("20230630"), 1, "D", "NOWHERE"), obj(D("20230701")))


def test_date_delta_keywords_and_argument_counts():
    assert call("date_delta", string_date="20230630", period=1, calendar="BR", periodicity="B") == D("20230703")
    assert str(inspect.signature(d.func_date_delta)) == "(string_date, period, periodicity='D', calendar=None)"
    with pytest.raises(TypeError):
        call("date_delta", "20230630")
    with pytest.raises(TypeError):
        call("date_delta", "20230630", 1, "D", None, 5)


def test_date_delta_leaves_its_arguments_unchanged():
    dates, periods = ["20230630", "invalid"], [1, 2]
    array = np.array(["20230630", "20230701"])
    call("date_delta", dates, periods)
    call("date_delta", array, 1)
    call("date_delta", "20230630", periods)
    assert dates == ["20230630", "invalid"] and periods == [1, 2]
    assert array.tolist() == ["20230630", "20230701"]


# --- dates_diff --------------------------------------------------------------------------

DIFF_CASES = [
    (("20230614", "20230618", "D"), 4),
    (("20230618", "20230614"), -4),
    (("20230614", "20230618", "D", "BR"), 4),
    (("20230614", "20230614", "Y"), 0),
    (("20230614", "20230614", "M"), 0),
    (("20230614", "20230614", "W"), 0),
    (("20230614", "20320614", "Y"), 9),
    (("20200101", "20230101", "Y"), 3),
    (("20230101", "20200101", "Y"), -3),
    (("20230614", "20240101", "M"), 6),
    (("20230101", "20230401", "M"), 3),
    (("20230401", "20230101", "M"), -3),
    (("20230614", "20230704", "W"), 2),
    (("20230430", "20230502", "B", "ANBIMA"), 1),
    (("20230610", "20230619", "B"), 6),
    (("20230704 01:02:03", "20230705", "D"), 1),
    ((D("20230614"), "20230618"), 4),
    ((np.str_("20230614"), np.str_("20230618")), 4),
    ((None, "20230614", "Y"), None),
    (("20230614", None, "M"), None),
    ((None, None), None),
    (("20230614", "Invalid", "W"), None),
    (("Invalid", "20230614", "B"), None),
    ((None, "20230614", "NOT A CODE"), None),
    ((20230614, "20230618"), None),
    ((DateTime(2023, 6, 14), "20230618"), None),
    (("20230614", DateTime(2023, 6, 18)), None),
    ((obj("20230614", "20230615"), 5), None),
    ((obj("20230614", "20230615"), None), None),
    ((obj("20230614", "20230615"), "invalid"), None),
    ((np.array([], dtype=object), "invalid"), None),
    ((obj("20230614", "20230615", "20230616"), obj("20230618", "20230618", "20230618"), "D"),
     np.array([4, 3, 2])),
    ((obj("20230614", "20230615", D("20230616")), "20230618"), np.array([4, 3, 2])),
    ((obj("20230614", "20230615", D("20230616")), D("20230618")), np.array([4, 3, 2])),
    (("20230614", obj("20230618", "20230619", D("20230620"))), np.array([4, 5, 6])),
    ((D("20230614"), ["20230618", "20230619", D("20230620")]), np.array([4, 5, 6])),
    ((np.array(["20230614", "20230615"]), np.array(["20230618", "20230618"])), np.array([4, 3])),
    ((EMPTY, EMPTY), EMPTY),
    (([], []), EMPTY),
    ((EMPTY, "20320614", "Y"), EMPTY),
    ((EMPTY, "20240101", "M"), EMPTY),
    ((EMPTY, "20230619", "B"), EMPTY),
    ((EMPTY, "20230618"), EMPTY),
    ((EMPTY, EMPTY, "NOT A CODE"), EMPTY),
    ((obj("20320614", "20230614", "invalid"), "20320614", "Y"), obj(0, 9, None)),
    ((obj("20240101", "20230614", "invalid"), "20240101", "M"), obj(0, 6, None)),
    ((obj("20230704", "20230614", "invalid"), "20230704", "W"), obj(0, 2, None)),
    ((obj(None, "20230610", "invalid"), "20230619", "B"), obj(None, 6, None)),
    ((np.array([1.5, 2.5]), "20230618"), obj(None, None)),
    ((obj(DateTime(2023, 6, 14), "20230614"), "20230618"), obj(None, 4)),
    ((obj("20230614 10:00:00", "20230614"), obj("20230618", None)), obj(4, None)),
]


@pytest.mark.parametrize("args, expected", DIFF_CASES)
def test_dates_diff(args, expected):
    assert same(call("dates_diff", *args), expected)


def test_dates_diff_refusals_and_library_errors():
    with pytest.raises(ValueError) as raised:
        call("dates_diff", obj("20230614", "20230615"), obj("20230618"))
    assert str(raised.value) == "`start_date` and `end_date` must have the same length"
    with pytest.raises(ValueError) as raised:
        call("dates_diff", EMPTY, ["20230618"])
    assert str(raised.value) == "`start_date` and `end_date` must have the same length"
    with pytest.raises(ValueError) as raised:
        call("dates_diff", "20230731", "20230805", "INVALID")
    assert str(raised.value) == "Invalid periodicity. Please choose one of the following: D, B, W, M, Y."
    with pytest.raises(ValueError, match=r"^Invalid periodicity\."):
        call("dates_diff", obj("20230731"), "20230805", "d")


def test_dates_diff_warnings(warnings_logged):
    assert call("dates_diff", None, "20230614") is None
    assert call("dates_diff", 20230614, "20230618") is None
    assert warnings_logged() == []
    call("dates_diff", obj("invalid", "20230614", "x"), obj("20230615", "bad", "y"))
    assert warnings_logged() == [warning("invalid"), warning("bad"), warning("x"), warning("y")]


def test_dates_diff_signature():
    assert str(inspect.signature(d.func_dates_diff)) == "(start_date, end_date, periodicity='D', calendar=None)"
    assert call("dates_diff", end_date="20230618", start_date="20230614", periodicity="W") == 0
    with pytest.raises(TypeError):
        call("dates_diff", "20230614")


# --- the business-day conventions beside NumPy's (README, the function reference) -----

BR_HOLIDAYS = np.array(sorted(calendar_module.get_holidays("BR", range(2022, 2027))), dtype="datetime64[D]")
DAYS_2024 = np.arange("2024-01-01", "2025-01-01", dtype="datetime64[D]")
DAY = np.timedelta64(1, "D")


def day_texts(days):
    return np.strings.replace(np.datetime_as_string(days, unit="D"), "-", "")


@pytest.mark.parametrize("calendar, holidays", [(None, []), ("BR", BR_HOLIDAYS)])
@settings(max_examples=30, deadline=None)
@given(pairs=st.lists(st.tuples(st.integers(0, 365), st.integers(-40, 40)), min_size=1, max_size=40))
def test_business_day_conventions_beside_numpys(calendar, holidays, pairs):
    starts = DAYS_2024[[s for s, _ in pairs]]
    ends = starts + np.array([shift for _, shift in pairs], dtype="timedelta64[D]")
    counts = np.array(Expression().solve('dates_diff(s, t, "B", c)',
                                         {"s": day_texts(starts), "t": day_texts(ends), "c": calendar}))
    forward = starts <= ends
    after_up_to_and_including = np.where(
        forward,
        np.busday_count(starts + DAY, ends + DAY, holidays=holidays),
        -np.busday_count(ends + DAY, starts + DAY, holidays=holidays),
    )
    assert counts.tolist() == after_up_to_and_including.tolist()
    # NumPy's own count: one off where s <= t and one date is a business day and the
    # other not, the same where t < s
    numpys = np.busday_count(starts, ends, holidays=holidays)
    off_by = (np.is_busday(ends, holidays=holidays).astype(int)
              - np.is_busday(starts, holidays=holidays).astype(int))
    assert (counts[forward] - numpys[forward]).tolist() == off_by[forward].tolist()
    assert counts[~forward].tolist() == numpys[~forward].tolist()
    for period, roll in ((3, "backward"), (-3, "forward"), (1, "backward")):
        moved = Expression().solve(f'date_delta(s, {period}, "B", c)', {"s": day_texts(starts), "c": calendar})
        assert moved == day_texts(np.busday_offset(starts, period, roll=roll, holidays=holidays)).tolist()
    assert Expression().solve('date_delta(s, 0, "B", c)', {"s": day_texts(starts), "c": calendar}) == day_texts(starts).tolist()


ORDINAL_1900 = np.datetime64("1900-01-01")


@settings(max_examples=25, deadline=None)
@given(pairs=st.lists(st.tuples(st.integers(-80_000, 150_000), st.integers(-80_000, 80_000)),
                      min_size=1, max_size=30))
def test_business_days_over_many_spans_match_each_span_alone(pairs):
    # A walk over many spans keeps the holidays before each day for the years it
    # has reached, growing both ways from the first date and giving up beyond
    # some centuries; each span alone is counted without that.
    starts = ORDINAL_1900 + np.array([s for s, _ in pairs], dtype="timedelta64[D]")
    ends = starts + np.array([shift for _, shift in pairs], dtype="timedelta64[D]")
    s, t = day_texts(starts).astype(object), day_texts(ends).astype(object)
    counts = Expression().solve('dates_diff(s, t, "B", "BR")', {"s": s, "t": t})
    alone = [Expression().solve('dates_diff(s, t, "B", "BR")', {"s": a, "t": b}) for a, b in zip(s, t)]
    assert list(counts) == alone


# --- element calls through the module-level names ----------------------------------------


@pytest.mark.parametrize("name, args", [
    ("date_delta", (obj("20230630", "20230701"), 1, "B", "BR")),
    ("date_delta", ("20230630", [1, 2])),
    ("dates_diff", (obj("20230630", "20230701"), "20230705", "B", "BR")),
    ("dates_diff", (obj("20230630", "20230701"), obj("20230705", "20230706"))),
])
def test_element_calls_read_the_module_name_again(monkeypatch, name, args):
    seen = []
    original = getattr(d, "func_" + name)

    def stand_in(*element_args):
        seen.append(element_args)
        return "element"

    monkeypatch.setattr(d, "func_" + name, stand_in)
    result = original(*args)
    assert result.tolist() == ["element", "element"]
    assert len(seen) == 2 and all(len(a) == 4 for a in seen)


def test_a_spread_date_is_handed_on_as_given_or_as_read(monkeypatch):
    seen = []
    delta, diff = d.func_date_delta, d.func_dates_diff
    monkeypatch.setattr(d, "func_date_delta", lambda *a: seen.append(a[0]))
    monkeypatch.setattr(d, "func_dates_diff", lambda *a: seen.append(a[0]))
    delta("20230630", [1])
    diff("20230630", ["20230701"])
    assert seen == ["20230630", D("20230630")]
    assert type(seen[1]) is Date


# --- days_range ---------------------------------------------------------------------------

DAYS_RANGE_CASES = [
    (("20230701", "20230701", "D"), 0.0),
    (("20230701", "20230705", "D"), 4.0),
    (("20230705", "20230701", "D"), -4.0),
    (("20240101", "20241231", "D", "BR"), 365.0),
    (("20230705", "20230705", "B"), 0.0),
    (("20230701", "20230705", "B"), 2.0),
    (("20230705", "20230701", "B"), -2.0),
    (("20240101", "20241231", "B", "BR"), 252.0),
    (("20230705", "20230701.0", "D"), -4.0),
    (("20240101", "20241231.0", "D", "BR"), 365.0),
    (("20230705", 20230701.0), -4.0),
    (("20230705", np.float64(20230701.0)), -4.0),
    (("20230705", "2023.0.00701"), -4.0),
    (("20230705", np.array([20230704]), "D"), -1.0),
    (("20230705", np.array([20230701]), "D"), -4.0),
    (("20230705", np.array([20230710]), "D"), 5.0),
    (("20230705", np.array([20230710]), "B"), 3.0),
    (("20230705", np.array([20230710, 20230704]), "D"), 5.0),
    (("20230705", np.array([20230704, 0])), 0),
    (("20230705", np.array([], dtype=int)), 0),
    (("20230705", np.array([0, 0])), 0),
    (("Any", "Any", "D"), 0),
    (("20230701",), 0),
    ((None, "20230701"), 0),
    (("20230705", 2.5), 0),
    (("20230705", "20231315"), 0),
    (("20230705", "2023\u0101.0"), 0),
    (("20230705", "２０２３0701.0"), 0),
    (("20230705", "2023\U0001F600.0"), 0),
]


@pytest.mark.parametrize("args, expected", DAYS_RANGE_CASES)
def test_days_range(args, expected):
    assert same(call("days_range", *args), expected)


def test_days_range_logs_its_deprecation_at_every_call(deprecations_logged):
    message = "Expression Engine 'days_range' is deprecated use 'dates_diff' instead."
    call("days_range", "20230701", "20230705", "D")
    call("days_range", "20230701")
    with pytest.raises(TypeError):
        call("days_range", "20230701", 5)
    assert deprecations_logged() == [DEPRECATED_MARKER + message] * 3


def test_days_range_calls_the_module_logger(monkeypatch):
    calls = []

    class Recorder:
        def deprecated(self, *args, **kwargs):
            calls.append((args, kwargs))

    monkeypatch.setattr(d, "log", Recorder())
    assert call("days_range", "Any") == 0
    assert calls == [(("Expression Engine 'days_range' is deprecated use 'dates_diff' instead.",), {})]


@pytest.mark.parametrize("periodicity", ["d", "b", "W", None])
def test_days_range_refuses_other_periodicities(periodicity):
    with pytest.raises(ValueError) as raised:
        call("days_range", "20230701", "20230705", periodicity)
    assert str(raised.value) == "Invalid periodicity. Please choose one of the following: D, B."


def test_days_range_passes_library_and_host_errors_through():
    with pytest.raises(TypeError, match="not iterable"):
        call("days_range", "20230701", 20230705)
    with pytest.raises(ValueError):
        call("days_range", "20230701", "20230705", "B", "NOWHERE")
    with pytest.raises(TypeError):
        call("days_range")
    assert str(inspect.signature(d.func_days_range)) == (
        "(string_start_date, string_end_date=None, periodicity='D', calendar=None)")


def test_days_range_removes_point_zeros_in_time_linear_in_the_text():
    text = "." * 200_000 + "0" * 200_000
    began = time.thread_time()  # a busy machine's other processes do not count
    assert call("days_range", "20230701", "2023" + text + "0701") == 0.0
    assert time.thread_time() - began < 1.0


# --- business-day expressions ------------------------------------------------------------

EXPRESSION_CASES = [
    ("previous_bizday", ("20240103", "BR"), D("20240102")),
    ("previous_bizday", ("20240508", "ANBIMA"), D("20240507")),
    ("previous_bizday", ("20240106", "ANBIMA"), D("20240105")),
    ("previous_bizday", ("20240107", "ANBIMA"), D("20240105")),
    ("previous_bizday", ("20240101", "BR"), D("20231229")),
    ("previous_bizday", ("20241121", "ANBIMA"), D("20241119")),
    ("previous_bizday", ("20241118", "BR"), D("20241114")),
    ("previous_bizday", ("20240501", "BR"), D("20240430")),
    ("previous_bizday", ("20240103 10:00:00", "BR"), D("20240102")),
    ("previous_bizday", (DateTime(2024, 1, 3, 10), "BR"), D("20240102")),
    ("previous_bizday", ("2023-07-04",), None),
    ("previous_bizday", (None,), None),
    ("next_bizday", ("20240314", "ANBIMA"), D("20240315")),
    ("next_bizday", ("20241025", "ANBIMA"), D("20241028")),
    ("next_bizday", ("20240712", "BR"), D("20240715")),
    ("next_bizday", ("20240608", "ANBIMA"), D("20240610")),
    ("next_bizday", ("20240623", "ANBIMA"), D("20240624")),
    ("next_bizday", ("20241119", "ANBIMA"), D("20241121")),
    ("next_bizday", ("20240101", "ANBIMA"), D("20240102")),
    ("next_bizday", ("20241119",), D("20241120")),
    ("nth_bizday", ("15th", 11, 2024, "ANBIMA"), D("20241125")),
    ("nth_bizday", ("15th", 11, 2024), D("20241121")),
    ("nth_normal_day", ("15th", 11, 2024, "ANBIMA"), D("20241115")),
    ("nth_normal_day", ("1st", 2, 2025, "ANBIMA"), D("20250201")),
    ("nth_normal_day", ("3rd", 1, 2027, "BR"), D("20270103")),
    ("nth_normal_day", ("30th", 6, 2023), D("20230630")),
    ("nth_normal_day", ("2nd", 5, 2025, "BR"), D("20250502")),
    ("nth_normal_day", ("21st", 1, 2026, "BR"), D("20260121")),
    ("nth_normal_day", ("23rd", 8, 2025, "BR"), D("20250823")),
    ("nth_bizday", ("first", 11, 2024, "ANBIMA"), D("20241101")),
    ("nth_bizday", ("second", 11, 2024, "ANBIMA"), D("20241104")),
    ("nth_bizday", ("third", 11, 2024, "ANBIMA"), D("20241105")),
    ("nth_bizday", ("1st", 1, 2023, "ANBIMA"), D("20230102")),
    ("nth_bizday", ("5th", 5, 2027, "ANBIMA"), D("20270507")),
    ("nth_bizday", ("3rd", 3, 2025, "ANBIMA"), D("20250307")),
    ("nth_bizday", ("10th", 10, 2023, "ANBIMA"), D("20231016")),
    ("nth_bizday", ("15th", "11", "2024", "ANBIMA"), D("20241125")),
    ("nth_bizday", ("15th", 11.7, 2024.2, "ANBIMA"), D("20241125")),
    ("nth_bizday", (None, None, None), None),
    ("nth_normal_day", (None, None, None), None),
    ("nth_bizday", ("15th", "invalid", 2024), None),
    ("bizday_after_specific_day", ("first", "20241119", "ANBIMA"), D("20241121")),
    ("bizday_before_specific_day", ("first", "20241121", "ANBIMA"), D("20241119")),
    ("bizday_after_specific_day", ("first", "20240515"), D("20240516")),
    ("bizday_before_specific_day", ("first", "20241119"), D("20241118")),
    ("bizday_after_specific_day", ("second", "20240315"), D("20240319")),
    ("bizday_before_specific_day", ("first", "20241111"), D("20241108")),
    ("bizday_after_specific_day", ("second", "20240915"), D("20240917")),
    ("bizday_before_specific_day", ("second", "20240915"), D("20240912")),
    ("bizday_after_specific_day", ("second", "20240930", "ANBIMA"), D("20241002")),
    ("bizday_after_specific_day", ("third", "20240229", "ANBIMA"), D("20240305")),
    ("bizday_after_specific_day", ("third", "20241231", "ANBIMA"), D("20250106")),
    ("bizday_before_specific_day", ("second", "20240801", "ANBIMA"), D("20240730")),
    ("bizday_before_specific_day", ("third", "20250101", "ANBIMA"), D("20241227")),
    ("bizday_after_specific_day", (None, "invalid"), None),
    ("bizday_after_specific_weekday", ("first", "Wed", "20241119", "ANBIMA"), D("20241127")),
    ("bizday_after_specific_weekday", ("first", "Wed", "20241114", "ANBIMA"), D("20241127")),
    ("bizday_after_specific_weekday", ("second", "Wed", "20241114", "ANBIMA"), D("20241204")),
    ("bizday_after_specific_weekday", ("third", "Wed", "20241114", "ANBIMA"), D("20241211")),
    ("bizday_after_specific_weekday", ("first", "Thu", "20240725", "ANBIMA"), D("20240725")),
    ("bizday_after_specific_weekday", ("second", "Mon", "20240909", "ANBIMA"), D("20240916")),
    ("bizday_before_specific_weekday", ("first", "Thu", "20240725", "ANBIMA"), D("20240718")),
    ("bizday_before_specific_weekday", ("first", "Mon", "20241202", "ANBIMA"), D("20241125")),
    ("bizday_before_specific_weekday", ("first", "Wed", "20241114", "ANBIMA"), D("20241113")),
    ("bizday_before_specific_weekday", ("second", "Wed", "20241114", "ANBIMA"), D("20241106")),
    ("bizday_before_specific_weekday", ("third", "Wed", "20241114", "ANBIMA"), D("20241030")),
    ("bizday_after_specific_weekday", ("third", "Tue", "20241219", "ANBIMA"), D("20250107")),
    ("bizday_before_specific_weekday", ("third", "Wed", "20250102", "ANBIMA"), D("20241204")),
    ("bizday_after_specific_weekday", (None, None, None, "ANBIMA"), None),
    # The first and last days of the calendar are still reached.
    ("bizday_before_specific_weekday", ("first", "Mon", "00010102"), D("00010101")),
    ("bizday_after_specific_weekday", ("first", "Fri", "99991231"), D("99991231")),
    ("previous_bizday", (obj("20240106", None, "20240107"), "ANBIMA"),
     obj(D("20240105"), None, D("20240105"))),
    ("next_bizday", (np.array(["20240106", "20240107", "20240108"]), "ANBIMA"),
     obj(D("20240108"), D("20240108"), D("20240109"))),
    ("nth_bizday", (np.array(["first", "second", "third"]), 11, 2024, "ANBIMA"),
     obj(D("20241101"), D("20241104"), D("20241105"))),
    ("previous_bizday", (EMPTY,), EMPTY),
    ("bizday_after_specific_day", (np.array(["first", "second"]), np.array(["20241119", "20241121"]),
                                   "ANBIMA"), obj(None, None)),
]


@pytest.mark.parametrize("name, args, expected", EXPRESSION_CASES)
def test_business_day_expressions(name, args, expected):
    assert same(call(name, *args), expected)


@pytest.mark.parametrize("name, args, text, where", [
    ("previous_bizday", ("20240103", "BR"), "previous bizday", ((2024, 1, 3, "BR"), {})),
    ("next_bizday", ("20240103",), "next bizday", ((2024, 1, 3, None), {})),
    ("nth_bizday", ("15th", 11, 2024, "ANBIMA"), "15th bizday", ((2024, 11), {"calendar": "ANBIMA"})),
    ("nth_bizday", (15, 11, 2024), "15 bizday", ((2024, 11), {"calendar": None})),
    ("nth_normal_day", ("15th", 11, 2024, "BR"), "15th day", ((2024, 11), {"calendar": "BR"})),
    ("bizday_after_specific_day", ("first", "20240801"), "first bizday after 1th day",
     ((2024, 8), {"calendar": None})),
    ("bizday_after_specific_day", (1, "20241119"), "1 bizday after 19th day",
     ((2024, 11), {"calendar": None})),
    ("bizday_before_specific_day", ("first", "20240822", "BR"), "first bizday before 22th day",
     ((2024, 8), {"calendar": "BR"})),
    ("bizday_before_specific_day", (" First ", "20240823"), " First  bizday before 23th day",
     ((2024, 8), {"calendar": None})),
    ("bizday_after_specific_weekday", ("first", "Wed", "20241115"), "first Wed bizday after 15th day",
     ((2024, 11), {"calendar": None})),
    ("bizday_before_specific_weekday", ("second", "Mon", "20240701", "X"),
     "second Mon bizday before 1th day", ((2024, 7), {"calendar": "X"})),
])
def test_expression_texts_handed_to_the_library(monkeypatch, name, args, text, where):
    seen = []

    def reader(*args, **kwargs):
        seen.append((args, kwargs))
        return "answer"

    monkeypatch.setattr(Date, "get_date_from_expression", staticmethod(reader))
    assert call(name, *args) == "answer"
    expected_args, expected_kwargs = where
    assert seen == [((text, *expected_args), expected_kwargs)]
    # Over an array too, element by element.
    seen.clear()
    assert call(name, obj(args[0], args[0]), *args[1:]).tolist() == ["answer", "answer"]
    assert len(seen) == 2


def test_expression_warnings(warnings_logged):
    call("previous_bizday", None)
    call("nth_bizday", None, None, None)
    call("nth_normal_day", "15th", "invalid", 2024)
    call("bizday_after_specific_day", None, "invalid")
    call("bizday_after_specific_weekday", None, None, None, "ANBIMA")
    call("previous_bizday", obj("20240106", None, "20240107"), "ANBIMA")
    call("previous_bizday", "2023-07-04")
    assert warnings_logged() == [warning(None), warning("invalid"), warning(None), warning(None),
                                 warning("2023-07-04")]
    # Only the first argument is iterated: each element call casts the whole date array.
    dates = np.array(["20241119", "20241121"])
    call("bizday_after_specific_day", np.array(["first", "second"]), dates, "ANBIMA")
    assert warnings_logged()[-2:] == [warning(dates)] * 2


@pytest.mark.parametrize("name, args, message", [
    ("previous_bizday", ("20240103", "BR", 3), "func_previous_bizday takes 2 arguments but 3 was given."),
    ("nth_bizday", ("15th", 11), "func_nth_bizday takes 4 arguments but 2 was given."),
    ("bizday_after_specific_day", ("first",), "func_bizday_after_specific_day takes 3 arguments but 1 was given."),
    ("bizday_before_specific_weekday", ("first", "Mon"),
     "func_bizday_before_specific_weekday takes 4 arguments but 2 was given."),
    ("is_bday", ("20240612", "BR", 3), "func_is_bday takes 2 arguments but 3 was given."),
    ("is_bday", (["20240612"], "BR", 3), "func_is_bday takes 2 arguments but 3 was given."),
])
def test_argument_counts(name, args, message):
    with pytest.raises(TypeError) as raised:
        call(name, *args)
    assert str(raised.value) == message


@pytest.mark.parametrize("name, args", [
    ("previous_bizday", (["20240103"], "BR")),
    ("nth_bizday", (["15th"], 11, 2024)),
    ("bizday_after_specific_weekday", (["first"], "Wed", "20241119")),
    ("is_bday", (["20240612"], "BR")),
])
def test_plain_lists_are_refused(name, args):
    with pytest.raises(ValueError) as raised:
        call(name, *args)
    assert str(raised.value) == "Input value must be a a NumPy array."


def test_calendar_by_keyword_and_first_argument_by_name():
    assert call("previous_bizday", "20241121", calendar="ANBIMA") == D("20241119")
    assert call("bizday_after_specific_weekday", "first", "Wed", date="20241119", calendar="ANBIMA") == D("20241127")
    assert call("is_bday", "20260501", calendar="BR") is False
    with pytest.raises(TypeError):
        call("previous_bizday", date="20241121")
    with pytest.raises(TypeError):
        call("is_bday", "20260501", calendars="BR")


@pytest.mark.parametrize("name, args, error", [
    ("nth_bizday", ("40th", 11, 2024), ValueError),
    ("nth_normal_day", ("31st", 11, 2024), ValueError),
    ("nth_bizday", ("first", 13, 2024), ValueError),
    ("nth_bizday", ("fist", 11, 2024), ValueError),
    ("bizday_after_specific_weekday", ("first", "Sat", "20241119"), ValueError),
    ("bizday_after_specific_weekday", ("first", "Wed", "20241119", "NOWHERE"), ValueError),
    ("bizday_after_specific_weekday", ("9999999th", "Wed", "20241119"), OverflowError),
    ("bizday_before_specific_weekday", ("9999999th", "Wed", "20241119"), OverflowError),
    ("bizday_after_specific_day", ("9999999th", "20241119"), OverflowError),
    ("bizday_before_specific_day", ("9999999th", "20241119"), OverflowError),
    ("next_bizday", ("99991231",), OverflowError),
    ("previous_bizday", ("00010101",), OverflowError),
    ("bizday_after_specific_weekday", ("second", "Fri", "99991231"), OverflowError),
    ("bizday_before_specific_weekday", ("first", "Mon", "00010101"), OverflowError),
    ("is_bday", ("20240615", "br"), ValueError),
])
def test_expressions_the_library_cannot_answer(name, args, error):
    began = time.thread_time()  # a busy machine's other processes do not count
    with pytest.raises(error):
        call(name, *args)
    with pytest.raises(error):
        call(name, obj(args[0]), *args[1:])
    assert time.thread_time() - began < 0.5


def test_periods_beyond_the_calendar_fail_at_once(monkeypatch):
    for periodicity in "DBWMY":
        for period in (10**12, -(10**12), 10**30):
            with pytest.raises(OverflowError, match="^date value out of range$"):
                call("date_delta", "20230630", period, periodicity, "BR")
    # Even with a holiday source that is asked year by year.
    asked = []
    monkeypatch.setattr(calendar_module, "get_holidays", lambda calendar, years=None: asked.append(years) or {})
    began = time.thread_time()  # a busy machine's other processes do not count
    with pytest.raises(OverflowError):
        call("date_delta", obj("20230630"), 3_000_000, "B", "BR")
    assert time.thread_time() - began < 0.5 and asked == []
    assert call("date_delta", "99991230", 1, "B") == D("99991231")


# --- is_bday --------------------------------------------------------------------------

IS_BDAY_CASES = [
    (("20240612",), True),
    (("20240615",), False),
    (("20260501", "BR"), False),
    (("20260102", "BR"), True),
    (("invalid",), None),
    ((None,), None),
    ((12345678,), None),
    ((True,), None),
    (("20230704 01:02:03",), True),
    ((D("20230704"),), True),
    ((DateTime(2023, 7, 8, 1, 2, 3),), False),
    ((np.array(["20240612", "20240615", "20240613"]),), np.array([True, False, True])),
    ((obj("20240612", None, "20240615"),), obj(True, None, False)),
    ((EMPTY,), EMPTY),
    ((np.array([["20240612"], ["20240615"]]),), obj(None, None)),
]


@pytest.mark.parametrize("args, expected", IS_BDAY_CASES)
def test_is_bday(args, expected):
    assert same(call("is_bday", *args), expected)


def test_is_bday_hands_the_calendar_on_as_received(monkeypatch):
    seen = []
    monkeypatch.setattr(Date, "is_business_day", staticmethod(lambda date, **kw: seen.append((date, kw)) or 7))
    calendar = np.array(["BR"])
    assert call("is_bday", obj("20240612", None), calendar).tolist() == [7, None]
    assert seen == [(D("20240612"), {"calendar": calendar})]


def test_is_bday_over_an_array_asks_the_holiday_source_as_the_element_calls(monkeypatch):
    asked = []

    def source(calendar, years=None):
        asked.append(list(years))
        return {D("20230615"): "hypothetical", D("20230617"): "hypothetical"}

    monkeypatch.setattr(calendar_module, "get_holidays", source)
    # 2024-01-06 is a Saturday: no holidays are needed for it.
    texts = np.array(["20240106", "20230614", "20230615", "20230617", "20230616", "20240106"])
    expected = [False, True, False, False, True, False]
    assert [call("is_bday", text, "BR") for text in texts] == expected
    by_element, asked[:] = list(asked), []
    assert call("is_bday", texts, "BR").tolist() == expected
    assert asked == by_element == [[2023]] * 3


def test_is_bday_warnings(warnings_logged):
    call("is_bday", None)
    call("is_bday", obj("20240612", "invalid", None))
    call("is_bday", "20240612")
    assert warnings_logged() == [warning(None), warning("invalid"), warning(None)]


@pytest.mark.parametrize("dates, warned", [
    (["20240615", "20240616"], 0),  # weekend days, which need no holidays
    (["invalid", "20240615", "invalid", "20240612"], 1),
])
def test_is_bday_refuses_an_unknown_calendar_at_the_first_date(warnings_logged, dates, warned):
    with pytest.raises(ValueError, match="^Unknown calendar: br$"):
        Expression().solve('is_bday(d, "br")', {"d": dates})
    assert warnings_logged() == [warning(np.str_("invalid"))] * warned


def test_through_the_engine():
    engine = Expression()
    dates = ["20260110", "20260111", "20260112", "20260501"]
    assert engine.solve("is_bday(date, calendar)", {"date": dates, "calendar": "BR"}) == [False, False, True, False]
    assert engine.solve('date_delta(d, 5, "B", "BR")', {"d": ["20230614", None]}) == ["20230621", None]
    assert engine.solve('dates_diff(d, "20230619", "B")', {"d": [None, "20230610", "invalid"]}) == [None, 6, None]
    assert engine.solve('days_range("20230701", "20230705", "B")', {}) == 2.0
    assert engine.solve('next_bizday("20241119", "ANBIMA")', {}) == "20241121"
    assert engine.solve('nth_bizday(n, 11, 2024, "ANBIMA")', {"n": ["first", "15th"]}) == ["20241101", "20241125"]
    assert engine.solve('bizday_before_specific_weekday("third", "Wed", "20250102", "ANBIMA")', {}) == "20241204"
    with pytest.raises(ValueError, match="must have the same length"):
        engine.solve("date_delta(d, p)", {"d": ["20230614"], "p": [1, 2]})


# --- against independent holiday data ----------------------------------------------------

YEARS = range(2001, 2061)


@pytest.fixture(scope="module")
def reference_holidays():
    return holiday_reference.reference_holidays(YEARS)


def test_business_days_per_year_match_independent_holidays(reference_holidays):
    for year in YEARS:
        days = [dt.date(year, 1, 1) + dt.timedelta(n) for n in range((dt.date(year + 1, 1, 1) - dt.date(year, 1, 1)).days)]
        expected = [day.weekday() < 5 and day not in reference_holidays for day in days]
        texts = np.array([day.strftime("%Y%m%d") for day in days])
        assert call("is_bday", texts, "BR").tolist() == expected
        assert call("dates_diff", f"{year - 1}1231", f"{year}1231", "B", "BR") == sum(expected)
        assert call("days_range", f"{year}0101", f"{year + 1}0101", "B", "BR") == float(sum(expected))


def test_business_day_counts_over_arrays_match_independent_holidays(reference_holidays):
    rng = np.random.default_rng(7)
    first, last = dt.date(2001, 1, 1).toordinal(), dt.date(2060, 12, 31).toordinal()
    starts, ends = (rng.integers(first, last + 1, 3000) for _ in range(2))
    business = np.array([day.weekday() < 5 and day not in reference_holidays
                         for day in map(dt.date.fromordinal, range(first - 1, last + 1))])
    before = np.concatenate([[0], np.cumsum(business)])  # business days before each day

    def count(a, b):  # after a, up to and with b; negative backwards
        return int(before[b - first + 2] - before[a - first + 2]) if b >= a else -count(b, a)

    texts = [np.array([dt.date.fromordinal(int(x)).strftime("%Y%m%d") for x in side])
             for side in (starts, ends)]
    expected = [count(int(a), int(b)) for a, b in zip(starts, ends)]
    assert call("dates_diff", *texts, "B", "BR").tolist() == expected


@settings(max_examples=60, deadline=None)
@given(st.dates(dt.date(2002, 6, 1), dt.date(2059, 6, 30)), st.integers(-300, 300))
def test_business_day_steps_match_independent_holidays(reference_holidays, start, period):
    day, left, step = start, abs(period), 1 if period > 0 else -1
    while left:
        day += dt.timedelta(step)
        if day.weekday() < 5 and day not in reference_holidays:
            left -= 1
    text = start.strftime("%Y%m%d")
    assert call("date_delta", text, period, "B", "BR") == day
    # Business days are counted after the start, up to and with the end.
    start_counts = start.weekday() < 5 and start not in reference_holidays
    expected = period if period >= 0 or start_counts else period + 1
    assert call("dates_diff", text, day.strftime("%Y%m%d"), "B", "BR") == expected


# --- arrays against the element calls ------------------------------------------------------

ELEMENTS = st.one_of(
    st.dates(dt.date(1, 1, 3), dt.date(9999, 12, 29)).map(lambda x: f"{x.year:04d}{x.month:02d}{x.day:02d}"),
    st.dates(dt.date(2020, 1, 1), dt.date(2030, 12, 31)).map(lambda x: Date(x.year, x.month, x.day)),
    st.sampled_from([None, "invalid", "20231515", "20230704 01:02:03", 5, DateTime(2023, 7, 4, 12)]),
)


def scalar_loop(name, values, *rest):
    return np.array([call(name, value, *rest) for value in values])


@settings(max_examples=60, deadline=None)
@given(st.lists(ELEMENTS, min_size=1, max_size=10), st.sampled_from(["BR", None]), st.data())
def test_arrays_agree_with_the_element_calls(values, calendar, data):
    period = data.draw(st.integers(-40, 40))
    periodicity = data.draw(st.sampled_from("DBWMY"))
    others = data.draw(st.lists(ELEMENTS, min_size=len(values), max_size=len(values)))

    def outcome(function):
        try:
            return function()
        except OverflowError:
            return OverflowError

    for name, rest in [("date_delta", (period, periodicity, calendar)), ("is_bday", (calendar,)),
                       ("previous_bizday", (calendar,)), ("next_bizday", (calendar,))]:
        expected = outcome(lambda: scalar_loop(name, values, *rest))
        actual = outcome(lambda: call(name, obj(*values), *rest))
        assert expected is actual is OverflowError or same(actual, expected)
    pairs = [call("dates_diff", a, b, periodicity, calendar) for a, b in zip(values, others)]
    assert same(call("dates_diff", obj(*values), obj(*others), periodicity, calendar), np.array(pairs))
    # One start date is spread when it is read as a Date; otherwise there is no pairing.
    first = values[0]
    spread = isinstance(first, Date) or isinstance(first, str) and call("cast_date", first) is not None
    firsts = np.array([call("dates_diff", first, b, periodicity, calendar) for b in others])
    assert same(call("dates_diff", first, obj(*others), periodicity, calendar), firsts if spread else None)


# Periods of every element type the integer cast reads, and the values it reads from them:
# counts either way (0, beyond a year, beyond the calendar), none, NaN, infinities, cut
# floats, and in an object array also values only the element call reads.
PERIOD_ELEMENTS = {
    "int64": st.one_of(st.integers(-12, 12), st.integers(-400, 400), st.integers(-2**63, 2**63 - 1)),
    "int16": st.one_of(st.integers(-12, 12), st.integers(-2**15, 2**15 - 1)),
    "uint32": st.one_of(st.integers(0, 12), st.integers(0, 2**32 - 1)),
    "uint64": st.one_of(st.integers(0, 400), st.integers(0, 2**64 - 1), st.sampled_from([2**64 - 1, 2**64 - 5])),
    "bool": st.booleans(),
    "float64": st.one_of(st.floats(-12, 12), st.floats(-400, 400), st.floats(allow_nan=True, allow_infinity=True)),
    "float32": st.one_of(st.floats(-400, 400, width=32), st.floats(width=32)),
    "object": st.one_of(st.integers(-12, 12), st.integers(-400, 400), st.integers(-2**70, 2**70),
                        st.floats(-400, 400), st.sampled_from([None, float("nan"), float("-inf"), "3",
                                                               "x", True, np.int64(2), 2.5])),
}


NO_DAYS = st.sampled_from([None, "invalid", 5, "20231515"])


def days_near(center):
    """Texts and Dates of days around one (so that many steps start and end close by)."""
    return st.integers(-60, 60).map(lambda shift: dt.date.fromordinal(
        min(max(center.toordinal() + shift, 1), dt.date.max.toordinal()))).flatmap(
        lambda day: st.sampled_from([f"{day.year:04d}{day.month:02d}{day.day:02d}", Date(day.year, day.month, day.day)]))


def outcome(function):
    try:
        return function()
    except OverflowError:
        return OverflowError


@settings(max_examples=150, deadline=None)
@given(st.data(), st.sampled_from(["int64", "int16", "uint32", "uint64", "bool", "float64", "float32", "object"]),
       st.sampled_from(["BR", "ANBIMA", None]), st.sampled_from("BBBDWMY"), st.booleans())
def test_period_arrays_agree_with_the_element_calls(data, kind, calendar, periodicity, one_date):
    center = data.draw(st.sampled_from([dt.date(1, 1, 20), dt.date(9999, 12, 10)]) | st.dates(dt.date(1, 1, 1)))
    elements = data.draw(st.sampled_from([days_near(center), days_near(center) | NO_DAYS, ELEMENTS]))
    # Repeated past a few hundred pairs, the arrays are read in more than one run.
    copies = data.draw(st.sampled_from([1, 1, 1, 9]))
    periods = data.draw(st.lists(PERIOD_ELEMENTS[kind], min_size=1, max_size=40)) * copies
    periods = np.array(periods, dtype=kind) if kind != "object" else obj(*periods)
    if one_date:
        dates = data.draw(days_near(center))
        expected = outcome(lambda: np.array([call("date_delta", dates, p, periodicity, calendar) for p in periods]))
    else:
        values = data.draw(st.lists(elements, min_size=len(periods) // copies,
                                    max_size=len(periods) // copies)) * copies
        dates = obj(*values)
        expected = outcome(lambda: np.array([call("date_delta", v, p, periodicity, calendar)
                                             for v, p in zip(values, periods)]))
    actual = outcome(lambda: call("date_delta", dates, periods, periodicity, calendar))
    assert expected is actual is OverflowError or same(actual, expected)


@settings(max_examples=40, deadline=None)
@given(st.integers(0, 2**32 - 1), st.integers(1, 1200), st.sampled_from([5, 60, 400]),
       st.sampled_from([("2024-01-01", 366 * 30, 1500), ("2003-01-01", 366 * 3, 366 * 25)]),
       st.sampled_from([None, "ascending", "descending"]))
def test_business_day_steps_over_period_arrays_beside_numpys(reference_holidays, seed, size, longest, days,
                                                             order):
    # The library's step from a day that is no business day counts from the day itself:
    # NumPy's offset of the business day before it (forward) or after it (backward).
    # Days in order reach beyond those of the first pairs again and again.
    rng = np.random.default_rng(seed)
    earliest, firsts, spread = days  # within the reference's years, with the longest steps
    first = np.datetime64(earliest) + rng.integers(0, firsts)
    starts = first + rng.integers(0, rng.integers(1, spread), size).astype("timedelta64[D]")
    if order:
        starts = np.sort(starts)[::1 if order == "ascending" else -1]
    counts = rng.integers(-longest, longest + 1, size)
    holidays = np.array(sorted(reference_holidays), dtype="datetime64[D]")
    expected = np.where(counts > 0, np.busday_offset(starts, counts, roll="backward", holidays=holidays),
                        np.busday_offset(starts, counts, roll="forward", holidays=holidays))
    expected = np.where(counts == 0, starts, expected)
    moved = Expression().solve('date_delta(s, k, "B", "BR")', {"s": day_texts(starts), "k": counts})
    assert moved == day_texts(expected).tolist()


def test_an_element_that_replaces_delta_reaches_the_later_pairs(monkeypatch):
    class Replacing(str):
        def __len__(self):
            monkeypatch.setattr(Date, "delta", lambda self, **kw: f"moved by {kw['period']}")
            return 8

    dates = obj("20230614", Replacing("20230614"), "20230614")
    assert call("date_delta", dates, np.array([1, 2, 3]), "B", "BR").tolist() == [D("20230615"), "moved by 2",
                                                                                "moved by 3"]


class OwnDate(Date):
    __slots__ = ()

    @property
    def day(self):  # read by the element calls, for the expression's text
        return 20


ORDINAL_TEXTS = st.one_of(
    st.sampled_from(["first", "second", "third", "1st", "2nd", "3rd", "15th", "21st", "23rd", "31st", None,
                     "First", "fourth", "0th", "", 3, 1.5, np.str_("second"), np.str_("5th")]),
    st.integers(1, 31).map(lambda n: f"{n}th"),
)
EXPRESSION_MEMBERS = [
    ("nth_bizday", lambda month, year, weekday, date: (month, year)),
    ("nth_normal_day", lambda month, year, weekday, date: (month, year)),
    ("bizday_after_specific_day", lambda month, year, weekday, date: (date,)),
    ("bizday_before_specific_day", lambda month, year, weekday, date: (date,)),
    ("bizday_after_specific_weekday", lambda month, year, weekday, date: (weekday, date)),
    ("bizday_before_specific_weekday", lambda month, year, weekday, date: (weekday, date)),
]


def answer_or_error(function):
    try:
        return function()
    except Exception as error:  # the same error, from the same element
        return type(error), str(error)


@settings(max_examples=80, deadline=None)
@given(st.lists(ORDINAL_TEXTS, min_size=1, max_size=12), st.sampled_from(EXPRESSION_MEMBERS),
       st.sampled_from([11, "11", 2.7, None, "x", 13, 1, 12]), st.sampled_from([2024, "2024", 1, 9999]),
       st.sampled_from(["Wed", "Mon", None, "Sat", 5]),
       st.sampled_from(["20241119", "20240229", "00010101", "00010115", "99991231", "99991215",
                        Date(2024, 9, 30), DateTime(2025, 1, 1, 12), OwnDate(2024, 11, 19), None,
                        "invalid"]),
       st.sampled_from(["BR", "ANBIMA", None]))
def test_expression_arrays_agree_with_the_element_calls(values, member, month, year, weekday, date, calendar):
    name, rest = member
    rest = (*rest(month, year, weekday, date), calendar)
    expected = answer_or_error(lambda: scalar_loop(name, values, *rest))
    assert same_or_equal(answer_or_error(lambda: call(name, obj(*values), *rest)), expected)
    if all(isinstance(v, str) for v in values):
        assert same_or_equal(answer_or_error(lambda: call(name, np.array(values), *rest)), expected)


POSITION_NUMBERS = st.one_of(st.integers(-2, 33),
                             st.sampled_from([-(2**63), 2**63 - 1, 127, -128, 255, 65535]))


@settings(max_examples=80, deadline=None)
@given(st.lists(POSITION_NUMBERS, min_size=1, max_size=10), st.sampled_from(EXPRESSION_MEMBERS),
       st.sampled_from(["int64", "int8", "uint16", ">i4", "uint64", "U", "object ints", "objects"]),
       st.sampled_from(list(VIEWS)), st.sampled_from(["BR", "ANBIMA", None]))
def test_numbered_positions_agree_with_the_element_calls(numbers, member, kind, view, calendar):
    name, rest = member
    rest = (*rest(11, 2024, "Wed", "20241119"), calendar)
    if kind == "object ints":
        values = obj(*numbers)
    elif kind == "objects":  # ints among texts, a boolean and None
        values = obj(*numbers, "2nd", np.str_("3"), True, None, 10**30, *numbers)
    elif kind == "U":
        values = np.array([str(n) for n in numbers])
    else:
        values = np.array(numbers).astype(kind)
    values = values[VIEWS[view]]
    expected = answer_or_error(lambda: scalar_loop(name, values, *rest))
    assert same_or_equal(answer_or_error(lambda: call(name, values, *rest)), expected)


@pytest.mark.parametrize("positions", [np.array([3, 5, 3, 3]), np.array([3, 5, 3, 3], ">u2"),
                                       obj(3, 5, 3, 3)])
def test_equal_positions_share_one_answer(positions):
    found = call("nth_bizday", positions, 11, 2024, "BR")
    assert found.tolist() == [D("20241105"), D("20241107"), D("20241105"), D("20241105")]
    assert found[0] is found[2] is found[3]


def same_or_equal(actual, expected):
    return actual == expected if isinstance(expected, tuple) else same(actual, expected)


def test_expression_arrays_warn_once_per_element_that_is_no_date(warnings_logged):
    positions = obj("first", "first", None, "second")
    assert same(call("bizday_after_specific_day", positions, "invalid", "BR"), obj(None, None, None, None))
    assert same(call("bizday_before_specific_weekday", positions, "Wed", None), obj(None, None, None, None))
    assert warnings_logged() == [warning("invalid")] * 4 + [warning(None)] * 4
    call("nth_bizday", positions, 11, 2024, "BR")
    call("bizday_after_specific_day", positions, "20241119", "BR")
    assert len(warnings_logged()) == 8


def test_an_element_that_replaces_the_reader_reaches_the_later_elements(monkeypatch):
    class Replacing(str):
        def __str__(self):
            monkeypatch.setattr(Date, "get_date_from_expression", staticmethod(lambda *a, **k: "replaced"))
            return "first"

    values = obj("first", Replacing("first"), "first", "second")
    assert call("nth_bizday", values, 11, 2024, "BR").tolist() == [D("20241101")] + ["replaced"] * 3


def test_expression_arrays_ask_substituted_holidays_at_every_element(monkeypatch):
    asked = []
    original = calendar_module.get_holidays

    def counting(calendar, years=None):
        asked.append(calendar)
        return original(calendar, years)

    monkeypatch.setattr(calendar_module, "get_holidays", counting)
    positions = np.array(["first", "first", "first"])
    assert call("bizday_after_specific_day", positions, "20241119", "ANBIMA").tolist() == [D("20241121")] * 3
    assert len(asked) >= 3


# The walk over positions remembers each distinct position's answer under its bytes: the
# positions that host code changes during a call (here a garbage collection's callback,
# at the fifth collection, well into the walk's calls) are read as they are from the next
# element on, and the one being answered is remembered as it was read, not as it is now.
@pytest.mark.parametrize("name, rest", [("bizday_after_specific_day", ("20241119", "BR")),
                                        ("bizday_before_specific_weekday", ("Wed", "20241119", "BR"))])
@pytest.mark.parametrize("kind", ["U", "int64"])
def test_positions_changed_during_a_call_get_their_own_answers(name, rest, kind):
    before = list(range(1, 21)) * 2
    after = list(range(2, 22)) + list(range(1, 21))  # the first half one on
    answer = {n: call(name, n, *rest) for n in before + after}
    values = np.array(before).astype(kind)
    collections = []

    def changing(phase, info):
        collections.append(phase)
        if collections.count("start") == 5:
            values[:] = np.array(after).astype(kind)

    threshold = gc.get_threshold()
    gc.collect()
    gc.callbacks.append(changing)
    gc.set_threshold(1)
    try:
        found = call(name, values, *rest).tolist()
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(changing)
    changed_at = next(i for i, (a, b) in enumerate(zip(before, after)) if found[i] != answer[a])
    assert 0 < changed_at < 20
    assert found == [answer[n] for n in before[:changed_at] + after[changed_at:]]


def test_the_first_element_the_library_cannot_answer_ends_the_call():
    with pytest.raises(ValueError, match="^Date expression '32nd bizday' has no answer: 2024-11 has 19"):
        call("nth_bizday", obj("first", "first", "32nd", "0th", "32nd"), 11, 2024, "BR")


def test_holidays_on_sundays_change_no_business_day_step(holidays_are):
    holidays_are("20230608", "20230604", "20230611", "20230625")
    assert call("date_delta", "20230614", 1, "B", "BR") == D("20230615")
    assert call("date_delta", "20230614", 10, "B", "BR") == D("20230628")
    assert call("date_delta", "20230614", -10, "B", "BR") == D("20230530")
    assert call("date_delta", "20230630", -10, "D", "BR") == D("20230620")
    holidays_are("20230615", "20230616")
    assert call("dates_diff", "20230614", "20230618", "D", "BR") == 4
    assert call("dates_diff", "20230614", "20230619", "B", "BR") == 1


def test_substituted_holidays_reach_every_path(holidays_are):
    holidays_are("20230615", "20230616", "20230625")
    dates = np.array(["20230614", "20230616", "20230618"])
    assert call("is_bday", dates, "BR").tolist() == [True, False, False]
    assert call("is_bday", dates).tolist() == [True, True, False]
    assert call("date_delta", dates, 1, "B", "BR").tolist() == [D("20230619"), D("20230619"), D("20230619")]
    assert call("date_delta", dates, np.array([1, 1, -1]), "B", "BR").tolist() == [D("20230619")] * 2 + [D("20230614")]
    assert call("dates_diff", dates, "20230619", "B", "BR").tolist() == [1, 1, 1]
    assert call("next_bizday", dates, "BR").tolist() == [D("20230619")] * 3
    assert call("previous_bizday", np.array(["20230619"]), "BR").tolist() == [D("20230614")]


def test_replaced_library_methods_are_called(monkeypatch):
    monkeypatch.setattr(Date, "delta", lambda self, **kw: f"moved by {kw['period']}")
    monkeypatch.setattr(Date, "diff", staticmethod(lambda *a: "diff"))
    assert call("date_delta", np.array(["20230614"]), 2).tolist() == ["moved by 2"]
    assert call("dates_diff", np.array(["20230614"]), "20230618").tolist() == ["diff"]


@pytest.mark.filterwarnings("ignore:Setting the:DeprecationWarning")  # the host's own change
def test_hostile_elements_cannot_break_the_walks():
    values = obj("20230101", None, "20230102", "20230103")

    class Shrinking(str):
        def __len__(self):
            values.resize(0, refcheck=False)
            return 8

    values[1] = Shrinking("20230101")
    assert call("is_bday", values).tolist() == [False, False]
    values = obj("20230101", None, "20230102", "20230103")
    values[1] = Shrinking("20230101")
    assert call("date_delta", values, 1).tolist() == [D("20230102")] * 2
    values = obj("20230101", None, "20230102", "20230103")
    values[1] = Shrinking("20230101")
    # The pairing follows the array: its dates no longer match the periods.
    with pytest.raises(ValueError, match="must have the same length"):
        call("date_delta", values, [1, 2, 3, 4])
    periods = np.array([1, 2, 3, 4], dtype=">i8")

    class Narrowing(str):
        def __len__(self):
            periods.dtype = np.dtype("f4")  # twice as many periods, read from other bytes
            return 8

    values = obj("20230101", Narrowing("20230102"), "20230103", "20230104")
    with pytest.raises(ValueError, match="must have the same length"):
        call("date_delta", values, periods)


DATES_AND_PERIODS = "`date` and `period` must have the same length"
STARTS_AND_ENDS = "`start_date` and `end_date` must have the same length"


@pytest.mark.parametrize("change", [list.clear, lambda values: values.append(values[0])],
                         ids=["emptied", "grown"])
@pytest.mark.parametrize("formula, changed, entry, message", [
    # A date text's length is read by the date cast, a period's int() by the integer cast.
    ("date_delta(x, p)", "x", (str, "__len__", "20230102"), DATES_AND_PERIODS),
    ("date_delta(x, 2)", "x", (str, "__len__", "20230102"), DATES_AND_PERIODS),
    ('date_delta(x, p, "B", "BR")', "x", (str, "__len__", "20230102"), DATES_AND_PERIODS),
    ("date_delta(x, p)", "p", (int, "__int__", 2), DATES_AND_PERIODS),
    ('date_delta("20230101", p, "M")', "p", (int, "__int__", 2), DATES_AND_PERIODS),
    ("dates_diff(x, e)", "x", (str, "__len__", "20230102"), STARTS_AND_ENDS),
    ("dates_diff(e, x)", "x", (str, "__len__", "20230102"), STARTS_AND_ENDS),
    ('dates_diff(x, "20230110", "B")', "x", (str, "__len__", "20230102"), STARTS_AND_ENDS),
])
def test_a_list_changed_during_the_pairing_is_a_length_mismatch(formula, changed, entry, message,
                                                                  change):
    """An entry's own method changes its list in the middle of the call: the pairing
    tells it as the mismatch it tells for an array made longer or shorter."""
    variables = {"x": ["20230101", "20230102", "20230103"], "p": [1, 2, 3], "e": ["20230110"] * 3}
    values = variables[changed]
    base, method, value = entry
    calls = []

    def changing(self, *args):
        calls.append(method)
        if len(calls) == 1:
            change(values)
        return getattr(base, method)(self, *args)

    values[1] = type("Changing", (base,), {method: changing})(value)
    with pytest.raises(ValueError) as raised:
        evaluate_expression(formula, variables)
    assert str(raised.value) == message
    assert calls


# --- the module -----------------------------------------------------------------------------

NAMES = ["date_delta", "dates_diff", "days_range", "previous_bizday", "next_bizday", "nth_bizday",
         "nth_normal_day", "bizday_after_specific_day", "bizday_before_specific_day",
         "bizday_after_specific_weekday", "bizday_before_specific_weekday", "is_bday"]


def test_the_functions_are_in_the_table():
    from tamblix._native import families
    assert len(NAMES) == 12
    family = {k[5:] for k in families.define("date", "x")}
    # With the 41 functions of test_date_functions.py, the whole family.
    assert set(NAMES) <= family and len(family) == 41 + len(NAMES)
    for name in NAMES:
        assert get_functions()[name] is getattr(d, "func_" + name)
    assert d.func_is_bday.__name__ == "wrapper" and d.func_is_bday.__doc__ is None
    assert d.func_date_delta.__doc__.startswith("Moves a date")


@pytest.mark.parametrize("name, signature", [
    ("previous_bizday", "(value: Any, *args: Any, **kwargs: Any) -> Any"),
    ("nth_bizday", "(value: Any, *args: Any, **kwargs: Any) -> Any"),
    ("is_bday", "(value: Any, *args: Any, **kwargs: Any) -> Any"),
])
def test_element_wise_members_look_like_the_wrapper(name, signature):
    assert str(inspect.signature(getattr(d, "func_" + name))) == signature


@settings(max_examples=40, deadline=None)
@given(st.lists(st.tuples(st.dates(dt.date(1, 1, 1), dt.date(9999, 12, 30)),
                          st.dates(dt.date(1, 1, 1), dt.date(9999, 12, 30))), min_size=1, max_size=8),
       st.sampled_from(["BR", None]))
def test_long_business_day_counts_match_the_day_by_year_count(pairs, calendar):
    from tamblix._native import dates

    def text(day):
        return f"{day.year:04d}{day.month:02d}{day.day:02d}"

    def counted(a, b):
        low, high = sorted((a.toordinal(), b.toordinal()))
        count = dates.count_business_days(low + 1, high + 1, calendar)
        return count if a <= b else -count

    expected = [counted(a, b) for a, b in pairs]
    starts, ends = obj(*[text(a) for a, _ in pairs]), obj(*[text(b) for _, b in pairs])
    assert call("dates_diff", starts, ends, "B", calendar).tolist() == expected
    assert [call("dates_diff", text(a), text(b), "B", calendar) for a, b in pairs] == expected
