"""The value ceiling (100,000,000 elements or characters) on every value a formula builds:
repetition and joining count the characters of text, element results gathered into one
array are sized before that array is made, texts the host's own string machinery makes
are bounded, the refusal names the size asked for, and a result no larger than a value
the host handed in (or than an operator's operand) is never refused.  An operation that
ends with the host's error before it could build a value over the ceiling raises that
error.

The refusals run in one child process under an address-space limit, so that a value
built in spite of the ceiling ends the child with MemoryError at once instead of taking
the machine's memory."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest
from child_process import output_of
from hostile_cases import outcome

from expression import Expression

LIMIT = 100_000_000
SANITIZED = bool(os.environ.get("TAMBLIX_SANITIZED"))
CHILD_SECONDS = 600

# (formula, variables as the child makes them, size of the value the formula asks for).
OVER_THE_CEILING = {
    # Repetition and joining count characters, not elements.
    "repeat of a long text": ('repeat(ljust("", 1000000, "a"), 1000)', "{}", 1_000_000_000),
    "tile of a long text": ('tile(ljust("", 1000000, "a"), 101)', "{}", 101_000_000),
    "resize of a fixed-width text array": (
        "resize(x, 101)", '{"x": np.array(["a" * 1_000_000])}', 101_000_000),
    "tile of a variable-width text array": (
        "tile(x, 2)", '{"x": np.array(["a" * 30_000_000, "b" * 30_000_001], '
                      'dtype=np.dtypes.StringDType())}', 120_000_002),
    "repeat of an object array of texts": (
        "repeat(x, 2)", '{"x": np.array(["a" * 60_000_000, "b"], dtype=object)}', 120_000_002),
    "concatenate into the wider text type": (
        "concatenate(x, y)", '{"x": np.array(["a" * 1_000_000]), "y": np.array(["b"] * 100)}',
        101_000_000),
    "append into the wider text type": (
        "append(y, x)", '{"x": np.array(["a" * 1_000_000]), "y": np.array(["b"] * 100)}',
        101_000_000),
    "insert widening the text type": (
        "insert(y, 0, x)", '{"x": "a" * 1_000_000, "y": np.array(["b"] * 100)}', 101_000_000),
    # Element results gathered into one array.
    "apply of ljust": ('apply(s, "ljust", 1000000)', '{"s": np.array(["ab"] * 101)}',
                       101_000_000),
    "apply of repeat": ('apply(x, "repeat", 2000)', '{"x": np.arange(50_001)}', 100_002_000),
    "to_date_format with a long format": (
        "to_date_format(d, f)", '{"d": np.array(["20240101"] * 26_000), "f": "%Y" * 1000}',
        104_000_000),
    "regex replacement over an array": (
        'regex(s, "", "replace", r)', '{"s": np.array(["z" * 1000] * 100), "r": "w" * 1000}',
        100_200_000),
    # Texts the host's string machinery makes.
    "regex replacement of every empty match": (
        'regex("z" * 1001, "", "replace", "w" * 100000)', "{}", 100_201_001),
    "regex replacement naming the whole match": (
        'regex(t, "a+", "replace", r)', '{"t": "a" * 10_000, "r": "\\\\g<0>" * 10_001}',
        100_010_000),
    "regex replacement naming a group": (
        'regex(t, "(z+)", "replace", r)', '{"t": "z" * 10_001, "r": "\\\\1" * 10_000}',
        100_010_000),
    "str_normalize expanding 18 times": (
        "str_normalize(t)", '{"t": "\\ufdfa" * 5_600_000}', 100_800_000),
    "to_upper expanding 3 times": ("to_upper(t)", '{"t": "\\ufb03" * 33_400_000}', 100_200_000),
    "to_lower expanding 2 times": ("to_lower(t)", '{"t": "\\u0130" * 50_000_001}', 100_000_002),
    # The size asked, not the limit plus one nor a 64-bit bound.
    "center": ('center("a", 200000000)', "{}", 200_000_000),
    "tile of a number": ("tile([1], 1000000000)", "{}", 1_000_000_000),
    "resize beyond 64 bits": ("resize(x, 1e20)", '{"x": np.arange(3)}', 10**20),
    "tile beyond 64 bits": ("tile(x, n)", '{"x": np.arange(3), "n": 2**70}', 3 * 2**70),
    "text repeated beyond 64 bits": ('"ab" * n', '{"n": 10**30}', 2 * 10**30),
    "zfill beyond 64 bits": ('zfill("1", w)', '{"w": 10**25}', 10**25),
    # Arrays whose element type widens to a long text: every entry is as wide.
    "where_np choosing a long text": (
        'where_np(t == "a", ljust("", 1000000, "a"), t)', '{"t": np.array(["a", "b"] * 500)}',
        1_000_000_000),
    "shift filled with a long text": (
        'shift(t, 1, ljust("", 1000000, "a"))', '{"t": np.array(["a", "b"] * 500)}',
        1_000_000_000),
    "shift filled with a long host text": (
        "shift(t, 1, f)", '{"t": np.array(["a", "b"] * 500), "f": "a" * 1_000_000}',
        1_000_000_000),
    # A text default fills every place by reference, counted at each when it is made.
    "cast_float with a long text default": (
        'cast_float(repeat("bad", 1000), ljust("", 1000000, "a"))', "{}", 1_000_000_000),
    "apply over numbers read with a long text default": (
        'apply(cast_float(repeat("bad", 1000), ljust("", 1000000, "a")), "lower")', "{}",
        1_000_000_000),
    # Parts counted before they are made.
    "split into more parts than characters": (
        'split(ljust("", 100000000, ","), ",")', "{}", 100_000_001),
}

# The host's Unicode normalisation of millions of characters takes many minutes under
# AddressSanitizer's allocator.
SLOW_UNDER_SANITIZERS = {"str_normalize expanding 18 times"}

CHILD = """
import json, resource, sys
import numpy as np
from expression import Expression

if {limit}:
    resource.setrlimit(resource.RLIMIT_AS, (3 * 2**30, 3 * 2**30))
engine = Expression()
outcomes = {{}}
for name, (formula, variables) in json.loads(sys.argv[1]).items():
    try:
        engine.solve(formula, eval(variables))
        outcomes[name] = ["built", ""]
    except Exception as error:
        outcomes[name] = [type(error).__name__, str(error)]
print(json.dumps(outcomes))
"""


@pytest.fixture(scope="module")
def outcomes():
    cases = {name: [formula, variables]
             for name, (formula, variables, _) in OVER_THE_CEILING.items()
             if not (SANITIZED and name in SLOW_UNDER_SANITIZERS)}
    # AddressSanitizer reserves terabytes of address space: no such limit fits it.
    done = subprocess.run([sys.executable, "-c", CHILD.format(limit=not SANITIZED),
                           json.dumps(cases)],
                          capture_output=True, text=True, timeout=CHILD_SECONDS,
                          env=dict(os.environ))
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.splitlines()[-1])


@pytest.mark.parametrize("name", OVER_THE_CEILING)
def test_values_over_the_ceiling_are_refused_naming_the_size_asked(outcomes, name):
    if SANITIZED and name in SLOW_UNDER_SANITIZERS:
        pytest.skip("too slow under the sanitizers")
    size = OVER_THE_CEILING[name][2]
    message = f"Value too large: {size} elements or characters exceed the limit of {LIMIT}"
    assert outcomes[name] == ["ValueError", message]


# Each result as large as the host's array, one element over the ceiling; a result
# twice its size is still refused.
AS_LARGE_AS_GIVEN = ["roll(x, 1)", "shift(x, 1)", "sort(x)", "unique(x)", "top(x, 3)",
                     "bottom(x, 3)", "flip(x)", "concatenate(x)", "tile(x, 1)", "repeat(x, 1)",
                     "resize(x, 100000001)", "append(x, [])"]
# The operators over two such arrays, or one and a smaller one, as over one and a scalar.
AS_LARGE_AS_AN_OPERAND = ["x == y", "x and y", "x + y", "[True] == x", "x > 0 or x < 0"]

HOST_ARRAY_CHILD = """
import json, sys
import numpy as np
from expression import Expression

x = np.zeros(100_000_001, dtype=bool)
x[::3] = True
y = ~x
engine = Expression()
outcomes = []
for formula in json.loads(sys.argv[1]):
    try:
        outcomes.append(["built", engine.solve(f"len({formula})", {"x": x, "y": y})])
    except Exception as error:
        outcomes.append([type(error).__name__, str(error)])
print(json.dumps(outcomes))
"""


@pytest.fixture(scope="module")
def host_array_outcomes():
    formulas = AS_LARGE_AS_GIVEN + AS_LARGE_AS_AN_OPERAND + ["tile(x, 2)"]
    output = output_of(HOST_ARRAY_CHILD, json.dumps(formulas), timeout=CHILD_SECONDS)
    return dict(zip(formulas, json.loads(output.splitlines()[-1])))


def test_results_no_larger_than_a_host_array_are_never_refused(host_array_outcomes):
    sizes = {"unique(x)": 2, "top(x, 3)": 3, "bottom(x, 3)": 3}
    for formula in AS_LARGE_AS_GIVEN:
        assert host_array_outcomes[formula] == ["built", sizes.get(formula, LIMIT + 1)], formula
    assert host_array_outcomes["tile(x, 2)"] == [
        "ValueError",
        f"Value too large: {2 * (LIMIT + 1)} elements or characters exceed the limit of {LIMIT}"]


@pytest.mark.parametrize("formula", AS_LARGE_AS_AN_OPERAND)
def test_operator_results_no_larger_than_an_operand_are_never_refused(host_array_outcomes,
                                                                      formula):
    assert host_array_outcomes[formula] == ["built", LIMIT + 1]


def test_a_result_as_long_as_a_host_array_leaves_as_a_whole_list():
    child = (
        "import numpy as np\n"
        "from expression import Expression\n"
        "x = np.zeros(100_000_001, dtype=bool)\n"
        "x[1] = True\n"
        "same = Expression().solve('x == True', {'x': x})\n"
        "print(len(same), same[:3], same[-1])\n"
    )
    assert output_of(child, timeout=CHILD_SECONDS).split() == [
        str(LIMIT + 1), "[False,", "True,", "False]", "False"]


def test_operators_and_text_functions_over_long_host_texts_are_never_refused():
    """Joined with nothing, the texts are as long as the host's; their lengths are two
    numbers."""
    two_long_texts = np.array(["a" * 60_000_000, "b" * 60_000_000], dtype=object)
    engine = Expression()
    joined = engine.solve('x + ""', {"x": two_long_texts})
    assert [len(text) for text in joined] == [60_000_000, 60_000_000]
    del joined
    repeated = engine.solve("x * 1", {"x": two_long_texts})
    assert [len(text) for text in repeated] == [60_000_000, 60_000_000]
    del repeated
    assert engine.solve("str_len(x)", {"x": two_long_texts}) == [60_000_000, 60_000_000]


# Text functions over long texts the host handed in: the fixed-width array their texts are
# copied into, and each result, is no larger than the argument (an object array counts the
# characters of its texts), so none is refused.  (formula, the variable as the child makes
# it, the lengths of the result's texts or the refusal)
TWO_LONG_TEXTS = 'objects(["a" * 60_000_000, "b" * 60_000_000])'
TEXT_FUNCTIONS_OVER_LONG_TEXTS = {
    "upper": ("upper(x)", TWO_LONG_TEXTS, [60_000_000, 60_000_000]),
    "lower": ("lower(x)", TWO_LONG_TEXTS, [60_000_000, 60_000_000]),
    "strip": ("strip(x)", TWO_LONG_TEXTS, [60_000_000, 60_000_000]),
    "replace": ('replace(x, "a", "c")', TWO_LONG_TEXTS, [60_000_000, 60_000_000]),
    "cast_string": ("cast_string(x)", TWO_LONG_TEXTS, [60_000_000, 60_000_000]),
    "upper of a fixed-width array": (
        "upper(x)", 'np.array(["a" * 60_000_000, "b" * 60_000_000])', [60_000_000, 60_000_000]),
    "upper of a lone text": ("upper(x)", '"a" * (LIMIT + 1)', LIMIT + 1),
    # One long text among short ones: every row of the fixed-width copy is as wide.
    "one long text among short ones": (
        "upper(x)", 'objects(["a" * 60_000_000] + ["b"] * 1000)',
        ["ValueError", f"Value too large: {1001 * 60_000_000} elements or characters exceed "
                       f"the limit of {LIMIT}"]),
    # The distinct texts joined: shorter than the texts given, though over the ceiling.
    "multiple_text of a repeated long text": (
        "multiple_text(x)", '(lambda t: objects([t, "b" * 41_000_000, t]))("a" * 60_000_000)',
        101_000_002),
    "replace lengthening the texts": (
        'replace(x, "a", "cc")', TWO_LONG_TEXTS,
        ["ValueError", f"Value too large: {240_000_000} elements or characters exceed "
                       f"the limit of {LIMIT}"]),
}

LONG_TEXTS_CHILD = """
import json, sys
import numpy as np
from expression import Expression

LIMIT = 100_000_000

def objects(values):
    array = np.empty(len(values), dtype=object)
    array[:] = values
    return array

engine = Expression()
outcomes = {}
for name, (formula, variable) in json.loads(sys.argv[1]).items():
    try:
        outcomes[name] = engine.solve(f"str_len({formula})", {"x": eval(variable)})
    except Exception as error:
        outcomes[name] = [type(error).__name__, str(error)]
print(json.dumps(outcomes))
"""


def test_text_functions_over_long_host_texts_are_refused_only_when_larger():
    """One child for every case: each allocates several hundred megabytes."""
    cases = {name: [formula, variable]
             for name, (formula, variable, _) in TEXT_FUNCTIONS_OVER_LONG_TEXTS.items()}
    output = output_of(LONG_TEXTS_CHILD, json.dumps(cases), timeout=CHILD_SECONDS)
    outcomes = json.loads(output.splitlines()[-1])
    assert outcomes == {name: expected
                        for name, (_, _, expected) in TEXT_FUNCTIONS_OVER_LONG_TEXTS.items()}


# A pair the host cannot combine comes before pairs that would make a value over the
# ceiling: (formula, the variable's entries given the length of a long text, the size asked
# when that pair comes last).  The operation ends with the host's error of that pair, as with
# a short text or a small count; once the huge pairs come first, they are refused.
FIRST_BAD_PAIR = {
    "text times none": ('"A" * v', lambda n: [None, 2**62 if n > 1 else 2], 2**62),
    "text times text": ('"A" * v', lambda n: ["b", 2**62 if n > 1 else 2], 2**62),
    "text times a fraction": ('"A" * v', lambda n: [2.5, 2**62 if n > 1 else 2], 2**62),
    "none joined to texts": ('v + "s"', lambda n: [None, "t" * n, "u" * n], 120_000_002),
}


def objects(values):
    array = np.empty(len(values), dtype=object)
    array[:] = values
    return array


@pytest.mark.parametrize("name", FIRST_BAD_PAIR)
def test_the_first_pair_that_cannot_be_combined_raises_the_hosts_error(name):
    formula, entries, size = FIRST_BAD_PAIR[name]
    engine = Expression()
    expected = outcome(lambda: engine.solve(formula, {"v": objects(entries(1))}))
    assert expected[0] == "TypeError"
    huge = entries(60_000_000)
    assert outcome(lambda: engine.solve(formula, {"v": objects(huge)})) == expected
    message = f"Value too large: {size} elements or characters exceed the limit of {LIMIT}"
    assert outcome(lambda: engine.solve(formula, {"v": objects(huge[::-1])})) == (
        "ValueError", message)


# Replacements of long texts whose matches could make a text over the ceiling: they are
# measured first (with the host's own template expansion), then made as the host's
# `re.sub` makes them.  (text, pattern, replacement)
MEASURED_REPLACEMENTS = {
    "literal": ("a" * 9999 + "b", "b", "x" * 10_001),
    "group named twice": ("z" * 20_000, "(z)", "\\1\\1"),
    "named group and whole match": ("ab" * 1000, "(?P<first>a)(b)?", "[\\g<first>\\g<0>\\2]" * 50),
    "group that does not take part": ("a" * 2000, "(a)|(b)", "<\\2>" * 100),
    "escapes": ("a\nb" * 4000, "\n", "\\n\\t" * 500),
    "unknown group": ("z" * 20_000, "(z)", "\\2" * 5000),
    "bad escape": ("z" * 20_000, "(z)", "\\q" * 5000),
}


@pytest.mark.parametrize("name", MEASURED_REPLACEMENTS)
def test_measured_replacements_give_what_the_host_gives(name):
    import re

    import numpy as np
    from tamblix.sdk.engines.expression.interpreter import evaluate_expression

    text, pattern, replacement = MEASURED_REPLACEMENTS[name]
    variables = {"t": text, "p": pattern, "r": replacement}
    expected = outcome(lambda: re.sub(pattern, replacement, text))
    assert outcome(lambda: evaluate_expression('regex(t, p, "replace", r)', variables)) == expected
    variables["t"] = np.array([text])
    over_array = outcome(lambda: evaluate_expression('regex(t, p, "replace", r)', variables))
    if expected[0] == "value":
        expected, over_array = ("value", [expected[1]]), (over_array[0], over_array[1].tolist())
    assert over_array == expected
