/*
 * Reads a followed array's entries that are no plain scalar: object entries straight from the
 * memory the layout reads, others through one view per reading of the layout.
 */
#include "common/followed_array.h"

#include "common/held_array.h"
#include "common/object_arrays.h"

namespace tamblix {
namespace {

PyArrayObject *as_array(nb::handle array) {
  return reinterpret_cast<PyArrayObject *>(array.ptr());
}

} // namespace

void FollowedArray::read_again() {
  layout_ = ArrayLayout(as_array(array_));
  find_scalars();
  // A view made for the former layout is dropped; the next other_item makes one of the array as it
  // now is.
  view_.reset();
}

nb::object FollowedArray::other_item(npy_intp index) {
  if (layout_.dims() == 1 && layout_.descr()->type_num == NPY_OBJECT) {
    nb::object stored = stored_object(layout_.data() + index * layout_.stride(0));
    return stored.is_valid() ? held_entries(stored) : nb::none();
  }
  if (!view_.is_valid()) {
    view_ = private_view(array_);
    if (!layout_.holds(as_array(view_))) { // changed since it was followed
      layout_ = ArrayLayout(as_array(view_));
      find_scalars();
      // From here the view's layout bounds the walk: an index past its end gives an empty object.
      if (index >= length()) return nb::object();
    }
  }
  return held_entries(checked(PySequence_GetItem(view_.ptr(), index)));
}

} // namespace tamblix
