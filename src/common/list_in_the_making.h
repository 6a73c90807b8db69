// A new list while native code fills it.
#pragma once

#include <utility>

#include <nanobind/nanobind.h>

#include "common/python_calls.h"

namespace tamblix {

namespace nb = nanobind;

// A list while it is made, room for `count` items made at once.  The walks
// that fill it poll or run the host's code, so other threads and signal
// handlers run meanwhile: until `made`, the garbage collector does not hand the
// list out (a thread that found it through gc.get_objects() could clear the
// storage the walk writes), and the list holds only the items up to its size.
class ListInTheMaking {
public:
  explicit ListInTheMaking(Py_ssize_t count) : list_(checked(PyList_New(count))) {
    PyObject_GC_UnTrack(list_.ptr());
    resize(0);
  }

  PyObject *ptr() const { return list_.ptr(); }

  // Holds the items up to `size`, written by PyList_SET_ITEM.
  void resize(Py_ssize_t size) { Py_SET_SIZE(reinterpret_cast<PyVarObject *>(list_.ptr()), size); }

  void append(nb::handle item) {
    if (PyList_Append(list_.ptr(), item.ptr()) < 0) throw nb::python_error();
  }

  // The list, from now on seen by the garbage collector.
  nb::object made() {
    PyObject_GC_Track(list_.ptr());
    return std::move(list_);
  }

private:
  nb::object list_;
};

} // namespace tamblix
