// The six comparisons: the host's rich comparison, which hands arrays to
// NumPy's element-wise comparison (also from the reflected side), the host's
// object arrays and lists as copies that hold their entries (see arithmetic.cpp).
#include "common/held_array.h"
#include "operators/internal.h"
#include "operators/value_size.h"

namespace tamblix::operators {

nb::object compare(nb::handle given_left, nb::handle given_right, int op) {
  nb::object left = held_entries(given_left), right = held_entries(given_right);
  check_broadcast_size(left, right);
  return checked(PyObject_RichCompare(left.ptr(), right.ptr(), op));
}

} // namespace tamblix::operators
