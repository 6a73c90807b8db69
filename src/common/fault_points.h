// The fault-injection build of the tests (CMake option TAMBLIX_FAULT_POINTS):
// this header is included ahead of every source file of the extension and of
// nanobind's library, and turns each call that can let other code run into a
// point where a test can run Python code of its own.
//
// Other code runs where a call can run Python code (a method such as
// __index__, __float__, __eq__ or __hash__, a finalizer through the collection
// a container's allocation may start, a warning filter, an import) or let the
// GIL go (NumPy's copies, casts and sorts; a poll).  Each such CPython call
// named below, and each call of NumPy's API but the few that read tables only
// (common/fault_points_numpy.h), becomes `around(call)`: a point before the call
// and a point after it, which is where a handler or another thread could have
// changed what the caller read before.  A poll is one point (common/interrupts.h
// makes every poll reach its check in this build).  Calls that only read an
// object or make a number or text (PyTuple_GET_ITEM, PyLong_FromLong,
// PyUnicode_New, ...) stay as they are.
//
// A test arms the count (`fault_points.arm(k, callable)`): the k-th point that
// the arming thread reaches with the GIL runs the callable, whose exception is
// dropped (the real handler's would surface at a poll only; a test that wants
// one raises it from a poll's signal handler).  tests/test_fault_points.py keeps
// the lists here complete: every CPython or NumPy call named in src/ is either a
// point or listed as one that runs no code.
#pragma once

#include <Python.h>

#include <type_traits>
#include <utility>

namespace tamblix::fault {

// Whether a test armed the count (read at every point; written under the GIL).
extern bool armed;

// Counts a point reached at `site` and runs the test's callable at the chosen one.
void reach(const char *site) noexcept;

inline void point(const char *site) noexcept {
  if (armed) reach(site);
}

// A call with a point before and after it.
template <class Call> inline decltype(auto) around(const char *site, Call &&call) {
  point(site);
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    point(site);
  } else {
    decltype(auto) result = call();
    point(site);
    return result;
  }
}

// A call that takes the GIL (a point after it only) and one that lets it go (before).
template <class Call> inline decltype(auto) after(const char *site, Call &&call) {
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    point(site);
  } else {
    decltype(auto) result = call();
    point(site);
    return result;
  }
}
template <class Call> inline decltype(auto) before(const char *site, Call &&call) {
  point(site);
  return call();
}

} // namespace tamblix::fault

#define TAMBLIX_FAULT_SITE_TEXT(line) #line
#define TAMBLIX_FAULT_SITE(line) __FILE__ ":" TAMBLIX_FAULT_SITE_TEXT(line)
#define TAMBLIX_AROUND(call)                                                                 \
  ::tamblix::fault::around(TAMBLIX_FAULT_SITE(__LINE__), [&]() -> decltype(auto) { return call; })
#define TAMBLIX_AFTER(call)                                                                  \
  ::tamblix::fault::after(TAMBLIX_FAULT_SITE(__LINE__), [&]() -> decltype(auto) { return call; })
#define TAMBLIX_BEFORE(call)                                                                 \
  ::tamblix::fault::before(TAMBLIX_FAULT_SITE(__LINE__), [&]() -> decltype(auto) { return call; })

// A name that one of the host's versions defines as a macro of its own (such as
// PySequence_Length for PySequence_Size) is left to that macro.

// The GIL let go and taken back.
#ifndef PyEval_SaveThread
#define PyEval_SaveThread(...) TAMBLIX_BEFORE(PyEval_SaveThread(__VA_ARGS__))
#endif
#ifndef PyEval_RestoreThread
#define PyEval_RestoreThread(...) TAMBLIX_AFTER(PyEval_RestoreThread(__VA_ARGS__))
#endif
#ifndef PyGILState_Ensure
#define PyGILState_Ensure(...) TAMBLIX_AFTER(PyGILState_Ensure(__VA_ARGS__))
#endif
#ifndef PyGILState_Release
#define PyGILState_Release(...) TAMBLIX_BEFORE(PyGILState_Release(__VA_ARGS__))
#endif
#ifndef PyErr_CheckSignals
#define PyErr_CheckSignals(...) TAMBLIX_AROUND(PyErr_CheckSignals(__VA_ARGS__))
#endif

// Calls of Python code.
#ifndef PyObject_Call
#define PyObject_Call(...) TAMBLIX_AROUND(PyObject_Call(__VA_ARGS__))
#endif
#ifndef PyObject_CallObject
#define PyObject_CallObject(...) TAMBLIX_AROUND(PyObject_CallObject(__VA_ARGS__))
#endif
#ifndef PyObject_CallNoArgs
#define PyObject_CallNoArgs(...) TAMBLIX_AROUND(PyObject_CallNoArgs(__VA_ARGS__))
#endif
#ifndef PyObject_CallOneArg
#define PyObject_CallOneArg(...) TAMBLIX_AROUND(PyObject_CallOneArg(__VA_ARGS__))
#endif
#ifndef PyObject_CallFunction
#define PyObject_CallFunction(...) TAMBLIX_AROUND(PyObject_CallFunction(__VA_ARGS__))
#endif
#ifndef PyObject_CallFunctionObjArgs
#define PyObject_CallFunctionObjArgs(...) TAMBLIX_AROUND(PyObject_CallFunctionObjArgs(__VA_ARGS__))
#endif
#ifndef PyObject_CallMethod
#define PyObject_CallMethod(...) TAMBLIX_AROUND(PyObject_CallMethod(__VA_ARGS__))
#endif
#ifndef PyObject_CallMethodObjArgs
#define PyObject_CallMethodObjArgs(...) TAMBLIX_AROUND(PyObject_CallMethodObjArgs(__VA_ARGS__))
#endif
#ifndef PyObject_CallMethodNoArgs
#define PyObject_CallMethodNoArgs(...) TAMBLIX_AROUND(PyObject_CallMethodNoArgs(__VA_ARGS__))
#endif
#ifndef PyObject_CallMethodOneArg
#define PyObject_CallMethodOneArg(...) TAMBLIX_AROUND(PyObject_CallMethodOneArg(__VA_ARGS__))
#endif
#ifndef PyObject_Vectorcall
#define PyObject_Vectorcall(...) TAMBLIX_AROUND(PyObject_Vectorcall(__VA_ARGS__))
#endif
#ifndef PyObject_VectorcallDict
#define PyObject_VectorcallDict(...) TAMBLIX_AROUND(PyObject_VectorcallDict(__VA_ARGS__))
#endif
#ifndef PyObject_VectorcallMethod
#define PyObject_VectorcallMethod(...) TAMBLIX_AROUND(PyObject_VectorcallMethod(__VA_ARGS__))
#endif
#ifndef PyEval_EvalCode
#define PyEval_EvalCode(...) TAMBLIX_AROUND(PyEval_EvalCode(__VA_ARGS__))
#endif
#ifndef PyImport_Import
#define PyImport_Import(...) TAMBLIX_AROUND(PyImport_Import(__VA_ARGS__))
#endif
#ifndef PyImport_ImportModule
#define PyImport_ImportModule(...) TAMBLIX_AROUND(PyImport_ImportModule(__VA_ARGS__))
#endif
#ifndef PyErr_WarnEx
#define PyErr_WarnEx(...) TAMBLIX_AROUND(PyErr_WarnEx(__VA_ARGS__))
#endif
#ifndef PyErr_WarnFormat
#define PyErr_WarnFormat(...) TAMBLIX_AROUND(PyErr_WarnFormat(__VA_ARGS__))
#endif
#ifndef PyErr_NormalizeException
#define PyErr_NormalizeException(...) TAMBLIX_AROUND(PyErr_NormalizeException(__VA_ARGS__))
#endif
#ifndef PyErr_WriteUnraisable
#define PyErr_WriteUnraisable(...) TAMBLIX_AROUND(PyErr_WriteUnraisable(__VA_ARGS__))
#endif

// Attributes, items, lengths and iteration (descriptors, __getitem__, __len__, __iter__).
#ifndef PyObject_GetAttr
#define PyObject_GetAttr(...) TAMBLIX_AROUND(PyObject_GetAttr(__VA_ARGS__))
#endif
#ifndef PyObject_GetAttrString
#define PyObject_GetAttrString(...) TAMBLIX_AROUND(PyObject_GetAttrString(__VA_ARGS__))
#endif
#ifndef PyObject_GetOptionalAttr
#define PyObject_GetOptionalAttr(...) TAMBLIX_AROUND(PyObject_GetOptionalAttr(__VA_ARGS__))
#endif
#ifndef PyObject_HasAttr
#define PyObject_HasAttr(...) TAMBLIX_AROUND(PyObject_HasAttr(__VA_ARGS__))
#endif
#ifndef PyObject_HasAttrString
#define PyObject_HasAttrString(...) TAMBLIX_AROUND(PyObject_HasAttrString(__VA_ARGS__))
#endif
#ifndef PyObject_SetAttr
#define PyObject_SetAttr(...) TAMBLIX_AROUND(PyObject_SetAttr(__VA_ARGS__))
#endif
#ifndef PyObject_SetAttrString
#define PyObject_SetAttrString(...) TAMBLIX_AROUND(PyObject_SetAttrString(__VA_ARGS__))
#endif
#ifndef PyObject_DelAttr
#define PyObject_DelAttr(...) TAMBLIX_AROUND(PyObject_DelAttr(__VA_ARGS__))
#endif
#ifndef PyObject_GenericGetAttr
#define PyObject_GenericGetAttr(...) TAMBLIX_AROUND(PyObject_GenericGetAttr(__VA_ARGS__))
#endif
#ifndef PyObject_GetItem
#define PyObject_GetItem(...) TAMBLIX_AROUND(PyObject_GetItem(__VA_ARGS__))
#endif
#ifndef PyObject_SetItem
#define PyObject_SetItem(...) TAMBLIX_AROUND(PyObject_SetItem(__VA_ARGS__))
#endif
#ifndef PyObject_DelItem
#define PyObject_DelItem(...) TAMBLIX_AROUND(PyObject_DelItem(__VA_ARGS__))
#endif
#ifndef PyObject_Size
#define PyObject_Size(...) TAMBLIX_AROUND(PyObject_Size(__VA_ARGS__))
#endif
#ifndef PyObject_Length
#define PyObject_Length(...) TAMBLIX_AROUND(PyObject_Length(__VA_ARGS__))
#endif
#ifndef PyObject_LengthHint
#define PyObject_LengthHint(...) TAMBLIX_AROUND(PyObject_LengthHint(__VA_ARGS__))
#endif
#ifndef PyObject_GetIter
#define PyObject_GetIter(...) TAMBLIX_AROUND(PyObject_GetIter(__VA_ARGS__))
#endif
#ifndef PyIter_Next
#define PyIter_Next(...) TAMBLIX_AROUND(PyIter_Next(__VA_ARGS__))
#endif
#ifndef PyObject_GetBuffer
#define PyObject_GetBuffer(...) TAMBLIX_AROUND(PyObject_GetBuffer(__VA_ARGS__))
#endif
#ifndef PyMemoryView_FromObject
#define PyMemoryView_FromObject(...) TAMBLIX_AROUND(PyMemoryView_FromObject(__VA_ARGS__))
#endif
#ifndef PySequence_GetItem
#define PySequence_GetItem(...) TAMBLIX_AROUND(PySequence_GetItem(__VA_ARGS__))
#endif
#ifndef PySequence_SetItem
#define PySequence_SetItem(...) TAMBLIX_AROUND(PySequence_SetItem(__VA_ARGS__))
#endif
#ifndef PySequence_DelItem
#define PySequence_DelItem(...) TAMBLIX_AROUND(PySequence_DelItem(__VA_ARGS__))
#endif
#ifndef PySequence_GetSlice
#define PySequence_GetSlice(...) TAMBLIX_AROUND(PySequence_GetSlice(__VA_ARGS__))
#endif
#ifndef PySequence_Contains
#define PySequence_Contains(...) TAMBLIX_AROUND(PySequence_Contains(__VA_ARGS__))
#endif
#ifndef PySequence_Size
#define PySequence_Size(...) TAMBLIX_AROUND(PySequence_Size(__VA_ARGS__))
#endif
#ifndef PySequence_Length
#define PySequence_Length(...) TAMBLIX_AROUND(PySequence_Length(__VA_ARGS__))
#endif
#ifndef PySequence_Tuple
#define PySequence_Tuple(...) TAMBLIX_AROUND(PySequence_Tuple(__VA_ARGS__))
#endif
#ifndef PySequence_List
#define PySequence_List(...) TAMBLIX_AROUND(PySequence_List(__VA_ARGS__))
#endif
#ifndef PyMapping_Items
#define PyMapping_Items(...) TAMBLIX_AROUND(PyMapping_Items(__VA_ARGS__))
#endif
#ifndef PyMapping_HasKey
#define PyMapping_HasKey(...) TAMBLIX_AROUND(PyMapping_HasKey(__VA_ARGS__))
#endif
#ifndef PyMapping_HasKeyWithError
#define PyMapping_HasKeyWithError(...) TAMBLIX_AROUND(PyMapping_HasKeyWithError(__VA_ARGS__))
#endif

// Comparisons, hashes, truth and type tests (__eq__, __lt__, __hash__, __bool__,
// __instancecheck__).
#ifndef PyObject_RichCompare
#define PyObject_RichCompare(...) TAMBLIX_AROUND(PyObject_RichCompare(__VA_ARGS__))
#endif
#ifndef PyObject_RichCompareBool
#define PyObject_RichCompareBool(...) TAMBLIX_AROUND(PyObject_RichCompareBool(__VA_ARGS__))
#endif
#ifndef PyObject_Hash
#define PyObject_Hash(...) TAMBLIX_AROUND(PyObject_Hash(__VA_ARGS__))
#endif
#ifndef PyObject_IsTrue
#define PyObject_IsTrue(...) TAMBLIX_AROUND(PyObject_IsTrue(__VA_ARGS__))
#endif
#ifndef PyObject_Not
#define PyObject_Not(...) TAMBLIX_AROUND(PyObject_Not(__VA_ARGS__))
#endif
#ifndef PyObject_IsInstance
#define PyObject_IsInstance(...) TAMBLIX_AROUND(PyObject_IsInstance(__VA_ARGS__))
#endif
#ifndef PyObject_IsSubclass
#define PyObject_IsSubclass(...) TAMBLIX_AROUND(PyObject_IsSubclass(__VA_ARGS__))
#endif

// Conversions (__str__, __repr__, __format__, __index__, __int__, __float__,
// __complex__, the number protocol, codecs).
#ifndef PyObject_Str
#define PyObject_Str(...) TAMBLIX_AROUND(PyObject_Str(__VA_ARGS__))
#endif
#ifndef PyObject_Repr
#define PyObject_Repr(...) TAMBLIX_AROUND(PyObject_Repr(__VA_ARGS__))
#endif
#ifndef PyObject_ASCII
#define PyObject_ASCII(...) TAMBLIX_AROUND(PyObject_ASCII(__VA_ARGS__))
#endif
#ifndef PyObject_Bytes
#define PyObject_Bytes(...) TAMBLIX_AROUND(PyObject_Bytes(__VA_ARGS__))
#endif
#ifndef PyObject_Format
#define PyObject_Format(...) TAMBLIX_AROUND(PyObject_Format(__VA_ARGS__))
#endif
#ifndef PyNumber_Index
#define PyNumber_Index(...) TAMBLIX_AROUND(PyNumber_Index(__VA_ARGS__))
#endif
#ifndef PyNumber_Long
#define PyNumber_Long(...) TAMBLIX_AROUND(PyNumber_Long(__VA_ARGS__))
#endif
#ifndef PyNumber_Float
#define PyNumber_Float(...) TAMBLIX_AROUND(PyNumber_Float(__VA_ARGS__))
#endif
#ifndef PyNumber_AsSsize_t
#define PyNumber_AsSsize_t(...) TAMBLIX_AROUND(PyNumber_AsSsize_t(__VA_ARGS__))
#endif
#ifndef PyNumber_Add
#define PyNumber_Add(...) TAMBLIX_AROUND(PyNumber_Add(__VA_ARGS__))
#endif
#ifndef PyNumber_Subtract
#define PyNumber_Subtract(...) TAMBLIX_AROUND(PyNumber_Subtract(__VA_ARGS__))
#endif
#ifndef PyNumber_Multiply
#define PyNumber_Multiply(...) TAMBLIX_AROUND(PyNumber_Multiply(__VA_ARGS__))
#endif
#ifndef PyNumber_TrueDivide
#define PyNumber_TrueDivide(...) TAMBLIX_AROUND(PyNumber_TrueDivide(__VA_ARGS__))
#endif
#ifndef PyNumber_FloorDivide
#define PyNumber_FloorDivide(...) TAMBLIX_AROUND(PyNumber_FloorDivide(__VA_ARGS__))
#endif
#ifndef PyNumber_Remainder
#define PyNumber_Remainder(...) TAMBLIX_AROUND(PyNumber_Remainder(__VA_ARGS__))
#endif
#ifndef PyNumber_Power
#define PyNumber_Power(...) TAMBLIX_AROUND(PyNumber_Power(__VA_ARGS__))
#endif
#ifndef PyNumber_Negative
#define PyNumber_Negative(...) TAMBLIX_AROUND(PyNumber_Negative(__VA_ARGS__))
#endif
#ifndef PyNumber_Positive
#define PyNumber_Positive(...) TAMBLIX_AROUND(PyNumber_Positive(__VA_ARGS__))
#endif
#ifndef PyNumber_Absolute
#define PyNumber_Absolute(...) TAMBLIX_AROUND(PyNumber_Absolute(__VA_ARGS__))
#endif
#ifndef PyNumber_Invert
#define PyNumber_Invert(...) TAMBLIX_AROUND(PyNumber_Invert(__VA_ARGS__))
#endif
#ifndef PyNumber_And
#define PyNumber_And(...) TAMBLIX_AROUND(PyNumber_And(__VA_ARGS__))
#endif
#ifndef PyNumber_Or
#define PyNumber_Or(...) TAMBLIX_AROUND(PyNumber_Or(__VA_ARGS__))
#endif
#ifndef PyNumber_Xor
#define PyNumber_Xor(...) TAMBLIX_AROUND(PyNumber_Xor(__VA_ARGS__))
#endif
#ifndef PyNumber_InPlaceAdd
#define PyNumber_InPlaceAdd(...) TAMBLIX_AROUND(PyNumber_InPlaceAdd(__VA_ARGS__))
#endif
#ifndef PyNumber_InPlaceSubtract
#define PyNumber_InPlaceSubtract(...) TAMBLIX_AROUND(PyNumber_InPlaceSubtract(__VA_ARGS__))
#endif
#ifndef PyNumber_InPlaceMultiply
#define PyNumber_InPlaceMultiply(...) TAMBLIX_AROUND(PyNumber_InPlaceMultiply(__VA_ARGS__))
#endif
#ifndef PyNumber_InPlaceOr
#define PyNumber_InPlaceOr(...) TAMBLIX_AROUND(PyNumber_InPlaceOr(__VA_ARGS__))
#endif
#ifndef PyLong_AsLong
#define PyLong_AsLong(...) TAMBLIX_AROUND(PyLong_AsLong(__VA_ARGS__))
#endif
#ifndef PyLong_AsLongAndOverflow
#define PyLong_AsLongAndOverflow(...) TAMBLIX_AROUND(PyLong_AsLongAndOverflow(__VA_ARGS__))
#endif
#ifndef PyLong_AsLongLong
#define PyLong_AsLongLong(...) TAMBLIX_AROUND(PyLong_AsLongLong(__VA_ARGS__))
#endif
#ifndef PyLong_AsLongLongAndOverflow
#define PyLong_AsLongLongAndOverflow(...) TAMBLIX_AROUND(PyLong_AsLongLongAndOverflow(__VA_ARGS__))
#endif
#ifndef PyLong_AsUnsignedLongLongMask
#define PyLong_AsUnsignedLongLongMask(...) TAMBLIX_AROUND(PyLong_AsUnsignedLongLongMask(__VA_ARGS__))
#endif
#ifndef PyLong_AsInt
#define PyLong_AsInt(...) TAMBLIX_AROUND(PyLong_AsInt(__VA_ARGS__))
#endif
#ifndef PyFloat_AsDouble
#define PyFloat_AsDouble(...) TAMBLIX_AROUND(PyFloat_AsDouble(__VA_ARGS__))
#endif
#ifndef PyComplex_AsCComplex
#define PyComplex_AsCComplex(...) TAMBLIX_AROUND(PyComplex_AsCComplex(__VA_ARGS__))
#endif
#ifndef PyComplex_RealAsDouble
#define PyComplex_RealAsDouble(...) TAMBLIX_AROUND(PyComplex_RealAsDouble(__VA_ARGS__))
#endif
#ifndef PyComplex_ImagAsDouble
#define PyComplex_ImagAsDouble(...) TAMBLIX_AROUND(PyComplex_ImagAsDouble(__VA_ARGS__))
#endif
#ifndef PyFloat_FromString
#define PyFloat_FromString(...) TAMBLIX_AROUND(PyFloat_FromString(__VA_ARGS__))
#endif
#ifndef PyLong_FromUnicodeObject
#define PyLong_FromUnicodeObject(...) TAMBLIX_AROUND(PyLong_FromUnicodeObject(__VA_ARGS__))
#endif
#ifndef PyUnicode_FromObject
#define PyUnicode_FromObject(...) TAMBLIX_AROUND(PyUnicode_FromObject(__VA_ARGS__))
#endif
#ifndef PyUnicode_Format
#define PyUnicode_Format(...) TAMBLIX_AROUND(PyUnicode_Format(__VA_ARGS__))
#endif
#ifndef PyUnicode_FromFormat
#define PyUnicode_FromFormat(...) TAMBLIX_AROUND(PyUnicode_FromFormat(__VA_ARGS__))
#endif
#ifndef PyUnicode_Join
#define PyUnicode_Join(...) TAMBLIX_AROUND(PyUnicode_Join(__VA_ARGS__))
#endif
#ifndef PyUnicode_Split
#define PyUnicode_Split(...) TAMBLIX_AROUND(PyUnicode_Split(__VA_ARGS__))
#endif
#ifndef PyUnicode_AsEncodedString
#define PyUnicode_AsEncodedString(...) TAMBLIX_AROUND(PyUnicode_AsEncodedString(__VA_ARGS__))
#endif

// Containers: hashing and comparing keys, dropping replaced values (finalizers),
// and allocations of containers (a collection may start there on CPython 3.11).
#ifndef PyDict_GetItem
#define PyDict_GetItem(...) TAMBLIX_AROUND(PyDict_GetItem(__VA_ARGS__))
#endif
#ifndef PyDict_GetItemWithError
#define PyDict_GetItemWithError(...) TAMBLIX_AROUND(PyDict_GetItemWithError(__VA_ARGS__))
#endif
#ifndef PyDict_GetItemString
#define PyDict_GetItemString(...) TAMBLIX_AROUND(PyDict_GetItemString(__VA_ARGS__))
#endif
#ifndef PyDict_GetItemRef
#define PyDict_GetItemRef(...) TAMBLIX_AROUND(PyDict_GetItemRef(__VA_ARGS__))
#endif
#ifndef PyDict_Contains
#define PyDict_Contains(...) TAMBLIX_AROUND(PyDict_Contains(__VA_ARGS__))
#endif
#ifndef PyDict_SetItem
#define PyDict_SetItem(...) TAMBLIX_AROUND(PyDict_SetItem(__VA_ARGS__))
#endif
#ifndef PyDict_SetItemString
#define PyDict_SetItemString(...) TAMBLIX_AROUND(PyDict_SetItemString(__VA_ARGS__))
#endif
#ifndef PyDict_SetDefault
#define PyDict_SetDefault(...) TAMBLIX_AROUND(PyDict_SetDefault(__VA_ARGS__))
#endif
#ifndef PyDict_SetDefaultRef
#define PyDict_SetDefaultRef(...) TAMBLIX_AROUND(PyDict_SetDefaultRef(__VA_ARGS__))
#endif
#ifndef PyDict_DelItem
#define PyDict_DelItem(...) TAMBLIX_AROUND(PyDict_DelItem(__VA_ARGS__))
#endif
#ifndef PyDict_DelItemString
#define PyDict_DelItemString(...) TAMBLIX_AROUND(PyDict_DelItemString(__VA_ARGS__))
#endif
#ifndef PyDict_Update
#define PyDict_Update(...) TAMBLIX_AROUND(PyDict_Update(__VA_ARGS__))
#endif
#ifndef PyDict_Copy
#define PyDict_Copy(...) TAMBLIX_AROUND(PyDict_Copy(__VA_ARGS__))
#endif
#ifndef PyDict_Clear
#define PyDict_Clear(...) TAMBLIX_AROUND(PyDict_Clear(__VA_ARGS__))
#endif
#ifndef PyDict_New
#define PyDict_New(...) TAMBLIX_AROUND(PyDict_New(__VA_ARGS__))
#endif
#ifndef PySet_New
#define PySet_New(...) TAMBLIX_AROUND(PySet_New(__VA_ARGS__))
#endif
#ifndef PyFrozenSet_New
#define PyFrozenSet_New(...) TAMBLIX_AROUND(PyFrozenSet_New(__VA_ARGS__))
#endif
#ifndef PySet_Add
#define PySet_Add(...) TAMBLIX_AROUND(PySet_Add(__VA_ARGS__))
#endif
#ifndef PySet_Contains
#define PySet_Contains(...) TAMBLIX_AROUND(PySet_Contains(__VA_ARGS__))
#endif
#ifndef PySet_Discard
#define PySet_Discard(...) TAMBLIX_AROUND(PySet_Discard(__VA_ARGS__))
#endif
#ifndef PySet_Clear
#define PySet_Clear(...) TAMBLIX_AROUND(PySet_Clear(__VA_ARGS__))
#endif
#ifndef PyList_New
#define PyList_New(...) TAMBLIX_AROUND(PyList_New(__VA_ARGS__))
#endif
#ifndef PyList_Append
#define PyList_Append(...) TAMBLIX_AROUND(PyList_Append(__VA_ARGS__))
#endif
#ifndef PyList_Insert
#define PyList_Insert(...) TAMBLIX_AROUND(PyList_Insert(__VA_ARGS__))
#endif
#ifndef PyList_SetItem
#define PyList_SetItem(...) TAMBLIX_AROUND(PyList_SetItem(__VA_ARGS__))
#endif
#ifndef PyList_SetSlice
#define PyList_SetSlice(...) TAMBLIX_AROUND(PyList_SetSlice(__VA_ARGS__))
#endif
#ifndef PyList_Extend
#define PyList_Extend(...) TAMBLIX_AROUND(PyList_Extend(__VA_ARGS__))
#endif
#ifndef PyList_Clear
#define PyList_Clear(...) TAMBLIX_AROUND(PyList_Clear(__VA_ARGS__))
#endif
#ifndef PyList_Sort
#define PyList_Sort(...) TAMBLIX_AROUND(PyList_Sort(__VA_ARGS__))
#endif
#ifndef PyTuple_New
#define PyTuple_New(...) TAMBLIX_AROUND(PyTuple_New(__VA_ARGS__))
#endif
#ifndef PyTuple_Pack
#define PyTuple_Pack(...) TAMBLIX_AROUND(PyTuple_Pack(__VA_ARGS__))
#endif
#ifndef PySlice_New
#define PySlice_New(...) TAMBLIX_AROUND(PySlice_New(__VA_ARGS__))
#endif
#ifndef PyMethod_New
#define PyMethod_New(...) TAMBLIX_AROUND(PyMethod_New(__VA_ARGS__))
#endif
#ifndef PyCFunction_New
#define PyCFunction_New(...) TAMBLIX_AROUND(PyCFunction_New(__VA_ARGS__))
#endif
#ifndef PyDescr_NewMethod
#define PyDescr_NewMethod(...) TAMBLIX_AROUND(PyDescr_NewMethod(__VA_ARGS__))
#endif
#ifndef PyDescr_NewClassMethod
#define PyDescr_NewClassMethod(...) TAMBLIX_AROUND(PyDescr_NewClassMethod(__VA_ARGS__))
#endif
#ifndef PyStaticMethod_New
#define PyStaticMethod_New(...) TAMBLIX_AROUND(PyStaticMethod_New(__VA_ARGS__))
#endif
#ifndef PyType_FromSpec
#define PyType_FromSpec(...) TAMBLIX_AROUND(PyType_FromSpec(__VA_ARGS__))
#endif
