"""The fault-injection sweep, run as a child against the engine's fault-injection build
(tests/fault_build.py): every call of every target, over arrays of every kind and layout,
with one change made to the array at its k-th point where other code can run, for
k = 1, 2, 3, ... until the call ends before its k-th point.

A target is a call that reads a host array `x`: each parameter of each formula function
(the other arguments those of the function's example in docs/function_notes.toml), the
operators, the services of the sibling modules, and `solve` (whose copy at the boundary
needs its points swept once).  Arrays of fixed-size items lie right before an unreadable
page, so that a read past their end faults at once.  The entries of an object array or a
list are held by it alone, so that a change that drops them frees them.  For the host
kinds, whose entries' methods run host code (tests/host_kinds.py), the k-th point is the
k-th place where host code runs: a method called, an instance released, a collection
started; there the change reaches what NumPy or pandas walk too.  Besides the array, a
change may change the list the host passed or the dict of the variables the call reads.

    python fault_sweep.py SHARD SHARDS SAMPLE [SKIP]     (FAULT_SWEEP_TARGETS: a regex of names;
                                                          FAULT_SWEEP_EVERY_POINT=1: no stretch
                                                          of alike points taken as one)

runs the cases whose number modulo SHARDS is SHARD, one case in SAMPLE of those (1: all),
after the first SKIP of them.  Before each run it writes the case's number and name and
the run's k to the file named by FAULT_SWEEP_CURRENT, so that the parent can name the run
that crashed;
it prints one line per finding (an exception other than ValueError or TypeError, or a
reference to the array kept by the engine) and a last line "done CASES RUNS".
"""

import copy
import ctypes
import mmap
import os
import re
import sys
import tomllib
import warnings
from pathlib import Path

import numpy as np

import host_kinds
from host_kinds import fresh

ROOT = Path(__file__).resolve().parent.parent
SIZE = 8  # entries: a reshape, a retype and every point of a route each take a few
LIBC = ctypes.CDLL(None)
LIBC.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]

# ---- the arrays -------------------------------------------------------------------------

# Dates, numbers, blanks, a separator, non-ASCII letters and the empty text; numbers small
# enough that a count, a position or a repetition of them keeps a call short.
TEXTS = ["20241115", "ÿé", "12", "", "20240101 10:30:45", "Ab c", "-7.5", "x,y"]
NUMBERS = [0.5, float("nan"), 3, -0.0, 2.25, float("inf"), -4, 1]
SMALL_INTEGERS = [0, 1, 5, 2, 7, 3, 1, 4]


def _values(kind):
    """SIZE entries for an array of `kind` (a NumPy type name, or one of the object kinds)."""
    if kind == "object texts":
        return [TEXTS[i % len(TEXTS)] for i in range(SIZE)]
    if kind == "object numbers":
        return [NUMBERS[i % len(NUMBERS)] for i in range(SIZE)]
    if kind in ("object mixed", "host objects"):
        values = [[TEXTS[i % 8], None, NUMBERS[i % 8], True][i % 4] for i in range(SIZE)]
        return values if kind == "object mixed" else [host_kinds.HostObject(v) for v in values]
    if kind in host_kinds.CLASSES:
        plain = {"host texts": "object texts", "host floats": "f8", "host integers": "i8"}[kind]
        return [host_kinds.CLASSES[kind](v) for v in _values(plain)]
    dtype = np.dtype(kind) if kind != "strings" else None
    if kind == "strings" or dtype.kind == "U":
        return [TEXTS[i % len(TEXTS)] for i in range(SIZE)]
    if dtype.kind == "S":
        return [TEXTS[i % len(TEXTS)].encode() for i in range(SIZE)]
    if dtype.kind == "b":
        return [i % 3 == 0 for i in range(SIZE)]
    if dtype.kind in "iu":
        return [v * (-1 if dtype.kind == "i" and i % 3 == 2 else 1)
                for i, v in enumerate(SMALL_INTEGERS)]
    if dtype.kind in "fc":
        return [NUMBERS[i % 8] * (1 if i % 5 else 1j if dtype.kind == "c" else 1)
                for i in range(SIZE)]
    if dtype.kind in "mM":
        base = np.datetime64("2024-11-15", "D") if dtype.kind == "M" else np.timedelta64(3, "D")
        return [np.datetime64("NaT") if dtype.kind == "M" and i % 5 == 4 else
                np.timedelta64("NaT") if i % 5 == 4 else base + np.timedelta64(i * 17, "D")
                for i in range(SIZE)]
    raise ValueError(kind)


def _dtype(kind):
    if kind.startswith(("object", "host")):
        return np.dtype(object)
    if kind == "strings":
        return np.dtypes.StringDType()
    return np.dtype(kind)


INTEGER_TYPES = ["i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8", ">i2", ">i4", ">i8", ">u2",
                 ">u4", ">u8"]
FLOAT_TYPES = ["f2", "f4", "f8", ">f4", ">f8", "g", "c8", "c16"]
# Object arrays whose entries are instances of the host's classes (tests/host_kinds.py): a
# change is made at the k-th place where host code runs, not at the engine's points.
HOST_KINDS = list(host_kinds.CLASSES)
KINDS = [*INTEGER_TYPES, *FLOAT_TYPES, "?", "M8[D]", "M8[s]", "m8[D]", "U12", ">U12", "S12",
         "object texts", "object numbers", "object mixed", "strings", *HOST_KINDS]
# "list": a list of the entries, which the host passes as often as an array.
LAYOUTS = ["contiguous", "strided", "reversed", "2-D C", "2-D Fortran", "list"]


def _guarded(dtype, count):
    """A writable array of `count` items whose last byte lies right before a page that
    cannot be read or written."""
    size = count * dtype.itemsize
    pages = -(-size // mmap.PAGESIZE)
    memory = mmap.mmap(-1, (pages + 1) * mmap.PAGESIZE)
    array = np.frombuffer(memory, dtype, count, pages * mmap.PAGESIZE - size)
    assert LIBC.mprotect(array.ctypes.data + size, mmap.PAGESIZE, 0) == 0  # PROT_NONE
    return array


class ArrayMaker:
    """Fresh arrays of one kind and layout, built over the same guarded memory each time;
    the entries of an object array or a list are held by it alone."""

    def __init__(self, kind, layout, guarded=True):
        self.dtype = _dtype(kind)
        self.layout = layout
        values = _values(kind)
        if layout == "strided":
            values = [v for v in values for _ in (0, 1)]
        self.values = values
        self.template = np.array(values, dtype=self.dtype)
        self.fixed = self.dtype.kind not in "OT" and guarded
        if self.fixed:
            self.memory = _guarded(self.dtype, len(values))

    def make(self):
        if self.layout == "list":
            return [fresh(v) for v in self.values]
        if self.fixed:
            base = self.memory.view()
            base[...] = self.template
        else:
            base = self.template.copy()
        if self.dtype.kind == "O":
            for i, value in enumerate(self.values):
                base[i] = fresh(value)
        if self.layout == "strided":
            return base[::2]
        if self.layout == "reversed":
            return base[::-1]
        if self.layout == "2-D C":
            return base.reshape(2, SIZE // 2)
        if self.layout == "2-D Fortran":
            return base.reshape(SIZE // 2, 2, order="F")
        return base


# ---- the changes ------------------------------------------------------------------------

# A type of twice and of half an item's size, by item size.
WIDER = {1: "i2", 2: "f4", 4: "f8", 8: "c16", 16: "U8"}
NARROWER = {2: "i1", 4: "f2", 8: "f4", 16: "f8"}
FILLS = {"f": np.nan, "c": np.nan, "i": -1, "u": 7, "b": True, "M": np.datetime64("NaT"),
         "m": np.timedelta64("NaT"), "U": "9" * 12, "S": b"9" * 12}


def _retyped(a, factor):
    if a.dtype.kind in "US":
        width = a.dtype.itemsize // (4 if a.dtype.kind == "U" else 1)
        return np.dtype((a.dtype.kind, max(1, int(width * factor))))
    table = WIDER if factor > 1 else NARROWER
    return np.dtype(table[a.dtype.itemsize]) if a.dtype.itemsize in table else None


def reshape(a, variables):
    a.shape = (2, a.size // 2) if a.ndim == 1 else (a.size,)


def widen(a, variables):
    a.dtype = _retyped(a, 2)


def narrow(a, variables):
    a.dtype = _retyped(a, 0.5)


def flip_byte_order(a, variables):
    a.dtype = a.dtype.newbyteorder()


def zero_strides(a, variables):
    a.strides = (0,) * a.ndim


def fill(a, variables):
    if a.dtype.kind == "O":
        a.fill(None)
    elif a.dtype.kind == "T":
        a[...] = "long text " * 40
    else:
        a[...] = FILLS[a.dtype.kind]


def longer_texts(a, variables):
    a[...] = "a much longer text than any before, " * 30


def other_types(a, variables):
    for i, value in enumerate([7, 2.5, b"bytes", (1, 2), None, np.float32(3), ["list"], 1j]):
        a.flat[i::8] = [value] * len(a.flat[i::8])


def replace_entries(a, variables):
    """Each entry in turn replaced by an equal one: the old one is freed unless someone
    else holds it."""
    entries = a if isinstance(a, list) else a.flat
    for i in range(len(a) if isinstance(a, list) else a.size):
        entries[i] = fresh(entries[i])


def clear(a, variables):
    a.clear()


def grow(a, variables):
    a.extend([fresh(v) for v in a] * 3)  # beyond the room the list had


def shorten(a, variables):
    del a[len(a) // 2:]


def resize(a, variables):
    variables["x"].resize(variables["x"].size * 4)  # the default reference check


def replace(a, variables):
    variables["x"] = np.zeros(3)


def clear_variables(a, variables):
    variables.clear()


def grow_variables(a, variables):
    variables.update((f"added {i}", i) for i in range(64))  # the dict's table made anew


def shorten_variables(a, variables):
    for name in list(variables)[len(variables) // 2:]:  # x, given last, among them
        del variables[name]


def replace_variables(a, variables):
    for name, value in variables.items():
        variables[name] = copy.copy(value)


# A change that holds the array only through the variables: the engine's own references
# decide whether it can free the array.
UNHELD = {"resize", "replace", "clear variables", "grow variables", "shorten variables",
          "replace variables"}
CHANGES = {
    "reshape": reshape, "widen": widen, "narrow": narrow, "flip byte order": flip_byte_order,
    "zero strides": zero_strides, "fill": fill, "longer texts": longer_texts,
    "other types": other_types, "replace entries": replace_entries, "clear": clear,
    "grow": grow, "shorten": shorten, "resize": resize, "replace": replace,
    "clear variables": clear_variables, "grow variables": grow_variables,
    "shorten variables": shorten_variables, "replace variables": replace_variables,
}
LIST_CHANGES = {"clear", "grow", "shorten"}
VARIABLE_CHANGES = {"clear variables", "grow variables", "shorten variables",
                    "replace variables"}
# The kinds whose cases change the variables: what the engine reads from the dict hardly
# depends on the array's kind.
VARIABLE_KINDS = {"f8", "object mixed", "host objects"}
# The changes of an array of host entries: those of an object array's layout and entries.
HOST_CHANGES = {"reshape", "zero strides", "fill", "other types", "replace entries", "resize",
                "replace", *LIST_CHANGES, *VARIABLE_CHANGES}


def applies(change, kind, layout):
    """Whether `change` can change an array of `kind` in `layout` at all."""
    dtype = _dtype(kind)
    if change in VARIABLE_CHANGES:
        return kind in VARIABLE_KINDS and (layout == "contiguous" or
                                           layout == "list" and dtype.kind == "O")
    if kind in HOST_KINDS and (change not in HOST_CHANGES or layout not in ("contiguous", "list")):
        return False
    if layout == "list" or change in LIST_CHANGES:
        return (layout == "list" and dtype.kind == "O"
                and change in (*LIST_CHANGES, "replace entries", "replace"))
    if change == "replace entries":
        return dtype.kind == "O"
    if change in ("widen", "narrow"):
        if dtype.kind in "OT" or layout in ("strided", "reversed", "2-D Fortran"):
            return False
        probe = np.zeros(SIZE, dtype)
        return _retyped(probe, 2 if change == "widen" else 0.5) is not None
    if change == "flip byte order":
        return dtype.kind not in "OTbS" and dtype.itemsize > 1
    if change in ("longer texts", "other types"):
        return dtype.kind in "OT" if change == "longer texts" else dtype.kind == "O"
    if change in ("resize", "replace"):
        return layout == "contiguous"
    return True


# ---- the targets ------------------------------------------------------------------------

def _arguments(formula, name):
    """The texts of the arguments of the call of `name` in `formula`."""
    start = re.search(r"\b%s\(" % re.escape(name), formula).end()
    args, depth, quoted, current = [], 0, False, ""
    for char in formula[start:]:
        if quoted:
            quoted = char != '"'
        elif char == '"':
            quoted = True
        elif char in "([":
            depth += 1
        elif char in ")]":
            if depth == 0:
                break
            depth -= 1
        elif char == "," and depth == 0:
            args.append(current.strip())
            current = ""
            continue
        current += char
    if current.strip():
        args.append(current.strip())
    return args


def _renamed_x(text):
    """An argument of an example with its variable x (outside texts) named x_example: the
    swept array is x, given at one parameter at a time."""
    pieces = re.split(r'("[^"]*")', text)
    return "".join(piece if piece.startswith('"') else re.sub(r"\bx\b", "x_example", piece)
                   for piece in pieces)


def _literal(value):
    if isinstance(value, str):
        return '"%s"' % value
    return repr(value)


def _host_value(value):
    """An example's variable as the host passes it: a list becomes an array of as many entries
    as the swept array, so that arguments paired entry by entry fit."""
    if not isinstance(value, list):
        return value
    return np.resize(np.array(value, dtype=object if None in value else None), SIZE)


def function_targets():
    """(name, formula, other variables) for each parameter of each formula function."""
    from tamblix._native import families

    notes = tomllib.loads((ROOT / "docs" / "function_notes.toml").read_text())["functions"]
    targets = []
    for entry in families.describe():
        name = entry["name"]
        note = notes[name]
        args = _arguments(note["example"], name)
        variables = eval(note.get("variables", "{}") or "{}") or {}
        params = [p for p in entry["params"] if p[1] != "var_keyword"]
        count = max(len(args), len([p for p in params if p[1] != "var_positional"]))
        for position in range(count):
            texts = []
            for i in range(max(count, position + 1)):
                if i == position:
                    texts.append("x")
                elif i < len(args):
                    texts.append(_renamed_x(args[i]))
                elif i < len(params) and params[i][2]:
                    texts.append(_literal(params[i][2][0]))
                else:
                    break
            if len(texts) <= position:
                continue
            # A later parameter given only for this position: the earlier defaults stand.
            formula = "%s(%s)" % (name, ", ".join(texts[: max(len(args), position + 1)]))
            others = {("x_example" if k == "x" else k): _host_value(v) for k, v in variables.items()}
            targets.append((f"{name}#{position}", formula, others))
    return targets


OPERATOR_FORMULAS = [
    "x + 1", "1 - x", "x * 3", "x / 2", "x // 2", "x % 2", "-x", "+x", "x * 2 + 1",
    "x == 1", "x != 1", "x < 1", "x <= 1", "x > 1", "x >= 1", "x and y", "x or y", "not x",
    "7 in x", "x in [1, 2, \"abc\"]", "x in y", "y in x", "x not in y", "\"a\" in x",
    "x in \"abc\"", "x + y", "x * y", "x if 1 else 0", "[x, 1]", "x == y",
]


def operator_targets():
    y = np.arange(SIZE) % 3
    return [(f"operator {formula}", formula, {"y": y}) for formula in OPERATOR_FORMULAS]


def service_targets():
    """(name, call) for each service of the sibling modules that takes an array."""
    from tamblix.sdk.engines.helpers import algorithms, formater, mathematical, transform

    other = np.linspace(0.1, 0.9, SIZE)
    return [
        ("np_sort", lambda v: algorithms.np_sort(v["x"])),
        ("np_sort desc first", lambda v: algorithms.np_sort(v["x"], "desc", "first")),
        ("np_unique", lambda v: algorithms.np_unique(v["x"])),
        ("annualize", lambda v: mathematical.annualize(v["x"])),
        ("float_equals#0", lambda v: mathematical.float_equals(v["x"], other)),
        ("float_equals#1", lambda v: mathematical.float_equals(other, v["x"])),
        ("normal_quantile", lambda v: mathematical.normal_quantile(v["x"])),
        ("scale", lambda v: mathematical.scale(v["x"])),
        ("var_to_vol", lambda v: mathematical.var_to_vol(v["x"])),
        ("vol_to_cvar", lambda v: mathematical.vol_to_cvar(v["x"])),
        ("vol_to_var", lambda v: mathematical.vol_to_var(v["x"])),
        ("to_int", lambda v: transform.to_int(v["x"])),
        ("format_property", lambda v: formater.format_property(v["x"], "N2")),
    ]


def targets():
    """(name, call of the variables, the other variables) for every target, in a fixed
    order; the other variables are None where the call is given no dict of them."""
    from tamblix.sdk.engines.expression import Expression
    from tamblix.sdk.engines.expression.interpreter import evaluate_expression

    def formula_call(formula):
        return lambda variables: evaluate_expression(formula, variables)

    found = [(name, formula_call(formula), others)
             for name, formula, others in function_targets() + operator_targets()]
    found += [(name, call, None) for name, call in service_targets()]
    engine = Expression()
    found.append(("solve", lambda variables: engine.solve("x * 2", variables), {}))
    return found


def cases():
    """Every (target, kind, layout, change), in a fixed order."""
    return [(target, kind, layout, change)
            for target in targets()
            for kind in KINDS
            for layout in LAYOUTS
            for change in CHANGES
            if applies(change, kind, layout)
            and (target[2] is not None or change not in VARIABLE_CHANGES)]


# ---- the sweep --------------------------------------------------------------------------

ALLOWED = (ValueError, TypeError)


def outcome(call, variables):
    """None for an answer or an allowed error, else the error's kind and text."""
    try:
        call(variables)
        return None
    except ALLOWED:
        return None
    except Exception as error:  # noqa: BLE001 - reported, not hidden
        return f"{type(error).__name__}: {str(error)[:200]}"


def kind_of(got):
    return got.split(":")[0] if got else None


def points_to_change(call, maker, held, fault_points, variables_of):
    """The points of the call that a change must be made at and the site of every point
    (None, None: every point).

    A run that watches the array notes, between each two points, whether the engine looked
    at it (an accessor, a call given it, a read or write of its memory).  A change made at
    either of two points with no look between them leaves the engine doing the same, so one
    point of each such stretch is enough.  Only an array of fixed-size items, lying in memory
    of its own, can have every read of its memory seen; and a change that can free the array
    (resize, replace) must meet every point of a reference kept to it, looks or not."""
    if not (maker.fixed and held) or os.environ.get("FAULT_SWEEP_EVERY_POINT"):
        return None, None
    # The call before the count may still warm a cache the runs then find warm.
    for _ in range(2):
        array = maker.make()
        fault_points.arm(0, lambda: None, array, maker.memory.ctypes.data, maker.memory.nbytes)
        outcome(call, variables_of(array))
        reached, _, _, looks, sites = fault_points.disarm()
    return [1] + [k + 1 for k in range(1, reached) if looks[k]], sites


# Every place where host code runs up to this one, then places at doubling distances: a
# call that runs host code thousands of times repeats itself there (NumPy, making an array
# of a list of texts, asks each entry for its text a hundred times).
EVERY_HOST_PLACE_UP_TO = 64


def places_of(kind, fault_points):
    """arm(k, change), disarm() -> (places reached, the chosen one's site) and the place
    after k, of the places a change is made at: where host code runs for the host's
    entries, else the engine's points."""
    if kind in HOST_KINDS:
        return (host_kinds.arm, host_kinds.disarm,
                lambda k: k + 1 if k < EVERY_HOST_PLACE_UP_TO else 2 * k)
    return fault_points.arm, lambda: fault_points.disarm()[:2], lambda k: k + 1


def sweep_case(target, kind, layout, change, fault_points, report, mark=lambda k: None):
    """Runs one case at each of its places (`mark(k)` before the run at the k-th);
    returns the number of runs."""
    name, call, others = target
    held = change not in UNHELD
    maker = ArrayMaker(kind, layout, guarded=held)

    def variables_of(x):
        return {**(others or {}), "x": x}

    # A first call fills the engine's caches, so that the places of every run are those of
    # a warm engine.  An error the call gives for the array before the change, or for the
    # array after it, is the target's own (a text that is no pattern, a date out of range);
    # a SystemError never is.
    expected = {kind_of(outcome(call, variables_of(maker.make())))}

    def expected_after_change():
        variables = variables_of(maker.make())
        try:
            CHANGES[change](variables["x"] if held else None, variables)
        except Exception:  # noqa: BLE001 - a change that does not apply leaves the array
            pass
        expected.add(kind_of(outcome(call, variables)))
        expected.discard("SystemError")
        return expected

    expected.discard("SystemError")
    changed_known = False
    runs = 0
    arm, disarm, after = places_of(kind, fault_points)
    chosen, sites = points_to_change(call, maker, held, fault_points, variables_of)
    k = 0
    while True:
        # The next point chosen; every point, from the first, once a run met another site
        # there than the count did (a cache that a change left cold, say).
        k = next((c for c in chosen if c > k), None) if chosen else after(k)
        if k is None:
            break
        array = maker.make()
        variables = variables_of(array)
        act = CHANGES[change]
        if held:
            def change_now(array=array, variables=variables):
                act(array, variables)
            references = sys.getrefcount(array)
        else:
            def change_now(variables=variables):
                act(None, variables)
            del array
        mark(k)
        arm(k, change_now)
        got = outcome(call, variables)
        reached, site = disarm()
        runs += 1
        if chosen and k <= reached and site != sites[k - 1]:
            chosen, k = None, 0
            continue
        if got is not None and kind_of(got) not in expected and not changed_known:
            expected_after_change()
            changed_known = True
        if got is not None and kind_of(got) not in expected:
            report(f"{name} | {kind} | {layout} | {change} | k={k} at {site}: {got}")
        if held and sys.getrefcount(array) != references:
            report(f"{name} | {kind} | {layout} | {change} | k={k} at {site}: "
                   f"the array's references went from {references} to {sys.getrefcount(array)}")
        if reached < k:
            break
    return runs


def main():
    shard, shards, sample = (int(a) for a in sys.argv[1:4])
    skip = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    warnings.simplefilter("ignore")
    np.seterr(all="ignore")
    from tamblix._native import fault_points

    current = os.open(os.environ["FAULT_SWEEP_CURRENT"], os.O_WRONLY | os.O_CREAT, 0o644)
    # FAULT_SWEEP_TARGETS, a regular expression, keeps the targets whose names it finds.
    chosen = re.compile(os.environ.get("FAULT_SWEEP_TARGETS", ""))
    mine = [case for number, case in enumerate(c for c in cases() if chosen.search(c[0][0]))
            if number % shards == shard and (number // shards) % sample == 0]
    runs = 0
    for number, case in enumerate(mine[skip:], start=skip):
        target, kind, layout, change = case
        line = f"{number} {target[0]} | {kind} | {layout} | {change} | k="

        def mark(k, line=line):
            os.pwrite(current, f"{line}{k}".ljust(200).encode()[:200], 0)

        runs += sweep_case(target, kind, layout, change, fault_points,
                           lambda finding: print(finding, flush=True), mark)
    print(f"done {len(mine)} {runs}", flush=True)


if __name__ == "__main__":
    main()
