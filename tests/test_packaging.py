"""What the sdist and the wheel hold, built by the project's build backend from a clean
copy of the tree into which a developer's leftovers were put: a virtual environment,
build folders, a stray extension, bytecode, caches and an editor's temporary file."""

import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import tomllib
import zipfile
from importlib import metadata

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent

LEFTOVERS = [
    ".venv/lib/python3.11/site-packages/numpy/__init__.py",
    "venv/bin/activate",
    "build/cp311-cp311-linux_x86_64/CMakeCache.txt",
    "build/dev/_native.cpython-311-x86_64-linux-gnu.so",
    "dist/tamblix_expression-0.0.1.tar.gz",
    "python/tamblix/_native.cpython-312-x86_64-linux-gnu.so",
    "python/tamblix/__pycache__/config.cpython-311.pyc",
    "tests/.test_math_functions.py.0123456789abcdef.tmp",
    ".hypothesis/examples/0123/4567",
    ".pytest_cache/v/cache/lastfailed",
    ".mypy_cache/3.11/cache.db",
]
# Folders and files that must never be packaged, wherever they are.
JUNK_FOLDERS = {".venv", "venv", "build", "dist", "__pycache__", ".hypothesis", ".pytest_cache",
              ".mypy_cache"}
JUNK_SUFFIXES = (".tmp", ".pyc", ".so")
# Files only the tests use: the sample formula family and the test modules.
FIXTURES = ("sample_family", "test_", "conftest", "hostile_cases", "logger_recorder")


def backend(hook, source, out, config=None):
    """Runs a build hook of the project's backend in `source`; the built file's path."""
    code = (
        "import sys; from scikit_build_core.build import " + hook + " as hook; "
        "print(hook(sys.argv[1], " + repr(config) + "))"
    )
    result = subprocess.run(
        [sys.executable, "-c", code, str(out)], cwd=source, capture_output=True, text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    return out / result.stdout.splitlines()[-1]


@pytest.fixture(scope="module")
def untidy_tree(tmp_path_factory):
    """The files a commit of the tree would hold, plus the leftovers."""
    listed = subprocess.run(
        ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        cwd=ROOT, capture_output=True, check=True,
    ).stdout.decode().split("\0")
    tree = tmp_path_factory.mktemp("tree")
    for name in filter(None, listed):
        if (ROOT / name).is_file():
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / name, tree / name)
    for name in LEFTOVERS:
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        (tree / name).write_bytes(b"leftover")
    return tree


def junk(members):
    return [
        m for m in members
        if JUNK_FOLDERS.intersection(pathlib.PurePosixPath(m).parent.parts)
        or m.endswith(JUNK_SUFFIXES)
    ]


def test_sdist_holds_the_sources_and_no_leftovers(untidy_tree, tmp_path):
    sdist = backend("build_sdist", untidy_tree, tmp_path)
    with tarfile.open(sdist) as archive:
        members = [m.split("/", 1)[1] for m in archive.getnames() if "/" in m]
    assert {
        "pyproject.toml", "src/module.cpp", "docs/functions.md", "tests/native/sample_family.cpp"
    } <= set(members)
    assert junk(members) == []


def test_wheel_holds_the_packages_and_no_fixtures_or_leftovers(untidy_tree, tmp_path):
    # Without CMake: the packages' files as `pip install .` selects them; the compiled
    # extension is the one file CMake's install step adds.
    wheel = backend("build_wheel", untidy_tree, tmp_path, {"wheel.cmake": "false"})
    with zipfile.ZipFile(wheel) as archive:
        members = archive.namelist()
    top = {m.split("/")[0] for m in members}
    version = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]["version"]
    assert top == {"expression", "tamblix", f"tamblix_expression-{version}.dist-info"}
    stubs = {p.relative_to(ROOT / "python").as_posix() for p in (ROOT / "python").rglob("*.pyi")}
    assert "tamblix/sdk/engines/expression/functions/math.pyi" in stubs
    assert {"expression/py.typed", "tamblix/py.typed"} | stubs <= set(members)
    assert junk(members) == []
    assert [m for m in members if pathlib.PurePosixPath(m).name.startswith(FIXTURES)] == []


def test_version_is_the_installed_distributions():
    import expression
    import tamblix.sdk.engines.expression as package

    try:
        installed = metadata.version("tamblix-expression")
    except metadata.PackageNotFoundError:  # the tests run against a source tree
        installed = None
    project = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    assert installed in (None, project["version"])
    assert expression.__version__ == package.__version__ == (installed or "0+unknown")


def test_the_test_extra_brings_the_tools_dev_build_calls():
    """README sends a developer to the test extra before tools/dev-build."""
    dev_build = (ROOT / "tools" / "dev-build").read_text(encoding="utf-8")
    cmake_lists = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    assert "cmake -S" in dev_build and "-G Ninja" in dev_build and "nanobind_add_module" in cmake_lists
    test_extra = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"][
        "optional-dependencies"]["test"]
    names = {re.match(r"[\w.-]+", requirement)[0].lower() for requirement in test_extra}
    assert {"cmake", "ninja", "nanobind"} <= names
