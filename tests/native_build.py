"""What the tests' own builds share (the sample family, tests/sample_family.py, and the
engine's fault-injection build, tests/fault_build.py): CMake run without the sanitizer
runtime of a sanitized test run, with the build tools of the test extras, one build at a
time in a folder."""

import contextlib
import fcntl
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SANITIZED = bool(os.environ.get("TAMBLIX_SANITIZED"))
# The build runs without the sanitizer runtime and settings of a sanitized test run.
UNINHERITED = {"LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PYTHONMALLOC"}


def build_folder(name):
    """build/NAME[-asan]-<interpreter>: one build per interpreter, each configured for it."""
    return ROOT / "build" / (name + ("-asan" if SANITIZED else "") + "-"
                             + sys.implementation.cache_tag)


def extension_file(folder, name):
    return folder / (name + sysconfig.get_config_var("EXT_SUFFIX"))


@contextlib.contextmanager
def locked(folder):
    """Holds the folder's build lock: one build at a time in it."""
    folder.mkdir(parents=True, exist_ok=True)
    with open(folder / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def cmake_build(source, folder, *options, what):
    """Configures `folder` from `source` (once) and brings its targets up to date."""
    env = {key: value for key, value in os.environ.items() if key not in UNINHERITED}
    # The build tools of the test extras live beside the interpreter.
    env["PATH"] = os.pathsep.join([sysconfig.get_path("scripts"), env.get("PATH", "")])

    def run(*command):
        result = subprocess.run(command, capture_output=True, text=True, env=env)
        if result.returncode != 0:
            raise RuntimeError(f"building {what} failed: {' '.join(command)}\n"
                               f"{result.stdout[-4000:]}{result.stderr[-4000:]}")

    if not (folder / "CMakeCache.txt").exists():
        generator = ["-G", "Ninja"] if shutil.which("ninja", path=env["PATH"]) else []
        run("cmake", "-S", str(source), "-B", str(folder), *generator,
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-DCMAKE_BUILD_TYPE={'RelWithDebInfo' if SANITIZED else 'Release'}",
            f"-DTAMBLIX_SANITIZE={'ON' if SANITIZED else 'OFF'}", *options)
    run("cmake", "--build", str(folder), "-j", os.environ.get("JOBS", str(os.cpu_count())))
