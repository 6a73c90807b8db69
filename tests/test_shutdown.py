"""Interpreter exit: a host that keeps the engine's functions in its globals, with a
logging handler of its own on the root logger (which keeps those globals alive past
the interpreter's last collection), exits without any message; a finalizer that solves
while the interpreter clears the modules' namespaces gets its results."""

import pytest

from child_process import run_python

HANDLER = """\
import logging

class Handler(logging.Handler):
    def emit(self, record):
        pass

logging.getLogger().addHandler(Handler())
"""

HELD = {
    "the function table": (
        "from tamblix.sdk.engines.expression.functions.base import get_functions\n"
        "FUNCTIONS = get_functions()\n"
    ),
    "one function": (
        "from tamblix.sdk.engines.expression.functions.string import func_find\n"
        "held = func_find\n"
    ),
    "an engine and its results": (
        "from expression import Expression\n"
        "engine = Expression()\n"
        "result = engine.solve('find(s, \"b\")', {'s': ['abc']})\n"
        "tokens = engine.tokenize('x + 1')\n"
    ),
    # Native paths that keep NumPy's modules for the process.
    "results of native paths over NumPy's functions": (
        "import numpy as np\n"
        "from expression import Expression\n"
        "x = np.linspace(-3.0, 3.0, 50)\n"
        "floors = Expression().solve('floor(x, 2)', {'x': x})\n"
        "medians = Expression().solve('group_by(x > 0, x, \"median\")', {'x': x})\n"
    ),
}


@pytest.mark.parametrize("held", HELD.values(), ids=HELD.keys())
def test_exit_prints_nothing(held):
    result = run_python(HANDLER + held)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


# Formulas whose whole work is the engine's own (their arguments as source text): at
# the end they still compute, as NumPy's own functions do then.
LATE_FORMULAS = {
    "1 + 2": ("{}", 3),
    'upper(s) + "!"': ("{'s': ['ab', 'c']}", ["AB!", "C!"]),
    "x > 1": ("{'x': [1, 2]}", [False, True]),
    "x * 2.5": ("{'x': np.arange(3.0)}", [0.0, 2.5, 5.0]),
}


# Where the host keeps the object whose finalizer solves: in the namespace of a module
# imported before the engine (cleared after the engine's modules), or as an entry of
# sys.modules.
HOLDERS = {
    "an earlier module": "abc.held_until_the_end",
    "sys.modules": "sys.modules['held_until_the_end']",
}


@pytest.mark.parametrize("holder", HOLDERS.values(), ids=HOLDERS.keys())
def test_a_finalizer_solves_while_the_interpreter_clears_the_modules(holder):
    formulas = ", ".join(f"({formula!r}, {args})" for formula, (args, _) in LATE_FORMULAS.items())
    result = run_python(f"""
        import abc
        import sys
        import numpy as np
        from expression import Expression

        FORMULAS = [{formulas}]
        for formula, args in FORMULAS:
            Expression().solve(formula, args)

        class SolvesWhenFreed:
            def __del__(self, Expression=Expression, print=print, formulas=FORMULAS):
                for formula, args in formulas:
                    try:
                        print(Expression().solve(formula, args))
                    except BaseException as error:
                        print(type(error).__name__, error)

        {holder} = SolvesWhenFreed()
    """)
    expected = "".join(f"{value}\n" for _, value in LATE_FORMULAS.values())
    assert (result.returncode, result.stdout, result.stderr) == (0, expected, "")
