// Our own walk over the entries of a host's one-dimensional object array, for
// the conversions and element loops the engine runs itself rather than hand
// the host's array to a library (which would hold each entry borrowed while
// the entry's code, or the code of another thread, ran and changed it).
//
// Each entry is read from the array once, under the GIL, through the layout
// read before the walk.  The walk's polls, which can run other code (a signal
// handler, another thread), come between entries, and after each the array
// must still lie and read as it did; otherwise the walk gives up and the
// caller goes its general way over the array as it then is.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/array_layout.h"
#include "common/interrupts.h"
#include "common/numpy.h"

namespace tamblix {

// An exact ndarray of objects with one axis: the arrays the walk reads.
inline bool is_object_row(PyObject *value) {
  if (!PyArray_CheckExact(value)) return false;
  auto *array = reinterpret_cast<PyArrayObject *>(value);
  return PyArray_TYPE(array) == NPY_OBJECT && PyArray_NDIM(array) == 1;
}

// Calls read(position, entry) for each entry of the object row `array`, read
// as `layout`, in order, `entries_per_unit` entries counting one unit of work
// between polls.  `entry` is borrowed and never null (a walk meeting an empty
// slot gives up): `read` must run no code that could drop it, or hold it while
// it does.  A read that costs more than its share counts its work
// (count_work), and the next poll comes after it.  True once every entry was
// read; false as soon as `read` gives false or the array changed at a poll.
// Polls: can run Python code.
template <class Read>
bool walked_entries(PyArrayObject *array, const ArrayLayout &layout,
                    std::int32_t entries_per_unit, Read &&read) {
  const npy_intp n = layout.extent(0), stride = layout.stride(0);
  const char *data = layout.data();
  for (npy_intp i = 0; i < n;) {
    const npy_intp piece = std::min<npy_intp>(
        n - i, npy_intp{std::max<std::int32_t>(1, WORK_BETWEEN_CHECKS / 4)} * entries_per_unit);
    poll_interrupts(static_cast<std::int32_t>((piece + entries_per_unit - 1) / entries_per_unit));
    if (!layout.holds(array)) return false;
    for (const npy_intp end = i + piece; i < end;) {
      PyObject *entry;
      std::memcpy(&entry, data + i * stride, sizeof entry); // the slot may lie unaligned
      if (!entry || !read(i, entry)) return false;
      ++i;
      if (check_due()) break;
    }
  }
  return true;
}

} // namespace tamblix
