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

#include <nanobind/nanobind.h>

#include "common/array_layout.h"
#include "common/interrupts.h"
#include "common/numpy.h"
#include "common/python_calls.h"

namespace tamblix {

// How many entries on a walk over an object array asks for the entry it will
// read (an entry is a cache miss in a long array).
inline constexpr npy_intp LOOK_AHEAD = 8;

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
      // An entry of a long array is a cache miss: the one a few steps on is
      // asked for now.
      if (i + LOOK_AHEAD < n) {
        PyObject *ahead;
        std::memcpy(&ahead, data + (i + LOOK_AHEAD) * stride, sizeof ahead);
        __builtin_prefetch(ahead);
      }
      if (!entry || !read(i, entry)) return false;
      ++i;
      if (check_due()) break;
    }
  }
  return true;
}

// Entries of a float64 read counting one unit: a header and a value read.
inline constexpr std::int32_t FLOAT_READS_PER_UNIT = 8;

// A new float64 array of the length of `value`, an object row of one entry or
// more, each entry's number written by read(position, entry, number), which
// returns false to give up.  An empty object for any other value, or where
// read gave up or the row changed at a poll.
template <class Read> nanobind::object walked_into_floats(nanobind::handle value, Read &&read) {
  if (!is_object_row(value.ptr())) return nanobind::object();
  auto *array = reinterpret_cast<PyArrayObject *>(value.ptr());
  npy_intp n = PyArray_DIM(array, 0);
  if (n == 0) return nanobind::object();
  // Allocating may let other code run: the layout is read after it.
  nanobind::object out = checked(PyArray_SimpleNew(1, &n, NPY_DOUBLE));
  auto *to = static_cast<double *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(out.ptr())));
  const ArrayLayout layout(array);
  if (layout.dims() != 1 || layout.extent(0) != n) return nanobind::object();
  const bool read_all = walked_entries(
      array, layout, FLOAT_READS_PER_UNIT,
      [&](npy_intp i, PyObject *entry) { return read(i, entry, to[i]); });
  return read_all ? out : nanobind::object();
}

} // namespace tamblix
