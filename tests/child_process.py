"""A script run in a new interpreter: for what could crash or hang the process."""

import os
import subprocess
import sys
import textwrap


def run_python(script, timeout=120):
    """The finished child (its exit status, standard output and error as text)."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
        timeout=timeout, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    )
