"""The type stubs shipped with the package (py.typed, *.pyi): mypy's stubtest against
the runtime modules, the extension's functions against their stubs, the family modules'
stubs against the descriptor tables, and mypy over code that uses them."""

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
sys.path.insert(0, str(TESTS.parent / "tools"))
import family_stubs  # noqa: E402  (a script of tools/, which imports its sibling)

# What the suite imports; not resolved, since a staged tree links its files elsewhere.
PACKAGES = pathlib.Path(os.path.abspath(tamblix.__file__)).parent.parent
FAMILY_MEMBERS = family_stubs.family_members()
STUBBED = {
    "expression": None,
    "tamblix.sdk.engines.expression.base": base,
    "tamblix.sdk.engines.expression.functions.base": functions_base,
    # the family modules, whose functions are NativeFunction objects
    **{f"{family_stubs.PACKAGE}.{family}": None for family in FAMILY_MEMBERS},
}

# Each line ending in "# E: <text>" is one mypy must flag with that text; no other line.
USAGE = """\
from expression import Expression
from tamblix.sdk.engines.expression import Expression as HostExpression
from tamblix.sdk.engines.expression.functions import date, math
from tamblix.sdk.engines.expression.functions.base import NativeFunction, get_names
from tamblix.sdk.engines.expression.functions.string import func_upper

e: HostExpression = Expression()
valid: bool = e.is_valid_expression("x + 1")
variables: frozenset[str] = e.get_tokens("x + y")
names: list[str] = get_names()
roots = math.func_sqrt([4.0, 9.0])
shout = func_upper("abc")
day = date.func_nth_bizday("15th", 11, 2024, "ANBIMA")
rounded = math.func_round(2.567, precision=2)
function: NativeFunction = math.func_shift_
label: str = function.__name__
doc: str | None = function.__doc__
e.solve(1, {})  # E: Argument 1 to "solve" of "ExpressionEngine" has incompatible type "int"
math.func_squareroot(4.0)  # E: Module has no attribute "func_squareroot"
from tamblix.sdk.engines.expression.functions.logic import func_sqrt  # E: has no attribute "func_sqrt"
count: int = math.func_abs.__name__  # E: Incompatible types in assignment
math.func_abs = abs  # E: Incompatible types in assignment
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


def stub_file(module_name):
    return PACKAGES.joinpath(*module_name.split(".")).with_suffix(".pyi")


def stub_functions(module_name):
    tree = ast.parse(stub_file(module_name).read_text(encoding="utf-8"))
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


def test_stubtest_finds_the_stub_class_of_the_family_functions():
    # stubtest types a value by the stub class named as its runtime class is (module and
    # name), and checks nothing when no stub has that class.
    native = type(functions_base.get_functions()["sqrt"])
    assert native is functions_base.NativeFunction
    assert f"{native.__module__}.{native.__qualname__}" == f"{functions_base.__name__}.NativeFunction"


# stubtest does not report an element-wise function missing from a stub (its __module__
# names the framework's module, as the decorator's wrapper's does): each stub is compared
# whole with the one the tables give.
@pytest.mark.parametrize("family", FAMILY_MEMBERS)
def test_family_stub_is_generated_from_the_tables(family):
    expected = family_stubs.render_family(family, FAMILY_MEMBERS[family])
    stub = stub_file(f"{family_stubs.PACKAGE}.{family}").read_text(encoding="utf-8")
    assert stub == expected, f"regenerate the family stubs with `{family_stubs.COMMAND}`"


def test_mypy_checks_code_against_the_stubs(tmp_path):
    (tmp_path / "usage.py").write_text(USAGE)
    result = run_mypy(tmp_path, "mypy", "--config-file", "", "usage.py")
    flagged = {}
    for line in result.stdout.splitlines():
        if ": error:" in line:
            number = int(line.split(":")[1])
            flagged[number] = flagged.get(number, "") + line
    expected = {
        number: line.split("# E: ")[1]
        for number, line in enumerate(USAGE.splitlines(), start=1)
        if "# E: " in line
    }
    assert flagged.keys() == expected.keys(), result.stdout + result.stderr
    for number, text in expected.items():
        assert text in flagged[number], flagged[number]


def test_the_code_mypy_accepts_runs():
    accepted = "\n".join(line for line in USAGE.splitlines() if "# E: " not in line)
    exec(compile(accepted, "usage.py", "exec"), {})
