#include "common/followed_array.h"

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
  view_.reset();
}

// As NumPy's subscript of a one-dimensional array makes them: numbers,
// booleans, dates and time spans, fixed-width texts and bytes.
void FollowedArray::find_scalars() {
  const int type = layout_.descr()->type_num;
  scalars_ = layout_.dims() == 1 &&
             (PyTypeNum_ISNUMBER(type) || PyTypeNum_ISBOOL(type) || type == NPY_DATETIME ||
              type == NPY_TIMEDELTA || type == NPY_UNICODE || type == NPY_STRING);
}

nb::object FollowedArray::other_item(npy_intp index) {
  if (layout_.dims() == 1 && layout_.descr()->type_num == NPY_OBJECT) {
    nb::object stored = stored_object(layout_.data() + index * layout_.stride(0));
    return stored.is_valid() ? stored : nb::none();
  }
  if (!view_.is_valid()) {
    view_ = checked(PyArray_View(as_array(array_), nullptr, &PyArray_Type));
    if (!layout_.holds(as_array(view_))) { // changed since it was followed
      layout_ = ArrayLayout(as_array(view_));
      find_scalars();
      if (index >= length()) return nb::object();
    }
  }
  return checked(PySequence_GetItem(view_.ptr(), index));
}

} // namespace tamblix
