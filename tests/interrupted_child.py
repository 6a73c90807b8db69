"""A child interpreter that the parent interrupts with Ctrl-C (SIGINT) while it works.

A process started with SIGINT ignored (a background job, nohup, some CI runners) passes
that on to its children, and an interpreter started so keeps ignoring it: the child
installs the host's default handler itself, so that SIGINT raises KeyboardInterrupt in
it however the suite was started.

How soon the child stops is measured in its processor time (`time.process_time()`, which
the child prints where it stops) from the processor time it had taken when the signal was
sent: the time on the clock grows with the other processes that hold the machine's cores."""

import os
import signal
import subprocess
import sys
import time

from child_process import TIMEOUT

ANSWERS_SIGINT = "import signal\nsignal.signal(signal.SIGINT, signal.default_int_handler)\n"


def processor_seconds(pid):
    """The processor time that process `pid` has taken so far, all its threads, to the
    system's clock tick (Linux's /proc)."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime, stime


def interrupted_run(code, after, timeout=TIMEOUT, env=None):
    """Runs `code` in a child, sends it SIGINT `after` seconds once it has printed "go",
    and waits for it to end.  Gives its return code, output, error output and the
    processor time it had taken when the signal was sent."""
    child = subprocess.Popen([sys.executable, "-c", ANSWERS_SIGINT + code],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline() == "go\n", child.stderr.read()
        time.sleep(after)
        taken = processor_seconds(child.pid)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=timeout)
    finally:
        child.kill()
    return child.returncode, out, err, taken
