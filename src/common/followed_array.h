// A walk along the first axis of a host array that goes on as the host's own
// iteration would, whatever other code does to the array meanwhile.
//
// The walk reads the array through one reading of its layout
// (common/array_layout.h): an entry found through it lies within the memory
// the array had then, however the array is reshaped or retyped at the points
// between a look at the array and the read.  After code that may have changed
// the array (a call, a poll), `follow` compares the array with that reading and
// reads its layout anew where it no longer lies and reads alike: a walk that
// follows at every step sees a change (a shorter array, another element type)
// from the next entry on, as the host's iteration sees it, and never reads
// memory that `resize(refcheck=False)` let go.
#pragma once

#include <cstdint>

#include <nanobind/nanobind.h>

#include "common/array_layout.h"
#include "common/numpy.h"
#include "common/python_calls.h"

namespace tamblix {

namespace nb = nanobind;

class FollowedArray {
public:
  // `array`: an ndarray (of any dimensions), which the walk keeps alive.
  explicit FollowedArray(nb::handle array)
      : array_(nb::borrow(array)), layout_(reinterpret_cast<PyArrayObject *>(array.ptr())) {
    find_scalars();
  }

  // Whether the array was changed since its layout was read; then the layout
  // is read again, of the array as it is now.  Runs no Python code.
  bool follow() {
    if (layout_.holds(reinterpret_cast<PyArrayObject *>(array_.ptr()))) return false;
    read_again();
    return true;
  }

  nb::handle array() const { return array_; }
  // The layout as last read.
  const ArrayLayout &layout() const { return layout_; }

  // Entries along the first axis (none for zero dimensions).
  npy_intp length() const { return layout_.dims() ? layout_.extent(0) : 0; }

  // The entry at `index` (below length()) as the host's subscript gives it:
  // an entry of an object array, a scalar made from the memory the layout
  // reads, or a row of an array of more dimensions.  A row, or an entry that
  // NumPy reads through an array object (of a structured or variable-width
  // type), comes from a base-class view of the array, made when first needed:
  // should the array have changed since it was followed, the view's layout is
  // the one followed from then on, and the entry is empty where the array now
  // ends before `index`.  An entry or row that is an object array or a list,
  // which the code it is handed to may give a library to walk, comes as a
  // copy that holds its entries (common/held_array.h).  Runs Python code as
  // NumPy's subscript does.
  nb::object item(npy_intp index) {
    // No array object: NumPy's subscript would pass the array, whose type may
    // no longer be the one read.
    if (scalars_)
      return checked(PyArray_Scalar(layout_.data() + index * layout_.stride(0), layout_.descr(),
                                    nullptr));
    return other_item(index);
  }

private:
  void read_again();
  // Whether NumPy makes an entry's scalar from its memory and type alone, as
  // its subscript of a one-dimensional array makes them: booleans, numbers,
  // dates and time spans, fixed-width texts and bytes (one bit per type).
  void find_scalars() {
    constexpr auto bit = [](int type) { return std::uint32_t{1} << type; };
    constexpr std::uint32_t SCALARS = (bit(NPY_CLONGDOUBLE + 1) - 1) | bit(NPY_HALF) |
                                      bit(NPY_DATETIME) | bit(NPY_TIMEDELTA) |
                                      bit(NPY_UNICODE) | bit(NPY_STRING);
    const int type = layout_.descr()->type_num;
    scalars_ = layout_.dims() == 1 && type >= 0 && type < 32 && (SCALARS >> type & 1);
  }
  nb::object other_item(npy_intp index);

  nb::object array_;
  ArrayLayout layout_;
  bool scalars_ = false; // the entries of `layout_` are such scalars
  nb::object view_;      // of the array as `layout_` reads it, or none yet
};

} // namespace tamblix
