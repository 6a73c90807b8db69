"""Writes the seed corpora of the fuzz targets from the formulas of the test suite.

Every short text constant of tests/*.py that lark parses as a formula, or that fails
somewhere after its first character (a formula with a syntax error), becomes a seed.
Seeds are named by the SHA-1 of their bytes, as libFuzzer names its own findings.  The
corpora are made afresh before each fuzzing run (fuzz/smoke, fuzz/run-solve) and read
by the leak check (tools/sanitize/leak_workload.py), so they follow the tests; inputs
of past findings are kept by hand in fuzz/regressions/.

With --dictionary, also rewrites fuzz/formula.dict, libFuzzer's dictionary of the
language's words: its operators and keywords, and the names of the function table.

    python fuzz/make_corpus.py [DIRECTORY]   # DIRECTORY/{parser,solve}, default build/fuzz/corpus
    python fuzz/make_corpus.py --dictionary  # fuzz/formula.dict
"""

import argparse
import ast
import hashlib
import shutil
from pathlib import Path

from lark import Lark
from lark.exceptions import UnexpectedInput

from tamblix.sdk.engines.expression.grammar import EXPRESSION_GRAMMAR

ROOT = Path(__file__).resolve().parent.parent
CORPUS = ROOT / "build" / "fuzz" / "corpus"
MAX_LENGTH = 300
# The first byte of a solve seed picks the raw-text mode of the solve target.
SOLVE_TEXT_MODE = b"\x00"
WORDS = ["+", "-", "*", "/", "//", "%", "==", "!=", "<", "<=", ">", ">=", " in ", " not in ",
         " and ", " or ", "not ", " if ", " else ", "True", "False", "None", "(", ")", "[", "]",
         ",", '"', "'", "`", "\\", "1e5", ".5"]


def test_texts():
    for path in sorted((ROOT / "tests").glob("test_*.py")):
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            if isinstance(node, ast.Constant) and isinstance(node.value, str):
                if 0 < len(node.value) <= MAX_LENGTH and "\n" not in node.value:
                    yield node.value


def formulas():
    lark = Lark(EXPRESSION_GRAMMAR, parser="lalr")
    seen = set()
    for text in test_texts():
        if text in seen:
            continue
        seen.add(text)
        try:
            lark.parse(text)
        except UnexpectedInput as error:
            if error.pos_in_stream in (None, 0):
                continue
        except Exception:  # noqa: BLE001 - lark's own faults on odd text are not seeds
            continue
        yield text


def write(directory, seeds):
    shutil.rmtree(directory, ignore_errors=True)
    directory.mkdir(parents=True)
    for seed in seeds:
        (directory / hashlib.sha1(seed).hexdigest()).write_bytes(seed)


def function_names():
    from tamblix.sdk.engines.expression.interpreter import get_functions

    return sorted(get_functions())


def write_dictionary(path):
    entries = [*WORDS, *(name + "(" for name in function_names())]
    quoted = (word.replace("\\", "\\\\").replace('"', '\\"') for word in entries)
    path.write_text("".join(f'"{word}"\n' for word in quoted), encoding="utf-8")


def main():
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("directory", nargs="?", type=Path, default=CORPUS)
    options.add_argument("--dictionary", action="store_true", help="rewrite fuzz/formula.dict instead")
    args = options.parse_args()
    if args.dictionary:
        write_dictionary(ROOT / "fuzz" / "formula.dict")
        return
    texts = [t.encode("utf-8", "surrogatepass") for t in formulas()]
    write(args.directory / "parser", texts)
    write(args.directory / "solve", [SOLVE_TEXT_MODE + t for t in texts])
    print(f"{len(texts)} seeds in {args.directory}")


if __name__ == "__main__":
    main()
