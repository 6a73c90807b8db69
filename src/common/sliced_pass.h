// One pass of our own over a host vector, a slice at a time with a poll
// between slices: a loop over 10^8 floats takes a few tenths of a second,
// which would keep Ctrl-C, the host's signal handlers and its other threads
// waiting that long.  Element-wise work, casts and filters give the same bits
// whether they run whole or in slices.
//
// The poll can run Python code (a signal handler, another thread while the GIL
// is let go), which may reshape, retype or move the vector: the pass indexes
// from the layout read once, and the vector must still lie and read as then
// before each slice is read.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/array_layout.h"
#include "common/interrupts.h"
#include "common/numpy.h"

namespace tamblix {

// The units of work in one slice: a quarter of a millisecond or so, and a
// mebibyte of words read and as many written (memory just allocated costs far
// more at its first write on a machine short of memory: common/fresh_memory.h).
inline constexpr std::int64_t UNITS_PER_SLICE = std::int64_t{1} << 13;

// The entries of a slice where `steps` of them count one unit of work (for
// reads of a word, READS_PER_UNIT: 131,072 of them).
constexpr npy_intp slice_of_steps(std::int64_t steps) {
  return UNITS_PER_SLICE * steps;
}

// The entries of a slice of reads of a word each.
inline constexpr npy_intp WORD_SLICE = slice_of_steps(READS_PER_UNIT);

// The entries of a slice where each counts `units` units of work (for a text
// of b bytes, b / BYTES_PER_UNIT): at least one.
constexpr npy_intp slice_of_units(std::int64_t units) {
  return std::max<npy_intp>(1, UNITS_PER_SLICE / std::max<std::int64_t>(1, units));
}

// Runs pass(start, stop) over the `n` entries of the host array `array` in the
// order they are read (of a one-dimensional array, or of a C-contiguous one of
// any shape, in memory), read as `layout`, `slice` entries at a time; before
// each slice a poll counts its work.  False as soon as `pass` gives false, or
// when the array no longer lies and reads as `layout` as a slice starts
// (Python code that the poll or the caller ran changed it: the caller then
// leaves the array, as it now is, to its general route); true once every slice
// has passed.  Polls: can run Python code.
template <class Pass>
bool passed_in_slices(PyArrayObject *array, const ArrayLayout &layout, npy_intp n, npy_intp slice,
                      Pass &&pass) {
  for (npy_intp start = 0; start < n; start += slice) {
    const npy_intp stop = std::min(n, start + slice);
    const npy_intp units = (UNITS_PER_SLICE * (stop - start) + slice - 1) / slice;
    poll_interrupts(static_cast<std::int32_t>(std::min<npy_intp>(WORK_BETWEEN_CHECKS, units)));
    if (!layout.holds(array) || !pass(start, stop)) return false;
  }
  return true;
}

// The same over every entry of a one-dimensional array.
template <class Pass>
bool passed_in_slices(PyArrayObject *array, const ArrayLayout &layout, npy_intp slice,
                      Pass &&pass) {
  return passed_in_slices(array, layout, layout.extent(0), slice, pass);
}

} // namespace tamblix
