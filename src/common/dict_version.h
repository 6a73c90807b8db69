// A dict's version: CPython 3.11 gives every dict a tag that changes at each
// change of its content, so a value read from a dict stays valid while the tag
// is the same.  Where the tag is not available the version is always 0, which
// means "unknown": every cached read is then taken anew.
#pragma once

#include <Python.h>

#include <cstdint>

namespace tamblix {

inline std::uint64_t dict_version(PyObject *dict) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
  return reinterpret_cast<PyDictObject *>(dict)->ma_version_tag;
#else
  (void)dict;
  return 0;
#endif
}

// A value read from one dict, valid while the dict keeps the version it had.
struct DictRead {
  PyObject *dict = nullptr;  // borrowed; compared only
  std::uint64_t version = 0; // 0: nothing cached
  PyObject *value = nullptr; // borrowed from the dict

  bool valid_for(PyObject *d) const {
    return version != 0 && d == dict && dict_version(d) == version;
  }
  void remember(PyObject *d, PyObject *v) {
    dict = d;
    version = dict_version(d);
    value = v;
  }
};

} // namespace tamblix
