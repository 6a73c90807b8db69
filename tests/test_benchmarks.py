"""Every benchmark in bench/ still runs: each file, in a process of its own, at the tiny
sizes of BENCH_QUICK=1, where it still checks its legs against the reference."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parent.parent / "bench"


@pytest.mark.parametrize("script", sorted(path.name for path in BENCH.glob("*.py")))
def test_benchmark_runs_quickly_and_agrees_with_its_reference(script):
    result = subprocess.run([sys.executable, str(BENCH / script)], capture_output=True, text=True,
                            timeout=120, env={**os.environ, "BENCH_QUICK": "1"})
    assert result.returncode == 0, result.stdout[-2000:] + result.stderr[-3000:]
    assert result.stdout.strip()
