"""Entries whose methods run host code, for the fault-injection sweep (tests/fault_sweep.py):
instances of subclasses of str, float and int and of a plain class, and the count of the
places where host code runs inside a call, so that a change is made at the k-th of them.

Host code runs in a call of a method of the entries' classes (hashing, comparisons, the
conversions to text and to numbers, truth, length, the arithmetic and its reflected
forms), in the release of an instance (each method's text, number or truth is a new
instance too, whose last release the engine or a library makes), and at the start of a
garbage collection: while a count runs the collector's threshold is 1, so that on CPython
3.11 a collection starts in nearly every allocation of a tracked object (from 3.12 on, at
the next check of the evaluation loop).
"""

import copy
import gc
import operator


class _Count:
    """The places where host code ran since `arm`, and the change made at the chosen one."""

    def __init__(self):
        self.chosen = 0
        self.reached = 0
        self.change = None
        self.site = ""
        self.running = False
        self.thresholds = None

    def ran(self, site):
        # Host code run by the change itself is no place of the call's.
        if self.change is None or self.running:
            return
        self.reached += 1
        if self.reached != self.chosen:
            return
        self.site = site
        self.running = True
        try:
            self.change()
        except Exception:  # noqa: BLE001 - a change that does not apply leaves things as they are
            pass
        finally:
            self.running = False


COUNT = _Count()


def arm(k, change):
    """Counts the places where host code runs from now on; the k-th makes change()."""
    COUNT.chosen, COUNT.reached, COUNT.change, COUNT.site = k, 0, change, ""
    COUNT.thresholds = gc.get_threshold()
    gc.set_threshold(1)


def disarm():
    """Stops counting: (places reached, the chosen place's site or '')."""
    gc.set_threshold(*COUNT.thresholds)
    COUNT.change = None
    return COUNT.reached, COUNT.site


def _on_collection(phase, info, count=COUNT):
    if phase == "start":
        count.ran("a collection")


gc.callbacks.append(_on_collection)


# ---- the classes ------------------------------------------------------------------------

COMPARISONS = ["__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__"]
ARITHMETIC = [f"__{r}{op}__" for op in ("add", "sub", "mul", "truediv", "floordiv", "mod", "pow")
              for r in ("", "r")] + ["__neg__", "__pos__", "__abs__"]
TO_TEXT = ["__str__", "__repr__", "__format__"]
# The protocol asks these for a value of the exact type: no host instance comes back.
EXACT_RESULT = ["__hash__", "__len__", "__bool__", "__float__", "__int__", "__index__"]
BINARY = set(COMPARISONS) | {name for name in ARITHMETIC if name not in
                              ("__neg__", "__pos__", "__abs__")}


def _plain(value):
    return value.value if isinstance(value, HostObject) else value


def _temporary(value):
    """A method's result as a new host instance, where one of its type exists."""
    made = {str: lambda: HostText(value), float: lambda: HostFloat(value),
            int: lambda: HostInt(value), bool: lambda: HostObject(value)}.get(type(value))
    return made() if made else value


def _counted(name, method):
    """`method` as the host method `name`: counted, its result a temporary instance."""
    result = (lambda value: value) if name in EXACT_RESULT else _temporary

    def counted(self, *args, count=COUNT):
        count.ran(f"{type(self).__name__}.{name}")
        try:
            return result(method(self, *args))
        except (TypeError, AttributeError):
            # What a class of the host's own gives for an operand it does not take.
            if name in BINARY:
                return NotImplemented
            raise TypeError(f"{type(self).__name__} has no {name} for its value") from None

    counted.__name__ = name
    return counted


def _released(self, count=COUNT):
    count.ran(f"release of {type(self).__name__}")


def _subclass(name, base):
    """A subclass of `base` whose own methods of those above are counted."""
    namespace = {"__slots__": (), "__del__": _released}
    for method in COMPARISONS + ARITHMETIC + TO_TEXT + EXACT_RESULT:
        if method in vars(base) or method in TO_TEXT:
            namespace[method] = _counted(method, getattr(base, method))
    return type(name, (base,), namespace)


HostText = _subclass("HostText", str)
HostFloat = _subclass("HostFloat", float)
HostInt = _subclass("HostInt", int)


class HostObject:
    """A value of any type behind every method above."""

    __slots__ = ("value",)

    def __init__(self, value):
        self.value = value

    __del__ = _released


def _of_value(name):
    """The method `name` of the value, dispatched as the operator dispatches it."""
    operation = name.strip("_")
    if name in BINARY:
        if operation.startswith("r"):  # a reflected form: radd, rsub, ...
            function = getattr(operator, operation[1:])
            return lambda self, other: function(_plain(other), self.value)
        function = getattr(operator, operation)
        return lambda self, other: function(self.value, _plain(other))
    conversions = {"__len__": len, "__bool__": bool, "__float__": float, "__int__": int,
                   "__index__": lambda v: int(operator.index(v)), "__str__": str,
                   "__repr__": repr, "__format__": format, "__hash__": hash}
    function = conversions.get(name) or getattr(operator, operation)
    return lambda self, *args: function(self.value, *args)


for _name in COMPARISONS + ARITHMETIC + TO_TEXT + EXACT_RESULT:
    setattr(HostObject, _name, _counted(_name, _of_value(_name)))

CLASSES = {"host texts": HostText, "host floats": HostFloat, "host integers": HostInt,
           "host objects": HostObject}


# A host instance's value as its base type, read with no host code run.
_AS_BASE = {HostText: str.__str__, HostFloat: float.__float__, HostInt: int.__int__}


def fresh(value):
    """A value equal to `value` that nothing else holds (where the interpreter keeps no
    shared one: small integers, one-letter texts, True and None are shared)."""
    if type(value) is str:
        return value.encode("utf-8", "surrogatepass").decode("utf-8", "surrogatepass")
    if type(value) is float:
        return float.fromhex(value.hex())
    if type(value) is int:
        return int(str(value))
    if type(value) in _AS_BASE:
        return type(value)(fresh(_AS_BASE[type(value)](value)))
    if isinstance(value, HostObject):
        return HostObject(fresh(value.value))
    return copy.copy(value)
