"""Fault injection at every point where other code can run.

The engine's fault-injection build (src/common/fault_points.h) makes each call that can
run Python code or let the GIL go a point where a test runs code of its own.  The sweep
(tests/fault_sweep.py) calls every formula function's every parameter, the operators, the
sibling modules' services and `solve` over arrays of every kind and layout, and changes
the array at the k-th point of the call for every k the call has (for arrays and lists of
the host's own objects, at the k-th place where host code runs: tests/host_kinds.py):
each call must end with an answer or a ValueError or TypeError, without a fault, a read
outside the array or a reference kept.  The sanitizer suite runs the whole sweep;
elsewhere a sample of it runs.
"""

import os
import re
import signal
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import fault_build
from native_build import SANITIZED

HERE = Path(__file__).resolve().parent
SOURCES = HERE.parent / "src"
SHARDS = 16
# One case in SAMPLE runs outside the sanitizer suite (each shard takes every SAMPLE-th of
# its cases), so that every target, kind, layout and change still comes up over the shards;
# FAULT_SWEEP_SAMPLE=1 runs the whole sweep.
SAMPLE = int(os.environ.get("FAULT_SWEEP_SAMPLE", 1 if SANITIZED else 25))
MOST_CRASHES = 10  # crashed cases named in a shard's failure
# A use of a freed object inside NumPy or pandas, which neither sanitizer sees, faults at
# once where the allocator fills what is freed: CPython's debug allocator, or under the
# sanitizers (whose allocator the interpreter uses there) their free fill, which
# tools/sanitize-tests sets.
UNDER_A_FILLING_ALLOCATOR = {} if SANITIZED else {"PYTHONMALLOC": "debug"}
# A child that faults writes its Python stack; under the sanitizers their own report
# names the place (a handler of the interpreter's ahead of theirs would hide it).
SHOW_A_FAULT = [] if SANITIZED else ["-X", "faulthandler"]


@pytest.fixture(scope="module")
def points_path():
    return os.pathsep.join(fault_build.python_path())


def sweep_shard(shard, points_path, tmp_path):
    """Runs a shard to its end, starting again after each case that crashed: (findings,
    crashed cases with the end of their error output, cases, runs)."""
    current = tmp_path / "current"
    env = dict(os.environ, PYTHONPATH=points_path, FAULT_SWEEP_CURRENT=str(current),
               **UNDER_A_FILLING_ALLOCATOR)
    findings, crashes, skip = [], [], 0
    while len(crashes) < MOST_CRASHES:
        done = subprocess.run(
            [sys.executable, *SHOW_A_FAULT, str(HERE / "fault_sweep.py"), str(shard),
             str(SHARDS), str(SAMPLE), str(skip)], capture_output=True, text=True, env=env, timeout=1800)
        lines = done.stdout.splitlines()
        findings += [line for line in lines if not line.startswith("done ")]
        if done.returncode == 0:
            cases, runs = (int(n) for n in lines[-1].split()[1:])
            return findings, crashes, cases, runs
        case = current.read_text().strip()
        status = f"signal {signal.Signals(-done.returncode).name}" if done.returncode < 0 \
            else f"status {done.returncode}"
        # Its error output without the list of loaded modules that follows a fault's stack.
        error = re.sub(r"\nExtension modules:.*", "", done.stderr)
        crashes.append(f"{case} ({status}): {error[-1500:]}")
        skip = int(case.split()[0]) + 1
    return findings, crashes, None, None


def test_a_change_at_any_point_gives_an_answer_or_an_error(points_path, tmp_path):
    # The shards run side by side, each in a child of its own: as tests of their own they
    # could all fall to one worker of the parallel run, one after another.  Under the
    # sanitizers each child takes about a gigabyte beside the suite's own workers: half as
    # many at once.
    def sweep(shard):
        (tmp_path / str(shard)).mkdir()
        return sweep_shard(shard, points_path, tmp_path / str(shard))

    side_by_side = (os.cpu_count() or 1) // (2 if SANITIZED else 1)
    with ThreadPoolExecutor(max(1, min(SHARDS, side_by_side))) as pool:
        swept = list(pool.map(sweep, range(SHARDS)))
    crashes = [crash for _, crashed, _, _ in swept for crash in crashed]
    findings = [finding for found, _, _, _ in swept for finding in found]
    assert crashes == [], "\n\n".join(crashes[:MOST_CRASHES])
    assert findings == [], "\n".join(findings[:50])
    assert all(cases and runs > cases for _, _, cases, runs in swept)


# ---- every call that can run other code is a point ---------------------------------

def _defined_points(header):
    return set(re.findall(r"^#define (Py\w+)\((?:\.\.\.)?\) ", header.read_text(), re.M))


# CPython and NumPy calls of the engine that run no Python code and never let the GIL go:
# accessors, type checks, errors set or read, numbers and texts made, raw memory, the
# type tables, references taken, the recursion count, calls through the slots of str's
# hash and of memory's release.  A call named in src/ must be a point, be listed here, or
# be listed below with the place where the sweep makes its change instead.
RUN_NO_CODE = set("""
Py_EnterRecursiveCall Py_GetRecursionLimit Py_INCREF Py_IS_TYPE Py_LeaveRecursiveCall Py_NewRef
Py_REFCNT Py_SET_REFCNT Py_SET_SIZE Py_SIZE Py_TYPE Py_UNICODE_ISALPHA Py_UNICODE_ISDECIMAL
Py_UNICODE_ISDIGIT Py_UNICODE_ISLOWER Py_UNICODE_ISNUMERIC Py_UNICODE_ISSPACE
Py_UNICODE_ISTITLE Py_UNICODE_ISUPPER Py_VISIT Py_XINCREF Py_XNewRef
_PyObject_GetDictPtr _PyObject_VisitManagedDict _PyType_Lookup tp_free tp_hash
PyArray_BYTES PyArray_CHKFLAGS PyArray_Check PyArray_CheckAnyScalarExact PyArray_CheckExact
PyArray_CompareLists PyArray_DATA PyArray_DESCR PyArray_DIM PyArray_DIMS PyArray_DescrCheck
PyArray_DescrFromType PyArray_EquivTypes PyArray_GETPTR1 PyArray_ISALIGNED
PyArray_ISBEHAVED_RO PyArray_ISBOOL PyArray_ISBYTESWAPPED PyArray_ISCARRAY PyArray_ISCARRAY_RO
PyArray_ISNBO PyArray_ISNOTSWAPPED PyArray_ISNUMBER PyArray_ISWRITEABLE PyArray_IS_C_CONTIGUOUS
PyArray_ITEMSIZE PyArray_ITER_NEXT PyArray_IsAnyScalar PyArray_IsScalar PyArray_MultiIter_DATA
PyArray_MultiIter_NEXT PyArray_MultiIter_NOTDONE PyArray_MultiplyList PyArray_NBYTES PyArray_NDIM
PyArray_PromoteTypes PyArray_SAMESHAPE PyArray_SIZE PyArray_STRIDE PyArray_STRIDES
PyArray_ScalarAsCtype PyArray_SetBaseObject PyArray_TYPE PyArray_TypeObjectFromType PyArrayScalar_ASSIGN
PyArrayScalar_New PyArrayScalar_VAL PyDataMem_GetHandler PyDataMem_SetHandler
PyDataType_ELSIZE PyDataType_GetArrFuncs PyDataType_ISNOTSWAPPED PyDataType_HASFIELDS PyDataType_REFCHK
PyDataType_SET_ELSIZE PyTypeNum_ISBOOL PyTypeNum_ISFLOAT PyTypeNum_ISINTEGER
PyTypeNum_ISNUMBER PyTypeNum_ISSIGNED PyTypeNum_ISUNSIGNED
PyBool_Check PyBool_FromLong PyBytes_AS_STRING PyBytes_Check PyBytes_CheckExact
PyBytes_GET_SIZE PyCallable_Check PyCapsule_GetPointer PyCapsule_New
PyComplex_Check PyComplex_CheckExact PyContextVar_Get PyContextVar_Reset PyContextVar_Set
PyDate_Check PyDateTime_Check PyDateTime_DATE_GET_HOUR PyDateTime_DATE_GET_MICROSECOND
PyDateTime_DATE_GET_MINUTE PyDateTime_DATE_GET_SECOND PyDateTime_DATE_GET_TZINFO
PyDateTime_GET_DAY PyDateTime_GET_MONTH PyDateTime_GET_YEAR
PyDict_AddWatcher PyDict_CheckExact PyDict_GET_SIZE PyDict_Next
PyDict_Size PyDict_Watch PyErr_Clear PyErr_ExceptionMatches PyErr_Fetch PyErr_Format
PyErr_GetRaisedException PyErr_NoMemory PyErr_Occurred
PyErr_Restore PyErr_SetFromErrno PyErr_SetObject PyErr_SetRaisedException PyErr_SetString
PyException_GetTraceback PyException_SetCause PyException_SetContext
PyException_SetTraceback PyFloat_AS_DOUBLE PyFloat_Check PyFloat_CheckExact
PyFloat_FromDouble PyFrozenSet_CheckExact PyFunction_Check PyGC_Disable PyGC_Enable
PyImport_GetModuleDict PyIndex_Check PyList_Check PyList_CheckExact PyList_GET_ITEM
PyList_GET_SIZE PyList_SET_ITEM PyLong_AsDouble PyLong_AsSsize_t
PyLong_AsUnsignedLongLong PyLong_Check PyLong_CheckExact PyLong_FromLong PyLong_FromLongLong
PyLong_FromSize_t PyLong_FromSsize_t PyLong_FromUnsignedLong PyLong_FromUnsignedLongLong
PyModule_GetDict PyObject_GC_IsTracked PyObject_GC_Track PyObject_GC_UnTrack
PyObject_GenericGetDict PyObject_TypeCheck PyObject_VisitManagedDict PySet_CheckExact
PySet_GET_SIZE PySlice_AdjustIndices PySlice_Unpack
PySys_GetObject PyTuple_Check PyTuple_CheckExact PyTuple_GET_ITEM PyTuple_GET_SIZE
PyTuple_SET_ITEM PyType_Check PyType_GetQualName PyType_HasFeature
PyType_IsSubtype PyUnicode_1BYTE_DATA PyUnicode_2BYTE_DATA PyUnicode_4BYTE_DATA
PyUnicode_AsUCS4 PyUnicode_AsUTF8 PyUnicode_AsUTF8AndSize PyUnicode_Check
PyUnicode_CheckExact PyUnicode_Compare PyUnicode_CompareWithASCIIString PyUnicode_Concat PyUnicode_DecodeASCII
PyUnicode_DATA PyUnicode_DecodeUTF8 PyUnicode_FindChar PyUnicode_FromKindAndData
PyUnicode_FromOrdinal PyUnicode_FromString PyUnicode_FromStringAndSize PyUnicode_GET_LENGTH
PyUnicode_GetLength PyUnicode_IS_ASCII PyUnicode_IS_COMPACT_ASCII PyUnicode_InternFromString
PyUnicode_InternInPlace PyUnicode_KIND PyUnicode_MAX_CHAR_VALUE PyUnicode_New PyUnicode_READ PyUnicode_READ_CHAR
PyUnicode_Substring
""".split())
# Macros of NumPy's that expand to one of its calls made a point.
EXPAND_TO_POINTS = {"PyArray_SimpleNew", "PyArray_ZEROS", "PyArray_EMPTY", "PyArray_FROM_O",
                    "PyArray_GETCONTIGUOUS", "PyArray_ToScalar"}
# Calls that can run other code and are no points, each with the place where the sweep
# makes its change instead.  A release runs the finalizer of what it frees (nanobind's
# objects release theirs as they go, too); an allocation can start a collection.
RELEASE = ("the finalizers of the sweep's host entries, and of the temporaries their methods "
           "return, make the change (tests/host_kinds.py)")
COLLECTION = "the sweep's hook on the collector makes the change at a collection's start"
SWEPT_WITHOUT_POINTS = {
    "Py_DECREF": RELEASE, "Py_XDECREF": RELEASE, "Py_CLEAR": RELEASE, "Py_SETREF": RELEASE,
    "Py_XSETREF": RELEASE,
    "tp_descr_set": "a slot set releases the value it held: " + RELEASE,
    "tp_alloc": COLLECTION,
    "tp_new": "an object made of an exact text or of nothing: " + COLLECTION,
}


def test_every_call_that_can_run_other_code_is_a_point():
    points = _defined_points(SOURCES / "common" / "fault_points.h") \
        | _defined_points(SOURCES / "common" / "fault_points_numpy.h")
    called = set()
    for source in SOURCES.rglob("*.[ch]*"):
        if not source.name.startswith("fault_points"):
            text = source.read_text()
            # CPython's and NumPy's calls and macros, and the calls through a type's slots.
            called |= set(re.findall(r"\b(_?Py(?:_|[A-Z])\w*)\s*\(", text))
            called |= set(re.findall(r"(?:->|\.)(tp_\w+)\s*\(", text))
    unclassified = called - points - RUN_NO_CODE - EXPAND_TO_POINTS - set(SWEPT_WITHOUT_POINTS)
    assert unclassified == set()
    assert points & (RUN_NO_CODE | set(SWEPT_WITHOUT_POINTS)) == set()
