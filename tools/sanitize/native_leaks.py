"""Reads LeakSanitizer logs and reports the leaks allocated under a frame of the
extension (its module file or its sources); CPython's own unfreed objects at exit are
left out.  Exit status 1 when there is any such leak.

    python tools/sanitize/native_leaks.py LOG...
"""

import re
import sys
from pathlib import Path

SOURCES = str(Path(__file__).resolve().parents[2] / "src") + "/"
RECORD = re.compile(r"^(Direct|Indirect) leak of (\d+) byte\(s\) in (\d+) object\(s\)", re.M)


def records(text):
    """(kind, bytes, record text) of every leak record of a log."""
    starts = [m.start() for m in RECORD.finditer(text)] + [len(text)]
    for begin, end in zip(starts, starts[1:]):
        block = text[begin:end].split("\n\n")[0]
        kind, size, _ = RECORD.match(block).groups()
        yield kind, int(size), block


def native(block):
    return "_native." in block or SOURCES in block


def main(paths):
    found = [(kind, size, block) for path in paths
             for kind, size, block in records(Path(path).read_text(errors="replace"))
             if native(block)]
    total = sum(size for kind, size, _ in found if kind == "Direct")
    for kind, size, block in found:
        print(block, end="\n\n")
    print(f"native leaks: {len(found)} record(s), {total} byte(s) leaked directly")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
