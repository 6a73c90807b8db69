// The values an object holds in its managed __dict__, seen without making the
// dict.
//
// From CPython 3.11 an instance of a plain class keeps its attributes in an
// array of values beside the object until something asks for its __dict__,
// which then stays made: reading the dict (_PyObject_GetDictPtr,
// PyObject_GenericGetDict) costs an allocation on a fresh instance.  Visiting
// the managed dict, as the garbage collector does, reports the values where
// they are (or the dict itself, once made), and holds on to nothing.
#pragma once

#include <Python.h>

namespace tamblix {

// Whether the managed dict of `object` holds exactly one value, `value` (not a
// dict: a dict already made is reported as one value).  False when it holds
// none or several, and on CPython 3.11, where no visit of it is offered.
inline bool holds_only(PyObject *object, PyObject *value);

#if PY_VERSION_HEX >= 0x030C0000

namespace detail {

struct Visited {
  PyObject *last = nullptr;
  int count = 0;
};

// Stops the visit at the second value.
inline int count_visited(PyObject *value, void *arg) {
  auto *visited = static_cast<Visited *>(arg);
  visited->last = value;
  return ++visited->count > 1;
}

} // namespace detail

inline bool holds_only(PyObject *object, PyObject *value) {
  if (!PyType_HasFeature(Py_TYPE(object), Py_TPFLAGS_MANAGED_DICT)) return false;
  detail::Visited visited;
#if PY_VERSION_HEX >= 0x030D0000 // CPython 3.13 and later
  PyObject_VisitManagedDict(object, detail::count_visited, &visited);
#else // CPython 3.12
  _PyObject_VisitManagedDict(object, detail::count_visited, &visited);
#endif
  return visited.count == 1 && visited.last == value;
}

#else // CPython 3.11

inline bool holds_only(PyObject *, PyObject *) {
  return false;
}

#endif

} // namespace tamblix
