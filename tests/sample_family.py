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

import importlib.util
import sys

from native_build import ROOT, build_folder, cmake_build, extension_file, locked

NAME = "tamblix_sample_family"
BUILD = build_folder("sample-family")


def build():
    """Configures (once) and brings the module up to date; returns its path."""
    with locked(BUILD):
        cmake_build(ROOT / "tests" / "native", BUILD, what="the sample family")
    return extension_file(BUILD, NAME)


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
