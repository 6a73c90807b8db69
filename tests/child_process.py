"""A script run in a new interpreter: for what could crash or hang the process."""

import os
import subprocess
import sys
import textwrap

# The longest a child may take: on a machine whose every core is taken (the suite's workers
# beside other jobs) a child runs several times as long as it does alone.
TIMEOUT = 600


def run_python(script, *argv, timeout=TIMEOUT, input=None):
    """The finished child (its exit status, standard output and error as text); `argv`
    follows the script on its command line and `input` is its standard input."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script), *argv], input=input,
        capture_output=True, text=True, timeout=timeout,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    )


def output_of(script, *argv, timeout=TIMEOUT, input=None):
    """The standard output of the child, after a clean exit."""
    done = run_python(script, *argv, timeout=timeout, input=input)
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stdout
