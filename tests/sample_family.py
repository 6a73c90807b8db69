"""The sample formula family of the framework's tests and benchmarks.

It is an extension module of its own (tests/native/), so that the engine users install
carries no test fixtures.  It is built on first use, next to the other builds in build/,
against the headers of this tree, and calls into whichever tamblix._native is imported
(installed or developer-built from the same sources).  Under tools/sanitize-tests
(TAMBLIX_SANITIZED=1) it is built with the sanitizers too.

    from sample_family import samples
    samples.define(module_name)        {member name: callable}, as families.define gives
    samples.probe(name, params, elementwise, module)
    samples.call_positional(function, *args)
    samples.colliding_group_numbers(keys), ...   the keyed tables over a colliding hash

Run as a script, it only builds the module.
"""

import fcntl
import importlib.util
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NAME = "tamblix_sample_family"
SANITIZED = bool(os.environ.get("TAMBLIX_SANITIZED"))
# One build per interpreter (cpython-311, cpython-312, ...), each configured for its own.
BUILD = ROOT / "build" / ("sample-family" + ("-asan" if SANITIZED else "")
                          + "-" + sys.implementation.cache_tag)
# The build runs without the sanitizer runtime and settings of a sanitized test run.
UNINHERITED = {"LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PYTHONMALLOC"}


def build():
    """Configures (once) and brings the module up to date; returns its path."""
    BUILD.mkdir(parents=True, exist_ok=True)
    env = {key: value for key, value in os.environ.items() if key not in UNINHERITED}
    # The build tools of the test extras live beside the interpreter.
    env["PATH"] = os.pathsep.join([sysconfig.get_path("scripts"), env.get("PATH", "")])

    def run(*command):
        result = subprocess.run(command, capture_output=True, text=True, env=env)
        if result.returncode != 0:
            raise RuntimeError(f"building the sample family failed: {' '.join(command)}\n"
                               f"{result.stdout[-4000:]}{result.stderr[-4000:]}")

    with open(BUILD / ".lock", "w") as lock:  # one build at a time in this tree
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (BUILD / "CMakeCache.txt").exists():
            generator = ["-G", "Ninja"] if shutil.which("ninja", path=env["PATH"]) else []
            run("cmake", "-S", str(ROOT / "tests" / "native"), "-B", str(BUILD), *generator,
                f"-DPython_EXECUTABLE={sys.executable}",
                f"-DCMAKE_BUILD_TYPE={'RelWithDebInfo' if SANITIZED else 'Release'}",
                f"-DTAMBLIX_SANITIZE={'ON' if SANITIZED else 'OFF'}")
        run("cmake", "--build", str(BUILD), "-j", os.environ.get("JOBS", "3"))
    return BUILD / (NAME + sysconfig.get_config_var("EXT_SUFFIX"))


def load():
    if NAME in sys.modules:
        return sys.modules[NAME]
    spec = importlib.util.spec_from_file_location(NAME, build())
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    sys.modules[NAME] = module
    return module


if __name__ == "__main__":
    print(build())
else:
    samples = load()
