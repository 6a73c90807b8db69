"""Interpreter exit: a host that keeps the engine's functions in its globals, with a
logging handler of its own on the root logger (which keeps those globals alive past
the interpreter's last collection), exits without any message."""

import os
import subprocess
import sys

import pytest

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
    result = subprocess.run(
        [sys.executable, "-c", HANDLER + held], capture_output=True, text=True, timeout=120,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    )
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
