// A class's version tag: CPython gives a class a new tag whenever it or one of
// its bases changes, so an answer found by looking into a class stays valid
// while its tag is the same.  0 means "no valid tag": look again.
#pragma once

#include <Python.h>

namespace tamblix {

inline unsigned int type_version(PyTypeObject *type) {
#if PY_VERSION_HEX < 0x030D0000
  // CPython 3.11 and 3.12 mark a valid tag with a flag.
  if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return 0;
#endif
  // From 3.13 the flag is no longer kept: a class that changes gets tag 0.
  return type->tp_version_tag;
}

} // namespace tamblix
