"""Work for the leak check: every seed formula of the fuzz targets (the formulas of the
test suite, fuzz/make_corpus.py) through every public service of the engine, valid and
invalid alike, then a clean exit.

Run by tools/sanitize-tests under LeakSanitizer; leaks allocated under the extension's
own frames are reported by native_leaks.py."""

import gc
import logging
import sys
import warnings
from pathlib import Path

import numpy as np

from tamblix._native import parser as native_parser
from tamblix.sdk.engines.expression import interpreter

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "fuzz"))
from make_corpus import formulas  # noqa: E402

# Values of every kind the host may pass, under the names the seed formulas use most.
ARGUMENTS = {
    "x": 1, "y": 2.5, "z": -3, "a": [1, 2, 3], "b": (1.5, None, 2.0), "c": "text",
    "d": np.array([1.0, np.nan, 3.0]), "e": np.array(["p", "q"]), "f": True, "g": None,
    "X": 7, "Y": [4, 5, 6], "n": np.int64(4), "s": ["a", "b", "c"],
}


def services():
    """The callables of the engine that take one formula text."""
    found = [interpreter.parse_expression, interpreter.tokenize_expression, native_parser.parse]
    try:
        from expression import Expression
    except ImportError:
        return found
    engine = Expression()
    for name in ("is_valid_expression", "tokenize", "get_tokens"):
        if hasattr(engine, name):
            found.append(getattr(engine, name))
    if hasattr(engine, "solve"):
        found.append(lambda text: engine.solve(text, dict(ARGUMENTS)))
    if hasattr(interpreter, "evaluate_expression"):
        found.append(lambda text: interpreter.evaluate_expression(text, dict(ARGUMENTS)))
    return found


def main():
    logging.disable(logging.WARNING)
    warnings.simplefilter("ignore")
    texts = list(formulas())
    for service in services():
        for text in texts:
            try:
                service(text)
            except Exception:  # noqa: BLE001 - failures are expected; leaks are the subject
                pass
    native_parser.cache_clear()
    gc.collect()


if __name__ == "__main__":
    main()
