"""The type stubs shipped with the package (py.typed, *.pyi): mypy's stubtest against
the runtime modules, the extension's functions against their stubs, and mypy over code
that uses them."""

import ast
import os
import pathlib
import re
import subprocess
import sys

import pytest

import tamblix
from tamblix.sdk.engines.expression import base
from tamblix.sdk.engines.expression.functions import base as functions_base

TESTS = pathlib.Path(__file__).resolve().parent
# What the suite imports; not resolved, since a staged tree links its files elsewhere.
PACKAGES = pathlib.Path(os.path.abspath(tamblix.__file__)).parent.parent
STUBBED = {
    "expression": None,
    "tamblix.sdk.engines.expression.base": base,
    "tamblix.sdk.engines.expression.functions.base": functions_base,
}

USAGE = """\
from expression import Expression
from tamblix.sdk.engines.expression import Expression as HostExpression
from tamblix.sdk.engines.expression.functions.base import get_names

e: HostExpression = Expression()
valid: bool = e.is_valid_expression("x + 1")
variables: frozenset[str] = e.get_tokens("x + y")
names: list[str] = get_names()
e.solve(1, {})
"""


def run_mypy(tmp_path, *args):
    # The cache goes to the test's own folder, never into the tree.
    env = dict(os.environ, MYPY_CACHE_DIR=str(tmp_path / "mypy-cache"), PYTHONPATH=str(PACKAGES))
    return subprocess.run(
        [sys.executable, "-m", *args], cwd=tmp_path, env=env, capture_output=True, text=True,
        timeout=300,
    )


def test_stubs_match_runtime_modules(tmp_path):
    result = run_mypy(
        tmp_path, "mypy.stubtest", "--concise", "--allowlist", str(TESTS / "stubtest_allowlist.txt"),
        *STUBBED,
    )
    assert result.returncode == 0, result.stdout + result.stderr


def stub_functions(module_name):
    path = PACKAGES.joinpath(*module_name.split(".")).with_suffix(".pyi")
    tree = ast.parse(path.read_text(encoding="utf-8"))
    return [node for node in tree.body if isinstance(node, ast.FunctionDef)]


def parameters(function):
    args = function.args
    return (
        [a.arg for a in args.posonlyargs + args.args],
        len(args.defaults),
        args.vararg.arg if args.vararg else None,
    )


@pytest.mark.parametrize("module_name", [name for name, module in STUBBED.items() if module])
def test_extension_functions_take_the_stubs_parameters(module_name):
    checked = 0
    for stub in stub_functions(module_name):
        runtime = getattr(STUBBED[module_name], stub.name)
        if not hasattr(runtime, "__nb_signature__"):
            continue  # a Python function: stubtest compares it
        (signature, _doc, _defaults), *_ = runtime.__nb_signature__
        # nanobind writes the defaults as \0, \1, ... (kept in its defaults tuple)
        declared = ast.parse(re.sub(r"\\\d+", "...", signature) + ": ...").body[0]
        assert parameters(stub) == parameters(declared), f"{module_name}.{stub.name}: {signature}"
        checked += 1
    assert checked


def test_mypy_checks_code_against_the_stubs(tmp_path):
    (tmp_path / "usage.py").write_text(USAGE)
    result = run_mypy(tmp_path, "mypy", "--config-file", "", "usage.py")
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert len(errors) == 1 and errors[0].startswith("usage.py:9:"), result.stdout + result.stderr
    assert 'incompatible type "int"; expected "str"' in errors[0]
