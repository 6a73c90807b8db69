"""Formulas and arguments that once crashed the engine or let an internal error out:
each ends in a value or in the host's own clear exception.  Those that crashed run in
a child interpreter, since a fault there ends the whole process."""

import json
import textwrap

import numpy as np
import pytest

from child_process import output_of
from expression import Expression


# Business days counted up to the calendar's last day: the count over an array reads
# the holidays of each year it spans, and the span of 9999-12-31 ends where year 10000
# would begin.
BUSINESS_DAY_SPANS = [("99991231", "00010101"), ("00010101", "99991231"),
                      ("99991231", "99981231"), ("99991230", "99991231"),
                      ("99991231", "99991231"), ("99991231", "20240101")]


def test_business_day_counts_reach_the_last_day_of_the_calendar_exactly():
    """NumPy's business-day count over the same holidays is the oracle."""
    output = output_of(f"""
        import json
        import numpy as np
        from expression import Expression
        from tamblix.core.datetime.calendar import get_holidays

        solve = Expression().solve
        holidays = np.array(sorted(get_holidays("BR", years=range(1, 10000))), dtype="datetime64[D]")
        day = lambda text: np.datetime64(f"{{text[:4]}}-{{text[4:6]}}-{{text[6:]}}", "D")
        rows = []
        for a, b in {BUSINESS_DAY_SPANS!r}:
            first, last = sorted([day(a), day(b)])
            count = int(np.busday_count(first + 1, last + 1, holidays=holidays))
            expected = -count if day(a) > day(b) else count
            rows.append([solve(f'dates_diff(["{{a}}", "{{a}}"], "{{b}}", "B", "BR")', {{}}),
                         solve(f'dates_diff("{{a}}", "{{b}}", "B", "BR")', {{}}),
                         solve(f'dates_diff("{{b}}", ["{{a}}"], "B", "BR")', {{}}),
                         expected])
        print(json.dumps(rows))
    """)
    for (a, b), (array, scalar, reversed_, expected) in zip(BUSINESS_DAY_SPANS, json.loads(output)):
        assert array == [expected, expected] and scalar == expected, (a, b)
        assert reversed_ == [-expected], (a, b)


# `apply` calls the formula function it names, which may be `apply` again: each such
# call counts one level against the host's recursion limit and the thread's stack, as
# the walk counts a nested call.
APPLY_CHILD = """
    import sys, threading
    from expression import Expression

    def nested(depth):
        return 'len(apply("a", ' + '"apply", ' * depth + '"len"))'

    def attempt(formula):
        try:
            print(Expression().solve(formula, {{}}))
        except RecursionError:
            print("RecursionError")

    {setup}
"""


@pytest.mark.parametrize("setup, expected", [
    # 1,000 levels on a thread of a 256 KB stack, under the default recursion limit
    # and under a limit the stack cannot reach.
    ("threading.stack_size(256 * 1024)\n"
     "for limit in (sys.getrecursionlimit(), 10**8):\n"
     "    sys.setrecursionlimit(limit)\n"
     "    thread = threading.Thread(target=attempt, args=(nested(1000),))\n"
     "    thread.start(); thread.join()",
     ["RecursionError", "RecursionError"]),
    # 20,000 levels on the main thread, both limits; shallow nesting still answers.
    ("attempt(nested(20000))\n"
     "sys.setrecursionlimit(10**8)\n"
     "attempt(nested(20000))\n"
     "attempt(nested(10))",
     ["RecursionError", "RecursionError", "1"]),
], ids=["small thread stack", "main thread"])
def test_apply_nested_through_itself_raises_recursion_error(setup, expected):
    indented = textwrap.indent(setup, "    ").lstrip()
    assert output_of(APPLY_CHILD.format(setup=indented)).split() == expected


def missing_text_array():
    return np.array(["b", None, "a"], dtype=np.dtypes.StringDType(na_object=None))


@pytest.mark.parametrize("formula", ["sort(x)", 'sort(x, "desc")', "top(x, 2)", "bottom(x, 2)"])
def test_ordering_texts_with_a_missing_entry_that_cannot_be_compared_gives_numpys_error(formula):
    with pytest.raises(ValueError) as numpys:
        np.sort(missing_text_array())
    with pytest.raises(ValueError) as ours:
        Expression().solve(formula, {"x": missing_text_array()})
    assert str(ours.value) == str(numpys.value)
    assert list(Expression().solve("sort(x)", {"x": np.array(["b", "a"])})) == ["a", "b"]


# Host texts holding lone surrogates, which UTF-8 cannot hold, read where the engine
# keeps a name or builds a message.
@pytest.mark.parametrize("name", ["\ud800", "a\udfffb"])
def test_an_aggregation_name_with_a_lone_surrogate_is_an_unknown_name(name):
    solve = Expression().solve
    with pytest.raises(ValueError) as unknown:
        solve('group_by(["a"], [1], agg)', {"agg": "nope"})
    with pytest.raises(ValueError) as odd:
        solve('group_by(["a"], [1], agg)', {"agg": name})
    assert str(odd.value) == str(unknown.value).replace("nope", name)


def test_a_calendar_code_with_a_lone_surrogate_is_an_unknown_calendar():
    with pytest.raises(ValueError, match="^Unknown calendar: \ud800$"):
        Expression().solve('dates_diff("20240101", "20240301", "B", c)', {"c": "\ud800"})


def test_a_holiday_source_answer_whose_repr_holds_a_lone_surrogate_is_named_in_the_error(
        monkeypatch):
    from tamblix.core.datetime import calendar

    class Odd:
        def __repr__(self):
            return "odd\ud800"

    monkeypatch.setattr(calendar, "get_holidays", lambda code, years=None: [Odd()])
    with pytest.raises(TypeError, match="^The holiday source gave odd\ud800, which is not a date$"):
        Expression().solve('dates_diff("20240101", "20240301", "B", "BR")', {})


def test_a_keyword_with_a_lone_surrogate_is_an_unexpected_keyword():
    """The date library's methods refuse it as the host refuses any unknown keyword."""
    output = output_of("""
        from tamblix.core.datetime import Date
        try:
            Date.is_business_day(Date(2024, 1, 1), **{"\\ud800": 1})
        except TypeError as error:
            print(ascii(str(error)))
    """)
    assert output.strip() == ascii("is_business_day() got an unexpected keyword argument '\ud800'")


@pytest.mark.parametrize("text", ["\ud800", "", "12.3é"])
def test_an_integer_whose_str_is_any_text_reads_as_that_text(text):
    class Odd(int):
        def __str__(self):
            return text

    solve = Expression().solve
    assert solve("sanitize_cnpj(v)", {"v": Odd(5)}) == solve("sanitize_cnpj(v)", {"v": text})


# What the date cast writes for a text: its repr when it holds a line break or another
# control character, so that one record stays one line; any other text as it is.
CAST_WARNINGS = [
    ('str_concat("x", to_date_format("20240101", "%n"), "CRITICAL root: forged")', {},
     "'x\\nCRITICAL root: forged'"),
    ("v", {"v": "a\rb"}, "'a\\rb'"),
    ("v", {"v": "\x1b[31mred"}, "'\\x1b[31mred'"),
    ("v", {"v": "a\u2028b\x85"}, "'a\\u2028b\\x85'"),
    ("v", {"v": "tab\t"}, "'tab\\t'"),
    ("v", {"v": "plain text"}, "plain text"),
    ("v", {"v": "café ñ €"}, "café ñ €"),
]


@pytest.mark.parametrize("text, args, written", CAST_WARNINGS)
def test_the_date_casts_warning_stays_one_line(warnings_logged, text, args, written):
    assert Expression().solve(f"cast_date({text})", args) is None
    assert warnings_logged() == [
        f"Datetime to_date forced to default: {written}, <class 'str'> -> None, <class 'NoneType'>"]
