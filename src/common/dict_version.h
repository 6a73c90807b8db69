// A dict's version: a number that changes at every change of the dict's
// content (an assignment, a deletion, a clear), so that a value read from the
// dict stays valid while the number is the same.  0 means "unknown": every
// cached read is then taken anew.  Numbers are never reused, not even by
// another dict at the same address.
//
// CPython 3.11 keeps such a tag in every dict (`ma_version_tag`).  CPython
// 3.12 deprecates it and 3.14 hides it from extensions; from 3.12 on a dict
// has a version only once `watch_dict` was called for it: a dict watcher
// (PyDict_AddWatcher) then gives it a new number at each change.
#pragma once

#include <Python.h>

#include <cstdint>

namespace tamblix {

// watch_dict(dict) gives `dict` a version from now on and returns where to
// read it: the place stays valid for the process, and holds 0 once the dict
// is freed.  When the interpreter has no dict watcher left for the extension,
// the place holds 0 for good (the dict's values are then always read anew).  unwatched_dict_version(dict) reads the version of
// a dict that is not expected among the watched ones (an instance dict): its
// tag on 3.11, 0 later (even for a watched one, which is then read anew).

#if PY_VERSION_HEX < 0x030C0000 // CPython 3.11: every dict carries its tag.

inline const std::uint64_t *watch_dict(PyObject *dict) {
  return &reinterpret_cast<PyDictObject *>(dict)->ma_version_tag;
}

inline std::uint64_t unwatched_dict_version(PyObject *dict) {
  return reinterpret_cast<PyDictObject *>(dict)->ma_version_tag;
}

#else // CPython 3.12 and later: the dicts given to watch_dict, through a watcher.

const std::uint64_t *watch_dict(PyObject *dict);

inline std::uint64_t unwatched_dict_version(PyObject *) {
  return 0;
}

#endif

} // namespace tamblix
