#include "common/held_array.h"

#include <cstdint>
#include <cstring>

#include "common/followed_entries.h"
#include "common/interrupts.h"
#include "common/list_in_the_making.h"

namespace tamblix {

namespace {

// How many levels of arrays and lists within one another are copied: an
// array that holds itself is copied that deep, then held as it is.
constexpr int MOST_NESTED = 16;

bool is_object_array(PyObject *value) {
  return PyArray_CheckExact(value) &&
         PyArray_TYPE(reinterpret_cast<PyArrayObject *>(value)) == NPY_OBJECT;
}

nb::object held_at(PyObject *value, int depth);

// A new reference to what a copy stores for `entry` (null for an empty slot):
// an entry of the copy's own kind (a list in a list, which NumPy walks as it
// converts the outer one; an object array in one, whose entries NumPy's loops
// reach through the entry's methods) is held in turn.  Any other entry is the
// entry itself: NumPy converts an array in a list without its entries' code,
// and treats a list in an object array as one opaque object.
PyObject *held_entry(PyObject *entry, int depth, bool list) {
  if (!entry || depth >= MOST_NESTED || !(list ? PyList_CheckExact(entry) : is_object_array(entry)))
    return Py_XNewRef(entry);
  // Owned while it is copied: making the copy may run finalizers, which may
  // drop the host's reference.
  const nb::object owned = nb::borrow(entry);
  return held_at(entry, depth + 1).release().ptr();
}

PyObject *read_slot(const char *slot) {
  PyObject *entry;
  std::memcpy(&entry, slot, sizeof entry); // the slot may lie unaligned
  return entry;
}

// A new list of the entries of `list`, its length read again at each step (a
// signal handler, or a finalizer run by a nested copy, may shorten it), as the
// list's own iteration reads it.
nb::object list_copy(PyObject *list, int depth) {
  // Making the copy may collect garbage, which runs finalizers: the room read
  // before is all that is filled.
  const Py_ssize_t room = PyList_GET_SIZE(list);
  ListInTheMaking copy(room);
  Py_ssize_t filled = 0;
  polled_ranges_while(
      room, READS_PER_UNIT, [&] { return filled < PyList_GET_SIZE(list); },
      [&](std::int64_t, std::int64_t end) {
        while (filled < end && filled < PyList_GET_SIZE(list)) {
          PyList_SET_ITEM(copy.ptr(), filled,
                          held_entry(PyList_GET_ITEM(list, filled), depth, true));
          copy.resize(++filled);
        }
      });
  return copy.made();
}

// Stores what a copy holds for `entry` in a slot of the copy, which NumPy made
// empty (it clears the memory of every new object array).
void store(char *slot, PyObject *entry, int depth) {
  PyObject *held = held_entry(entry, depth, false);
  std::memcpy(slot, &held, sizeof held);
}

// A new array of the entries of an object array, laid out in memory as
// NumPy's copy lays it out, from one reading of its layout: the allocation of
// the copy, a poll or a nested copy may run other code, which may reshape the
// array, but its memory stays where it was read (NumPy's copy of the array
// itself would read the layout once to make the copy and again to fill it).
nb::object object_array_copy(PyArrayObject *array, int depth) {
  const ArrayLayout read(array);
  const int dims = read.dims();
  nb::object copy;
  if (dims <= 1) {
    Py_INCREF(read.descr()); // taken by the copy
    copy = checked(PyArray_NewFromDescr(&PyArray_Type, read.descr(), dims,
                                        const_cast<npy_intp *>(read.extents()), nullptr, nullptr,
                                        0, nullptr));
  } else {
    nb::object view = read.view(array);
    copy = checked(PyArray_NewLikeArray(reinterpret_cast<PyArrayObject *>(view.ptr()),
                                        NPY_KEEPORDER, nullptr, 0));
  }
  auto *target = reinterpret_cast<PyArrayObject *>(copy.ptr());
  char *to = PyArray_BYTES(target);
  const npy_intp size = read.size();
  if (dims <= 1) {
    const char *from = read.data();
    const npy_intp stride = dims ? read.stride(0) : 0;
    auto *slots = reinterpret_cast<PyObject **>(to);
    PyTypeObject *const arrays = &PyArray_Type;
    polled_ranges_while(
        size, READS_PER_UNIT, [] { return true; },
        [&](std::int64_t start, std::int64_t end) {
          for (npy_intp i = start; i < end; ++i) {
            if (i + LOOK_AHEAD < end)
              __builtin_prefetch(read_slot(from + (i + LOOK_AHEAD) * stride), 1);
            PyObject *entry = read_slot(from + i * stride);
            if (!entry) continue;
            // Most entries are no array: their reference is all the copy takes.
            if (Py_TYPE(entry) != arrays) {
              Py_INCREF(entry);
              slots[i] = entry;
            } else {
              slots[i] = held_entry(entry, depth, false);
            }
          }
        });
    return copy;
  }
  // More axes: each entry in C order, the last axis fastest, into its place
  // in the copy.
  const npy_intp *to_strides = PyArray_STRIDES(target);
  npy_intp index[NPY_MAXDIMS] = {};
  const char *from = read.data();
  polled_ranges_while(
      size, READS_PER_UNIT, [] { return true; },
      [&](std::int64_t start, std::int64_t end) {
        for (npy_intp i = start; i < end; ++i) {
          store(to, read_slot(from), depth);
          for (int axis = dims - 1; axis >= 0; --axis) {
            from += read.stride(axis);
            to += to_strides[axis];
            if (++index[axis] < read.extent(axis)) break;
            from -= read.stride(axis) * read.extent(axis);
            to -= to_strides[axis] * read.extent(axis);
            index[axis] = 0;
          }
        }
      });
  return copy;
}

nb::object held_at(PyObject *value, int depth) {
  if (PyList_CheckExact(value)) return list_copy(value, depth);
  return object_array_copy(reinterpret_cast<PyArrayObject *>(value), depth);
}

} // namespace

nb::object held_list(nb::handle value) {
  return PyList_CheckExact(value.ptr()) ? list_copy(value.ptr(), 0) : nb::borrow(value);
}

nb::object held_entries(nb::handle value) {
  PyObject *v = value.ptr();
  return PyList_CheckExact(v) || is_object_array(v) ? held_at(v, 0) : nb::borrow(value);
}

} // namespace tamblix
