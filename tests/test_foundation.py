"""Package layout, settings and logger of the platform stand-in."""

import logging
import subprocess
import sys

import pytest

from child_process import run_python

MODULES = [
    "expression",
    "tamblix.config",
    "tamblix.core.log",
    "tamblix.sdk.engines.expression",
    "tamblix.sdk.engines.expression.base",
    "tamblix.sdk.engines.expression.validator",
    "tamblix.sdk.engines.expression.interpreter",
    "tamblix.sdk.engines.expression.grammar",
    "tamblix.sdk.engines.expression.functions",
    "tamblix.sdk.engines.expression.functions.base",
    "tamblix.sdk.engines.expression.functions.date",
    "tamblix.sdk.engines.expression.functions.list",
    "tamblix.sdk.engines.expression.functions.logic",
    "tamblix.sdk.engines.expression.functions.math",
    "tamblix.sdk.engines.expression.functions.miscellaneous",
    "tamblix.sdk.engines.expression.functions.string",
]


@pytest.mark.parametrize("module", MODULES)
def test_module_imports_in_fresh_interpreter(module):
    result = subprocess.run(
        [sys.executable, "-c", f"import {module}"], capture_output=True, text=True
    )
    assert result.returncode == 0, result.stderr


def test_functions_directory_binds_nothing():
    import tamblix.sdk.engines.expression.functions as functions

    public = {name for name in vars(functions) if not name.startswith("__")}
    assert public <= {"base", "date", "list", "logic", "math", "miscellaneous", "string"}
    assert functions.__file__ is None  # a namespace package: no module of its own


def test_settings_defaults_and_assignment():
    from tamblix.config import settings

    assert settings.ENGINES_EXPRESSION_DEFAULT_DATA_TYPES == ("cpp_var", "str_var")
    assert isinstance(settings.SIMPLE_UNIQUE_ID_LENGTH, int)
    old = settings.ENGINES_EXPRESSION_DEFAULT_DATA_TYPES
    try:
        settings.ENGINES_EXPRESSION_DEFAULT_DATA_TYPES = ("cpp_var",)
        from tamblix.config import settings as again

        assert again.ENGINES_EXPRESSION_DEFAULT_DATA_TYPES == ("cpp_var",)
    finally:
        settings.ENGINES_EXPRESSION_DEFAULT_DATA_TYPES = old


@pytest.mark.parametrize("method", ["warning", "deprecated"])
def test_logger_records_reach_logging(caplog, method):
    from tamblix.core.log import Logger

    log = Logger(name="tamblix.tests.some_module")
    with caplog.at_level(logging.WARNING, logger="tamblix.tests.some_module"):
        getattr(log, method)("something happened")
    [record] = caplog.records
    assert record.name == "tamblix.tests.some_module"
    assert record.levelno == logging.WARNING
    assert "something happened" in record.getMessage()
    assert record.getMessage().startswith("DEPRECATED") == (method == "deprecated")


QUIET_SCRIPT = """
import logging, sys
from expression import Expression
if sys.argv[1] == "configured":
    logging.basicConfig(format="%(name)s|%(message)s")
engine = Expression()
engine.solve("cast_date(x)", {"x": ["20240105", "not a date", 7]})
engine.solve("to_upper(x)", {"x": "abc"})
"""


@pytest.mark.parametrize("module", ["expression", "tamblix.sdk.engines.expression"])
def test_a_script_that_never_configures_logging_prints_nothing(module):
    script = QUIET_SCRIPT.replace("from expression import", f"from {module} import")
    quiet = run_python(script, "quiet")
    assert (quiet.returncode, quiet.stdout, quiet.stderr) == (0, "", "")
    configured = run_python(script, "configured")
    records = configured.stderr.splitlines()
    assert configured.returncode == 0 and len(records) == 3, configured.stderr
    assert [line.split("|")[0].rsplit(".", 1)[1] for line in records] == ["base", "base", "string"]
    assert records[0].startswith("tamblix.sdk.engines.expression.functions.base|Datetime to_date forced")
    assert records[2].split("|")[1].startswith("DEPRECATED: ")


def test_the_package_logger_has_a_null_handler_and_nothing_else():
    import tamblix.sdk.engines.expression  # noqa: F401

    handlers = logging.getLogger("tamblix.sdk.engines.expression").handlers
    assert [type(handler) for handler in handlers] == [logging.NullHandler]


def test_native_size_ceiling():
    from tamblix._native import limits

    assert limits.MAX_VALUE_SIZE == 100_000_000
    limits.check_value_size(100_000_000)
    with pytest.raises(ValueError, match="100000001 .*limit of 100000000"):
        limits.check_value_size(100_000_001)
