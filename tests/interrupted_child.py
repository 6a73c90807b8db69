"""A child interpreter that the parent interrupts with Ctrl-C (SIGINT) while it works.

A process started with SIGINT ignored (a background job, nohup, some CI runners) passes
that on to its children, and an interpreter started so keeps ignoring it: the child
installs the host's default handler itself, so that SIGINT raises KeyboardInterrupt in
it however the suite was started."""

import signal
import subprocess
import sys
import time

ANSWERS_SIGINT = "import signal\nsignal.signal(signal.SIGINT, signal.default_int_handler)\n"


def interrupted_run(code, after, timeout, env=None):
    """Runs `code` in a child, sends it SIGINT `after` seconds once it has printed "go",
    and waits for it to end.  Gives its return code, output, error output and the
    seconds from the signal to its end (its exit included)."""
    child = subprocess.Popen([sys.executable, "-c", ANSWERS_SIGINT + code],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline() == "go\n", child.stderr.read()
        time.sleep(after)
        sent = time.perf_counter()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=timeout)
        waited = time.perf_counter() - sent
    finally:
        child.kill()
    return child.returncode, out, err, waited
