"""atheris target of the engine's solve: formulas over a fixed set of arguments of every
kind the host may pass.

The first byte of an input picks how the rest is read: an even byte takes it as the
formula text itself (the seeds are the test suite's formulas), an odd byte as the choices
of a generator that writes formulas from the grammar, with the function table's names.

A failure is an exception that no formula may cause (SystemError, the sign of a misused
interpreter interface; MemoryError, a value built past the size ceiling), a change of a
caller's argument, or a crash, sanitizer report or hang, which libFuzzer catches itself.
Run through fuzz/run-solve, which builds the instrumented extension.
"""

import logging
import math
import sys

import atheris
import numpy as np

with atheris.instrument_imports(include=["tamblix", "expression"]):
    from expression import Expression
    from tamblix.sdk.engines.expression import interpreter

ARGUMENTS = {
    "n": None, "t": True, "f": False, "i": 3, "z": 0, "neg": -7, "big": 2**70, "x": 2.5,
    "nan": math.nan, "inf": -math.inf, "s": "text", "e": "", "u": "çã ß\u0301 \U0001f600",
    "date": "2024-02-29", "i8": np.int8(-5), "u64": np.uint64(2**63), "f32": np.float32(1.5),
    "b_": np.bool_(True), "ns": np.str_("np"), "d64": np.datetime64("2024-01-31"),
    "l": [1, 2, 3], "lf": [1.5, None, math.nan], "ls": ["a", "bb", ""], "lb": [True, False],
    "tup": (1, "a", None), "empty": [], "ai": np.arange(5), "af": np.array([0.5, -1.0, np.nan, np.inf]),
    "as_": np.array(["x", "yy", "2024-03-01"]), "ab": np.array([True, False, True]),
    "ao": np.array([1, "a", None], dtype=object), "a0": np.array([]),
    "adt": np.array(["2024-01-01", "2024-02-29"], dtype="datetime64[D]"),
}
NAMES = [*ARGUMENTS, "undefined"]
NUMBERS = ["0", "1", "2", "3", "10", "100", "1000000", "2.5", "0.1", "1e308", "1e-320", "1e400",
           "123456789012345678901234567890", ".5", "5.", "007"]
STRINGS = ['""', '"a"', '"abc"', '"2024-01-31"', '"2024-02-29T12:30:00"', '"%Y-%m-%d"', '"BR"',
           '"sum"', '"mean"', '"at"', '"\\\\"', '"\\"x"', '"ção"', '"1,5"', '"  x  "', '"[a-z]+"']
UNARY = ["-", "+", "not "]
BINARY = ["+", "-", "*", "/", "//", "%", "==", "!=", "<", "<=", ">", ">=", "in", "not in",
          "and", "or"]
MAX_DEPTH = 6


FUNCTIONS = sorted(interpreter.get_functions())


SOLVE = Expression().solve


def generate(data, depth=0):
    """A formula written from the grammar, steered by the input's bytes."""
    kind = data.ConsumeIntInRange(0, 9 if depth < MAX_DEPTH else 3)
    if kind == 0:
        name = data.PickValueInList(NAMES)
        return name if data.ConsumeBool() else f"`{name}`"
    if kind == 1:
        return data.PickValueInList(NUMBERS)
    if kind == 2:
        return data.PickValueInList(STRINGS)
    if kind == 3:
        return data.PickValueInList(["True", "False", "None"])
    if kind == 4:
        return data.PickValueInList(UNARY) + "(" + generate(data, depth + 1) + ")"
    if kind == 5:
        op = data.PickValueInList(BINARY)
        return f"({generate(data, depth + 1)} {op} {generate(data, depth + 1)})"
    if kind == 6:
        parts = [generate(data, depth + 1) for _ in range(3)]
        return f"({parts[0]} if {parts[1]} else {parts[2]})"
    items = [generate(data, depth + 1) for _ in range(data.ConsumeIntInRange(0, 4))]
    if kind == 7 or not FUNCTIONS:
        return "[" + ", ".join(items) + "]"
    return data.PickValueInList(FUNCTIONS) + "(" + ", ".join(items) + ")"


def formula_of(data):
    if not data:
        return ""
    if data[0] % 2 == 0:
        return data[1:].decode("utf-8", "surrogateescape")
    return generate(atheris.FuzzedDataProvider(data[1:]))


def same(a, b):
    if isinstance(a, np.ndarray):
        return isinstance(b, np.ndarray) and a.dtype == b.dtype and a.shape == b.shape and all(
            same(p, q) for p, q in zip(a.tolist(), b.tolist()))
    if isinstance(a, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same(p, q) for p, q in zip(a, b))
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    return type(a) is type(b) and (a == b) is not False


PRISTINE = {name: (value.copy() if isinstance(value, np.ndarray) else list(value)
                   if isinstance(value, list) else value) for name, value in ARGUMENTS.items()}


def test_one_input(data):
    text = formula_of(data)
    args = dict(ARGUMENTS)
    try:
        SOLVE(text, args)
    except (SystemError, MemoryError):
        raise
    except Exception:  # noqa: BLE001 - every other refusal is the engine's or the host's own
        pass
    for name, value in PRISTINE.items():
        if not same(ARGUMENTS[name], value):
            raise AssertionError(f"{text!r} changed the argument {name!r}")


def main():
    logging.disable(logging.WARNING)  # deprecation notices of formula functions are not findings
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
