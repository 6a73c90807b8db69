// Small helpers around CPython calls, shared by every area.  Each turns the
// C-API's "NULL or -1 with an error set" convention into nb::python_error, so
// that failures leave with the host's own exception.
//
// `truth` runs Python code (__bool__, __len__) and so
// may free anything the caller only borrows: own what you use after it.
#pragma once

#include <Python.h>

#include <nanobind/nanobind.h>
// Every file that converts between str and std::string must see nanobind's caster for
// it: a file that does not gets the generic one (std::bad_cast at run time), and
// which of the two the linker keeps is left to chance.  Included here, where nearly
// every file of the extension looks.
#include <nanobind/stl/string.h>

namespace tamblix {

namespace nb = nanobind;

// A new reference from a CPython call, or the pending Python error thrown.
inline nb::object checked(PyObject *result) {
  if (!result) throw nb::python_error();
  return nb::steal(result);
}

// `object.name`, or an empty object where it has none (any error of the
// look-up is cleared: only the attribute's presence is asked).
inline nb::object attribute_or_empty(nb::handle object, const char *name) {
  if (PyObject *found = PyObject_GetAttrString(object.ptr(), name)) return nb::steal(found);
  PyErr_Clear();
  return nb::object();
}

// Adds `count` references to `object` at once, as as many increments would
// under the GIL (none to an immortal object, whose count stays as it is): for
// a table that hands out one object many times and counts the references owed.
inline void add_references(PyObject *object, Py_ssize_t count) {
  if (count) Py_SET_REFCNT(object, Py_REFCNT(object) + count);
}

// The host's truth test (`bool(value)`); runs Python code (__bool__, __len__).
inline bool truth(nb::handle value) {
  const int result = PyObject_IsTrue(value.ptr());
  if (result < 0) throw nb::python_error();
  return result != 0;
}

// The host's integer of `value` (its __index__) as a C integer: the host's
// TypeError or OverflowError where it has none or it does not fit.
inline long long host_index(nb::handle value) {
  nb::object index = checked(PyNumber_Index(value.ptr()));
  const long long result = PyLong_AsLongLong(index.ptr());
  if (result == -1 && PyErr_Occurred()) throw nb::python_error();
  return result;
}

// A strong reference to `value` that native code keeps for the process and
// never releases: a module attribute is no owner (the interpreter clears every
// module's namespace as it ends, while finalizers may still call the engine),
// and a static object's destructor runs after the interpreter is gone.
inline PyObject *kept_for_process(nb::handle value) {
  return Py_NewRef(value.ptr());
}

// An interned str for a C string (attribute and key names made once).
inline nb::object interned(const char *text) {
  return checked(PyUnicode_InternFromString(text));
}

// The same kept for the process in `slot` (a static of the caller), for names on
// hot paths; made on first use, and tried again after a failed attempt.
inline PyObject *kept_interned(PyObject *&slot, const char *text) {
  if (!slot) slot = PyUnicode_InternFromString(text);
  if (!slot) throw nb::python_error();
  return slot;
}

} // namespace tamblix
