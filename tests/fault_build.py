"""The engine's fault-injection build (src/common/fault_points.h), for the sweep of
tests/fault_sweep.py: the path to put first on a child's PYTHONPATH.

The sanitizer suite's engine is built with the points already (tools/sanitize-tests):
there the engine in use serves.  Elsewhere the engine is built once more, with the
points, next to the other builds in build/, and placed in a copy of the Python tree made
of links to python/ (tools/sanitize/stage-python).
"""

import subprocess
import sys

from native_build import ROOT, build_folder, cmake_build, extension_file, locked

BUILD = build_folder("fault-points")
STAGE = BUILD / "python"


def engine_has_points():
    try:
        from tamblix import _native
    except ImportError:  # no engine built for this interpreter yet
        return False
    return hasattr(_native, "fault_points")


def python_path():
    """Where a child imports an engine built with the points."""
    if engine_has_points():
        return [entry for entry in sys.path if entry]
    with locked(BUILD):
        if not (STAGE / "tamblix").is_dir():
            subprocess.run([str(ROOT / "tools" / "sanitize" / "stage-python"), str(STAGE)],
                           check=True)
        cmake_build(ROOT, BUILD, "-DTAMBLIX_FAULT_POINTS=ON",
                    f"-DTAMBLIX_DEV_OUTPUT={STAGE / 'tamblix'}", what="the fault-injection build")
        assert extension_file(STAGE / "tamblix", "_native").exists()
    return [str(STAGE), *(entry for entry in sys.path if entry)]


if __name__ == "__main__":
    print(python_path()[0])
