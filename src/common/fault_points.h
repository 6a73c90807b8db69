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
// (common/fault_points_numpy.h), has a point before it and a point after it,
// which is where a handler or another thread could have changed what the
// caller read before (a look-up whose result is borrowed has the point before
// it only: see borrowing_call).  A poll is one point (common/interrupts.h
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
//
// A test may also name an array to watch: the count then notes, for each
// stretch between two points, whether the engine looked at that array there,
// through an accessor (common/fault_points_numpy.h), as an argument of a call
// below (or inside a tuple, list or dict given, or as the object of a method
// or iterator made from it), or by reading or writing its memory (a region the
// test protects, whose faults are noted and let through).  Two points with no
// look between them are alike: the engine does the same after a change made at
// either, so a sweep needs one of them.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

struct tagPyArrayObject; // NumPy's array, declared in headers included later

namespace tamblix::fault {

// Whether a test armed the count (read at every point; written under the GIL).
extern bool armed;
// The array a test watches, and whether the engine looked at it since the last
// point (see above).
extern const void *watched;
extern bool looked;

// Counts a point reached at `site` and runs the test's callable at the chosen one.
void reach(const char *site) noexcept;

inline void point(const char *site) noexcept {
  if (armed) reach(site);
}

// Whether `object`, given to a call, lets the call look at the watched array.
bool reaches_watched(PyObject *object) noexcept;

// Notes what a call that looked at the watched array made (a bound method, an
// iterator, the array itself): a later call given it looks at the array too.
void note_made_from_watched(PyObject *made) noexcept;

// Whether an argument of a call lets it look at the watched array: an object
// or an array may; other values (texts, numbers, buffers, type specs) do not.
template <class A> inline bool argument_reaches_watched(const A &argument) noexcept {
  using Pointee = std::remove_cv_t<std::remove_pointer_t<std::decay_t<A>>>;
  if constexpr (std::is_pointer_v<std::decay_t<A>> &&
                (std::is_same_v<Pointee, PyObject> || std::is_same_v<Pointee, tagPyArrayObject>))
    return argument && reaches_watched(reinterpret_cast<PyObject *>(const_cast<Pointee *>(argument)));
  else
    return false;
}

// Takes a reference to `object` (or lets it go) where it is a value of one of
// the host's exact scalar types (a text, bytes, a number, a truth value,
// None).  No call runs code on such a value or lets the GIL go for it, so
// nothing frees a caller's borrowed argument of those types inside the call:
// a change made at the call's point before it must not free it either.  (What
// code the host's own objects run inside a call is swept where it runs.)
void hold_plain_value(PyObject *object, bool take) noexcept;

// An argument of a call held through it (`take`), or let go after it, where it
// is a plain value as above.
template <class A> inline void hold_if_plain(const A &argument, bool take) noexcept {
  using Pointee = std::remove_cv_t<std::remove_pointer_t<std::decay_t<A>>>;
  if constexpr (std::is_pointer_v<std::decay_t<A>> && std::is_same_v<Pointee, PyObject>)
    if (argument) hold_plain_value(const_cast<PyObject *>(argument), take);
}

// The same type, deduced from elsewhere (for a parameter that must not take
// part in deducing it).
template <class T> struct same_type {
  using type = T;
};

// An accessor's array.
template <class T> inline T *looked_at(T *array) noexcept {
  if (armed && watched && static_cast<const void *>(array) == watched) looked = true;
  return array;
}

// An argument passed on as the parameter type: a null pointer written as 0 or
// NULL (an integer once forwarded) becomes that pointer type again.
template <class P, class A> inline P passed(A &&argument) {
  if constexpr (std::is_pointer_v<P> && std::is_integral_v<std::remove_reference_t<A>>)
    return reinterpret_cast<P>(static_cast<std::intptr_t>(argument));
  else
    return std::forward<A>(argument);
}

// f(arguments...) with a point before it, and after it unless `point_after` is
// false.
template <bool point_after, class R, class... P, class... A>
inline R call_with_points(const char *site, R (&f)(P...), A &&...arguments) {
  static_assert(sizeof...(P) == sizeof...(A), "a call with as many arguments as parameters");
  const bool holding = armed;
  if (holding) (hold_if_plain(arguments, true), ...);
  point(site);
  const bool looks = armed && watched && (argument_reaches_watched(arguments) || ...);
  if (looks) looked = true;
  if constexpr (std::is_void_v<R>) {
    f(passed<P>(std::forward<A>(arguments))...);
    if (holding) (hold_if_plain(arguments, false), ...);
    if constexpr (point_after) point(site);
  } else {
    R result = f(passed<P>(std::forward<A>(arguments))...);
    if (holding) (hold_if_plain(arguments, false), ...);
    if constexpr (std::is_same_v<R, PyObject *>)
      if (looks && result) note_made_from_watched(result);
    if constexpr (point_after) point(site);
    return result;
  }
}

// f(arguments...) with a point before and after it.
template <class R, class... P, class... A>
inline R call(const char *site, R (&f)(P...), A &&...arguments) {
  return call_with_points<true>(site, f, std::forward<A>(arguments)...);
}

// A look-up whose result is borrowed from a container (a dict's item): the
// code it can run (a key's __eq__) runs before it takes its result, and a
// look-up whose dict that code changed starts again.  Its one point is before
// it: after it, what a change there would free is the result the caller holds
// before it can take a reference, which neither a handler nor another thread
// can reach, since the call runs no code once it has its result.
template <class R, class... P, class... A>
inline R borrowing_call(const char *site, R (&f)(P...), A &&...arguments) {
  return call_with_points<false>(site, f, std::forward<A>(arguments)...);
}

// A vectorcall: its positional and keyword arguments lie in `args`.
template <class R, class First, class Last>
inline R vectorcall(const char *site, R (&f)(First, PyObject *const *, std::size_t, Last),
                    typename same_type<First>::type first, PyObject *const *args,
                    std::size_t nargsf, typename same_type<Last>::type last) {
  Py_ssize_t count = PyVectorcall_NARGS(nargsf);
  if (last && PyTuple_Check(last)) count += PyTuple_GET_SIZE(last); // keyword values follow
  const bool holding = armed;
  if (holding)
    for (Py_ssize_t i = 0; i < count; ++i) hold_if_plain(args[i], true);
  point(site);
  bool looks = false;
  if (armed && watched) {
    looks = argument_reaches_watched(first) || argument_reaches_watched(last);
    for (Py_ssize_t i = 0; i < count && !looks; ++i) looks = argument_reaches_watched(args[i]);
    if (looks) looked = true;
  }
  R result = f(first, args, nargsf, last);
  if (holding)
    for (Py_ssize_t i = 0; i < count; ++i) hold_if_plain(args[i], false);
  if (looks && result) note_made_from_watched(result);
  point(site);
  return result;
}

// A call of variable arguments, with a point before and after it, as a look.
template <class Call> inline decltype(auto) around_looking(const char *site, Call &&call) {
  point(site);
  if (armed && watched) looked = true;
  decltype(auto) result = call();
  point(site);
  return result;
}

// A call with a point before and after it, or after it only (a call that takes
// the GIL), or before it only (one that lets it go).
template <class Call> inline decltype(auto) around(const char *site, Call &&call) {
  point(site);
  decltype(auto) result = call();
  point(site);
  return result;
}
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
#define TAMBLIX_CALL(f, ...) ::tamblix::fault::call(TAMBLIX_FAULT_SITE(__LINE__), f, __VA_ARGS__)
#define TAMBLIX_BORROWING_CALL(f, ...)                                                       \
  ::tamblix::fault::borrowing_call(TAMBLIX_FAULT_SITE(__LINE__), f, __VA_ARGS__)
#define TAMBLIX_VECTORCALL(f, ...)                                                           \
  ::tamblix::fault::vectorcall(TAMBLIX_FAULT_SITE(__LINE__), f, __VA_ARGS__)
#define TAMBLIX_LAMBDA(call) [&]() -> decltype(auto) { return call; }
#define TAMBLIX_AROUND(call) ::tamblix::fault::around(TAMBLIX_FAULT_SITE(__LINE__), TAMBLIX_LAMBDA(call))
#define TAMBLIX_AROUND_SEEN(call)                                                            \
  ::tamblix::fault::around_looking(TAMBLIX_FAULT_SITE(__LINE__), TAMBLIX_LAMBDA(call))
#define TAMBLIX_AFTER(call) ::tamblix::fault::after(TAMBLIX_FAULT_SITE(__LINE__), TAMBLIX_LAMBDA(call))
#define TAMBLIX_BEFORE(call) ::tamblix::fault::before(TAMBLIX_FAULT_SITE(__LINE__), TAMBLIX_LAMBDA(call))
#define TAMBLIX_AFTER_CALL(f, ...) TAMBLIX_AFTER(f(__VA_ARGS__))
#define TAMBLIX_BEFORE_CALL(f, ...) TAMBLIX_BEFORE(f(__VA_ARGS__))

// A name that one of the host's versions defines as a macro of its own (such as
// PySequence_Length for PySequence_Size) is left to that macro.  Calls of
// variable arguments count as looking at the watched array, whatever they are
// given.

// The GIL let go and taken back.
#ifndef PyEval_SaveThread
#define PyEval_SaveThread() TAMBLIX_BEFORE(PyEval_SaveThread())
#endif
#ifndef PyEval_RestoreThread
#define PyEval_RestoreThread(...) TAMBLIX_AFTER_CALL(PyEval_RestoreThread, __VA_ARGS__)
#endif
#ifndef PyGILState_Ensure
#define PyGILState_Ensure() TAMBLIX_AFTER(PyGILState_Ensure())
#endif
#ifndef PyGILState_Release
#define PyGILState_Release(...) TAMBLIX_BEFORE_CALL(PyGILState_Release, __VA_ARGS__)
#endif
#ifndef PyErr_CheckSignals
#define PyErr_CheckSignals() TAMBLIX_AROUND(PyErr_CheckSignals())
#endif

// Calls of Python code.
#ifndef PyObject_Call
#define PyObject_Call(...) TAMBLIX_CALL(PyObject_Call, __VA_ARGS__)
#endif
#ifndef PyObject_CallObject
#define PyObject_CallObject(...) TAMBLIX_CALL(PyObject_CallObject, __VA_ARGS__)
#endif
#ifndef PyObject_CallNoArgs
#define PyObject_CallNoArgs(...) TAMBLIX_CALL(PyObject_CallNoArgs, __VA_ARGS__)
#endif
#ifndef PyObject_CallOneArg
#define PyObject_CallOneArg(...) TAMBLIX_CALL(PyObject_CallOneArg, __VA_ARGS__)
#endif
#ifndef PyObject_CallFunction
#define PyObject_CallFunction(...) TAMBLIX_AROUND_SEEN(PyObject_CallFunction(__VA_ARGS__))
#endif
#ifndef PyObject_CallFunctionObjArgs
#define PyObject_CallFunctionObjArgs(...) TAMBLIX_AROUND_SEEN(PyObject_CallFunctionObjArgs(__VA_ARGS__))
#endif
#ifndef PyObject_CallMethod
#define PyObject_CallMethod(...) TAMBLIX_AROUND_SEEN(PyObject_CallMethod(__VA_ARGS__))
#endif
#ifndef PyObject_CallMethodObjArgs
#define PyObject_CallMethodObjArgs(...) TAMBLIX_AROUND_SEEN(PyObject_CallMethodObjArgs(__VA_ARGS__))
#endif
#ifndef PyObject_CallMethodNoArgs
#define PyObject_CallMethodNoArgs(...) TAMBLIX_CALL(PyObject_CallMethodNoArgs, __VA_ARGS__)
#endif
#ifndef PyObject_CallMethodOneArg
#define PyObject_CallMethodOneArg(...) TAMBLIX_CALL(PyObject_CallMethodOneArg, __VA_ARGS__)
#endif
#ifndef PyObject_Vectorcall
#define PyObject_Vectorcall(...) TAMBLIX_VECTORCALL(PyObject_Vectorcall, __VA_ARGS__)
#endif
#ifndef PyObject_VectorcallDict
#define PyObject_VectorcallDict(...) TAMBLIX_VECTORCALL(PyObject_VectorcallDict, __VA_ARGS__)
#endif
#ifndef PyObject_VectorcallMethod
#define PyObject_VectorcallMethod(...) TAMBLIX_VECTORCALL(PyObject_VectorcallMethod, __VA_ARGS__)
#endif
#ifndef PyEval_EvalCode
#define PyEval_EvalCode(...) TAMBLIX_CALL(PyEval_EvalCode, __VA_ARGS__)
#endif
#ifndef PyImport_Import
#define PyImport_Import(...) TAMBLIX_CALL(PyImport_Import, __VA_ARGS__)
#endif
#ifndef PyImport_ImportModule
#define PyImport_ImportModule(...) TAMBLIX_CALL(PyImport_ImportModule, __VA_ARGS__)
#endif
#ifndef PyErr_WarnEx
#define PyErr_WarnEx(...) TAMBLIX_CALL(PyErr_WarnEx, __VA_ARGS__)
#endif
#ifndef PyErr_WarnFormat
#define PyErr_WarnFormat(...) TAMBLIX_AROUND_SEEN(PyErr_WarnFormat(__VA_ARGS__))
#endif
#ifndef PyErr_NormalizeException
#define PyErr_NormalizeException(...) TAMBLIX_CALL(PyErr_NormalizeException, __VA_ARGS__)
#endif
#ifndef PyErr_WriteUnraisable
#define PyErr_WriteUnraisable(...) TAMBLIX_CALL(PyErr_WriteUnraisable, __VA_ARGS__)
#endif

// Attributes, items, lengths and iteration (descriptors, __getitem__, __len__, __iter__).
#ifndef PyObject_GetAttr
#define PyObject_GetAttr(...) TAMBLIX_CALL(PyObject_GetAttr, __VA_ARGS__)
#endif
#ifndef PyObject_GetAttrString
#define PyObject_GetAttrString(...) TAMBLIX_CALL(PyObject_GetAttrString, __VA_ARGS__)
#endif
#ifndef PyObject_GetOptionalAttr
#define PyObject_GetOptionalAttr(...) TAMBLIX_CALL(PyObject_GetOptionalAttr, __VA_ARGS__)
#endif
#ifndef PyObject_HasAttr
#define PyObject_HasAttr(...) TAMBLIX_CALL(PyObject_HasAttr, __VA_ARGS__)
#endif
#ifndef PyObject_HasAttrString
#define PyObject_HasAttrString(...) TAMBLIX_CALL(PyObject_HasAttrString, __VA_ARGS__)
#endif
#ifndef PyObject_SetAttr
#define PyObject_SetAttr(...) TAMBLIX_CALL(PyObject_SetAttr, __VA_ARGS__)
#endif
#ifndef PyObject_SetAttrString
#define PyObject_SetAttrString(...) TAMBLIX_CALL(PyObject_SetAttrString, __VA_ARGS__)
#endif
#ifndef PyObject_DelAttr
#define PyObject_DelAttr(...) TAMBLIX_CALL(PyObject_DelAttr, __VA_ARGS__)
#endif
#ifndef PyObject_GenericGetAttr
#define PyObject_GenericGetAttr(...) TAMBLIX_CALL(PyObject_GenericGetAttr, __VA_ARGS__)
#endif
#ifndef PyObject_GetItem
#define PyObject_GetItem(...) TAMBLIX_CALL(PyObject_GetItem, __VA_ARGS__)
#endif
#ifndef PyObject_SetItem
#define PyObject_SetItem(...) TAMBLIX_CALL(PyObject_SetItem, __VA_ARGS__)
#endif
#ifndef PyObject_DelItem
#define PyObject_DelItem(...) TAMBLIX_CALL(PyObject_DelItem, __VA_ARGS__)
#endif
#ifndef PyObject_Size
#define PyObject_Size(...) TAMBLIX_CALL(PyObject_Size, __VA_ARGS__)
#endif
#ifndef PyObject_Length
#define PyObject_Length(...) TAMBLIX_CALL(PyObject_Length, __VA_ARGS__)
#endif
#ifndef PyObject_LengthHint
#define PyObject_LengthHint(...) TAMBLIX_CALL(PyObject_LengthHint, __VA_ARGS__)
#endif
#ifndef PyObject_GetIter
#define PyObject_GetIter(...) TAMBLIX_CALL(PyObject_GetIter, __VA_ARGS__)
#endif
#ifndef PyIter_Next
#define PyIter_Next(...) TAMBLIX_CALL(PyIter_Next, __VA_ARGS__)
#endif
#ifndef PyObject_GetBuffer
#define PyObject_GetBuffer(...) TAMBLIX_CALL(PyObject_GetBuffer, __VA_ARGS__)
#endif
#ifndef PyMemoryView_FromObject
#define PyMemoryView_FromObject(...) TAMBLIX_CALL(PyMemoryView_FromObject, __VA_ARGS__)
#endif
#ifndef PySequence_GetItem
#define PySequence_GetItem(...) TAMBLIX_CALL(PySequence_GetItem, __VA_ARGS__)
#endif
#ifndef PySequence_SetItem
#define PySequence_SetItem(...) TAMBLIX_CALL(PySequence_SetItem, __VA_ARGS__)
#endif
#ifndef PySequence_DelItem
#define PySequence_DelItem(...) TAMBLIX_CALL(PySequence_DelItem, __VA_ARGS__)
#endif
#ifndef PySequence_GetSlice
#define PySequence_GetSlice(...) TAMBLIX_CALL(PySequence_GetSlice, __VA_ARGS__)
#endif
#ifndef PySequence_Contains
#define PySequence_Contains(...) TAMBLIX_CALL(PySequence_Contains, __VA_ARGS__)
#endif
#ifndef PySequence_Size
#define PySequence_Size(...) TAMBLIX_CALL(PySequence_Size, __VA_ARGS__)
#endif
#ifndef PySequence_Length
#define PySequence_Length(...) TAMBLIX_CALL(PySequence_Length, __VA_ARGS__)
#endif
#ifndef PySequence_Repeat
#define PySequence_Repeat(...) TAMBLIX_CALL(PySequence_Repeat, __VA_ARGS__)
#endif
#ifndef PySequence_Tuple
#define PySequence_Tuple(...) TAMBLIX_CALL(PySequence_Tuple, __VA_ARGS__)
#endif
#ifndef PySequence_List
#define PySequence_List(...) TAMBLIX_CALL(PySequence_List, __VA_ARGS__)
#endif
#ifndef PyMapping_Items
#define PyMapping_Items(...) TAMBLIX_CALL(PyMapping_Items, __VA_ARGS__)
#endif
#ifndef PyMapping_HasKey
#define PyMapping_HasKey(...) TAMBLIX_CALL(PyMapping_HasKey, __VA_ARGS__)
#endif
#ifndef PyMapping_HasKeyWithError
#define PyMapping_HasKeyWithError(...) TAMBLIX_CALL(PyMapping_HasKeyWithError, __VA_ARGS__)
#endif

// __instancecheck__).
#ifndef PyObject_RichCompare
#define PyObject_RichCompare(...) TAMBLIX_CALL(PyObject_RichCompare, __VA_ARGS__)
#endif
#ifndef PyObject_RichCompareBool
#define PyObject_RichCompareBool(...) TAMBLIX_CALL(PyObject_RichCompareBool, __VA_ARGS__)
#endif
#ifndef PyObject_Hash
#define PyObject_Hash(...) TAMBLIX_CALL(PyObject_Hash, __VA_ARGS__)
#endif
#ifndef PyObject_IsTrue
#define PyObject_IsTrue(...) TAMBLIX_CALL(PyObject_IsTrue, __VA_ARGS__)
#endif
#ifndef PyObject_Not
#define PyObject_Not(...) TAMBLIX_CALL(PyObject_Not, __VA_ARGS__)
#endif
#ifndef PyObject_IsInstance
#define PyObject_IsInstance(...) TAMBLIX_CALL(PyObject_IsInstance, __VA_ARGS__)
#endif
#ifndef PyObject_IsSubclass
#define PyObject_IsSubclass(...) TAMBLIX_CALL(PyObject_IsSubclass, __VA_ARGS__)
#endif

// __complex__, the number protocol, codecs).
#ifndef PyObject_Str
#define PyObject_Str(...) TAMBLIX_CALL(PyObject_Str, __VA_ARGS__)
#endif
#ifndef PyObject_Repr
#define PyObject_Repr(...) TAMBLIX_CALL(PyObject_Repr, __VA_ARGS__)
#endif
#ifndef PyObject_ASCII
#define PyObject_ASCII(...) TAMBLIX_CALL(PyObject_ASCII, __VA_ARGS__)
#endif
#ifndef PyObject_Bytes
#define PyObject_Bytes(...) TAMBLIX_CALL(PyObject_Bytes, __VA_ARGS__)
#endif
#ifndef PyObject_Format
#define PyObject_Format(...) TAMBLIX_CALL(PyObject_Format, __VA_ARGS__)
#endif
#ifndef PyNumber_Index
#define PyNumber_Index(...) TAMBLIX_CALL(PyNumber_Index, __VA_ARGS__)
#endif
#ifndef PyNumber_Long
#define PyNumber_Long(...) TAMBLIX_CALL(PyNumber_Long, __VA_ARGS__)
#endif
#ifndef PyNumber_Float
#define PyNumber_Float(...) TAMBLIX_CALL(PyNumber_Float, __VA_ARGS__)
#endif
#ifndef PyNumber_AsSsize_t
#define PyNumber_AsSsize_t(...) TAMBLIX_CALL(PyNumber_AsSsize_t, __VA_ARGS__)
#endif
#ifndef PyNumber_Add
#define PyNumber_Add(...) TAMBLIX_CALL(PyNumber_Add, __VA_ARGS__)
#endif
#ifndef PyNumber_Subtract
#define PyNumber_Subtract(...) TAMBLIX_CALL(PyNumber_Subtract, __VA_ARGS__)
#endif
#ifndef PyNumber_Multiply
#define PyNumber_Multiply(...) TAMBLIX_CALL(PyNumber_Multiply, __VA_ARGS__)
#endif
#ifndef PyNumber_TrueDivide
#define PyNumber_TrueDivide(...) TAMBLIX_CALL(PyNumber_TrueDivide, __VA_ARGS__)
#endif
#ifndef PyNumber_FloorDivide
#define PyNumber_FloorDivide(...) TAMBLIX_CALL(PyNumber_FloorDivide, __VA_ARGS__)
#endif
#ifndef PyNumber_Remainder
#define PyNumber_Remainder(...) TAMBLIX_CALL(PyNumber_Remainder, __VA_ARGS__)
#endif
#ifndef PyNumber_Power
#define PyNumber_Power(...) TAMBLIX_CALL(PyNumber_Power, __VA_ARGS__)
#endif
#ifndef PyNumber_Negative
#define PyNumber_Negative(...) TAMBLIX_CALL(PyNumber_Negative, __VA_ARGS__)
#endif
#ifndef PyNumber_Positive
#define PyNumber_Positive(...) TAMBLIX_CALL(PyNumber_Positive, __VA_ARGS__)
#endif
#ifndef PyNumber_Absolute
#define PyNumber_Absolute(...) TAMBLIX_CALL(PyNumber_Absolute, __VA_ARGS__)
#endif
#ifndef PyNumber_Invert
#define PyNumber_Invert(...) TAMBLIX_CALL(PyNumber_Invert, __VA_ARGS__)
#endif
#ifndef PyNumber_And
#define PyNumber_And(...) TAMBLIX_CALL(PyNumber_And, __VA_ARGS__)
#endif
#ifndef PyNumber_Or
#define PyNumber_Or(...) TAMBLIX_CALL(PyNumber_Or, __VA_ARGS__)
#endif
#ifndef PyNumber_Xor
#define PyNumber_Xor(...) TAMBLIX_CALL(PyNumber_Xor, __VA_ARGS__)
#endif
#ifndef PyNumber_InPlaceAdd
#define PyNumber_InPlaceAdd(...) TAMBLIX_CALL(PyNumber_InPlaceAdd, __VA_ARGS__)
#endif
#ifndef PyNumber_InPlaceSubtract
#define PyNumber_InPlaceSubtract(...) TAMBLIX_CALL(PyNumber_InPlaceSubtract, __VA_ARGS__)
#endif
#ifndef PyNumber_InPlaceMultiply
#define PyNumber_InPlaceMultiply(...) TAMBLIX_CALL(PyNumber_InPlaceMultiply, __VA_ARGS__)
#endif
#ifndef PyNumber_InPlaceOr
#define PyNumber_InPlaceOr(...) TAMBLIX_CALL(PyNumber_InPlaceOr, __VA_ARGS__)
#endif
#ifndef PyLong_AsLong
#define PyLong_AsLong(...) TAMBLIX_CALL(PyLong_AsLong, __VA_ARGS__)
#endif
#ifndef PyLong_AsLongAndOverflow
#define PyLong_AsLongAndOverflow(...) TAMBLIX_CALL(PyLong_AsLongAndOverflow, __VA_ARGS__)
#endif
#ifndef PyLong_AsLongLong
#define PyLong_AsLongLong(...) TAMBLIX_CALL(PyLong_AsLongLong, __VA_ARGS__)
#endif
#ifndef PyLong_AsLongLongAndOverflow
#define PyLong_AsLongLongAndOverflow(...) TAMBLIX_CALL(PyLong_AsLongLongAndOverflow, __VA_ARGS__)
#endif
#ifndef PyLong_AsUnsignedLongLongMask
#define PyLong_AsUnsignedLongLongMask(...) TAMBLIX_CALL(PyLong_AsUnsignedLongLongMask, __VA_ARGS__)
#endif
#ifndef PyLong_AsInt
#define PyLong_AsInt(...) TAMBLIX_CALL(PyLong_AsInt, __VA_ARGS__)
#endif
#ifndef PyFloat_AsDouble
#define PyFloat_AsDouble(...) TAMBLIX_CALL(PyFloat_AsDouble, __VA_ARGS__)
#endif
#ifndef PyComplex_AsCComplex
#define PyComplex_AsCComplex(...) TAMBLIX_CALL(PyComplex_AsCComplex, __VA_ARGS__)
#endif
#ifndef PyComplex_RealAsDouble
#define PyComplex_RealAsDouble(...) TAMBLIX_CALL(PyComplex_RealAsDouble, __VA_ARGS__)
#endif
#ifndef PyComplex_ImagAsDouble
#define PyComplex_ImagAsDouble(...) TAMBLIX_CALL(PyComplex_ImagAsDouble, __VA_ARGS__)
#endif
#ifndef PyFloat_FromString
#define PyFloat_FromString(...) TAMBLIX_CALL(PyFloat_FromString, __VA_ARGS__)
#endif
#ifndef PyLong_FromUnicodeObject
#define PyLong_FromUnicodeObject(...) TAMBLIX_CALL(PyLong_FromUnicodeObject, __VA_ARGS__)
#endif
#ifndef PyUnicode_FromObject
#define PyUnicode_FromObject(...) TAMBLIX_CALL(PyUnicode_FromObject, __VA_ARGS__)
#endif
#ifndef PyUnicode_Format
#define PyUnicode_Format(...) TAMBLIX_CALL(PyUnicode_Format, __VA_ARGS__)
#endif
#ifndef PyUnicode_FromFormat
#define PyUnicode_FromFormat(...) TAMBLIX_AROUND_SEEN(PyUnicode_FromFormat(__VA_ARGS__))
#endif
#ifndef PyUnicode_Join
#define PyUnicode_Join(...) TAMBLIX_CALL(PyUnicode_Join, __VA_ARGS__)
#endif
#ifndef PyUnicode_Split
#define PyUnicode_Split(...) TAMBLIX_CALL(PyUnicode_Split, __VA_ARGS__)
#endif
#ifndef PyUnicode_AsEncodedString
#define PyUnicode_AsEncodedString(...) TAMBLIX_CALL(PyUnicode_AsEncodedString, __VA_ARGS__)
#endif

// and allocations of containers (a collection may start there on CPython 3.11).
#ifndef PyDict_GetItem
#define PyDict_GetItem(...) TAMBLIX_BORROWING_CALL(PyDict_GetItem, __VA_ARGS__)
#endif
#ifndef PyDict_GetItemWithError
#define PyDict_GetItemWithError(...) TAMBLIX_BORROWING_CALL(PyDict_GetItemWithError, __VA_ARGS__)
#endif
#ifndef PyDict_GetItemString
#define PyDict_GetItemString(...) TAMBLIX_BORROWING_CALL(PyDict_GetItemString, __VA_ARGS__)
#endif
#ifndef PyDict_GetItemRef
#define PyDict_GetItemRef(...) TAMBLIX_CALL(PyDict_GetItemRef, __VA_ARGS__)
#endif
#ifndef PyDict_Contains
#define PyDict_Contains(...) TAMBLIX_CALL(PyDict_Contains, __VA_ARGS__)
#endif
#ifndef PyDict_SetItem
#define PyDict_SetItem(...) TAMBLIX_CALL(PyDict_SetItem, __VA_ARGS__)
#endif
#ifndef PyDict_SetItemString
#define PyDict_SetItemString(...) TAMBLIX_CALL(PyDict_SetItemString, __VA_ARGS__)
#endif
#ifndef PyDict_SetDefault
#define PyDict_SetDefault(...) TAMBLIX_CALL(PyDict_SetDefault, __VA_ARGS__)
#endif
#ifndef PyDict_SetDefaultRef
#define PyDict_SetDefaultRef(...) TAMBLIX_CALL(PyDict_SetDefaultRef, __VA_ARGS__)
#endif
#ifndef PyDict_DelItem
#define PyDict_DelItem(...) TAMBLIX_CALL(PyDict_DelItem, __VA_ARGS__)
#endif
#ifndef PyDict_DelItemString
#define PyDict_DelItemString(...) TAMBLIX_CALL(PyDict_DelItemString, __VA_ARGS__)
#endif
#ifndef PyDict_Update
#define PyDict_Update(...) TAMBLIX_CALL(PyDict_Update, __VA_ARGS__)
#endif
#ifndef PyDict_Copy
#define PyDict_Copy(...) TAMBLIX_CALL(PyDict_Copy, __VA_ARGS__)
#endif
#ifndef PyDict_Clear
#define PyDict_Clear(...) TAMBLIX_CALL(PyDict_Clear, __VA_ARGS__)
#endif
#ifndef PyDict_New
#define PyDict_New() TAMBLIX_AROUND(PyDict_New())
#endif
#ifndef PySet_New
#define PySet_New(...) TAMBLIX_CALL(PySet_New, __VA_ARGS__)
#endif
#ifndef PyFrozenSet_New
#define PyFrozenSet_New(...) TAMBLIX_CALL(PyFrozenSet_New, __VA_ARGS__)
#endif
#ifndef PySet_Add
#define PySet_Add(...) TAMBLIX_CALL(PySet_Add, __VA_ARGS__)
#endif
#ifndef PySet_Contains
#define PySet_Contains(...) TAMBLIX_CALL(PySet_Contains, __VA_ARGS__)
#endif
#ifndef PySet_Discard
#define PySet_Discard(...) TAMBLIX_CALL(PySet_Discard, __VA_ARGS__)
#endif
#ifndef PySet_Clear
#define PySet_Clear(...) TAMBLIX_CALL(PySet_Clear, __VA_ARGS__)
#endif
#ifndef PyList_New
#define PyList_New(...) TAMBLIX_CALL(PyList_New, __VA_ARGS__)
#endif
#ifndef PyList_Append
#define PyList_Append(...) TAMBLIX_CALL(PyList_Append, __VA_ARGS__)
#endif
#ifndef PyList_Insert
#define PyList_Insert(...) TAMBLIX_CALL(PyList_Insert, __VA_ARGS__)
#endif
#ifndef PyList_SetItem
#define PyList_SetItem(...) TAMBLIX_CALL(PyList_SetItem, __VA_ARGS__)
#endif
#ifndef PyList_GetSlice
#define PyList_GetSlice(...) TAMBLIX_CALL(PyList_GetSlice, __VA_ARGS__)
#endif
#ifndef PyList_SetSlice
#define PyList_SetSlice(...) TAMBLIX_CALL(PyList_SetSlice, __VA_ARGS__)
#endif
#ifndef PyList_Extend
#define PyList_Extend(...) TAMBLIX_CALL(PyList_Extend, __VA_ARGS__)
#endif
#ifndef PyList_Clear
#define PyList_Clear(...) TAMBLIX_CALL(PyList_Clear, __VA_ARGS__)
#endif
#ifndef PyList_Sort
#define PyList_Sort(...) TAMBLIX_CALL(PyList_Sort, __VA_ARGS__)
#endif
#ifndef PyTuple_New
#define PyTuple_New(...) TAMBLIX_CALL(PyTuple_New, __VA_ARGS__)
#endif
#ifndef Py_BuildValue
#define Py_BuildValue(...) TAMBLIX_AROUND_SEEN(Py_BuildValue(__VA_ARGS__))
#endif
#ifndef PyTuple_Pack
#define PyTuple_Pack(...) TAMBLIX_AROUND_SEEN(PyTuple_Pack(__VA_ARGS__))
#endif
#ifndef PySlice_New
#define PySlice_New(...) TAMBLIX_CALL(PySlice_New, __VA_ARGS__)
#endif
#ifndef PyMethod_New
#define PyMethod_New(...) TAMBLIX_CALL(PyMethod_New, __VA_ARGS__)
#endif
#ifndef PyCFunction_New
#define PyCFunction_New(...) TAMBLIX_CALL(PyCFunction_New, __VA_ARGS__)
#endif
#ifndef PyDescr_NewMethod
#define PyDescr_NewMethod(...) TAMBLIX_CALL(PyDescr_NewMethod, __VA_ARGS__)
#endif
#ifndef PyDescr_NewClassMethod
#define PyDescr_NewClassMethod(...) TAMBLIX_CALL(PyDescr_NewClassMethod, __VA_ARGS__)
#endif
#ifndef PyStaticMethod_New
#define PyStaticMethod_New(...) TAMBLIX_CALL(PyStaticMethod_New, __VA_ARGS__)
#endif
#ifndef PyType_FromSpec
#define PyType_FromSpec(...) TAMBLIX_CALL(PyType_FromSpec, __VA_ARGS__)
#endif
