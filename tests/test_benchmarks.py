"""Every benchmark in bench/ still runs: each file, in a process of its own, at the tiny
sizes of BENCH_QUICK=1, where it still checks its legs against the reference."""

import os
import subprocess
import sys
from pathlib import Path

BENCH = Path(__file__).resolve().parent.parent / "bench"


def test_every_benchmark_runs_quickly_and_agrees_with_its_reference():
    scripts = sorted(BENCH.glob("*.py"))
    assert scripts
    # All at once: each is a short process that mostly waits on its imports.
    running = {script.name: subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE, text=True,
                                             env={**os.environ, "BENCH_QUICK": "1"})
               for script in scripts}
    failed = {}
    for name, process in running.items():
        stdout, stderr = process.communicate(timeout=120)
        if process.returncode != 0 or not stdout.strip():
            failed[name] = (process.returncode, stdout[-2000:], stderr[-3000:])
    assert failed == {}
