"""Every benchmark in bench/ still runs: each file, in a process of its own, at the tiny
sizes of BENCH_QUICK=1, where it still checks its legs against the reference."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from child_process import TIMEOUT

BENCH = Path(__file__).resolve().parent.parent / "bench"
SCRIPTS = sorted(BENCH.glob("*.py"))


def test_benchmarks_are_found():
    assert SCRIPTS


@pytest.mark.parametrize("script", SCRIPTS, ids=[script.stem for script in SCRIPTS])
def test_benchmark_runs_quickly_and_agrees_with_its_reference(script):
    result = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                            timeout=TIMEOUT, env={**os.environ, "BENCH_QUICK": "1"})
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.strip(), f"{script.name} printed no figures"
