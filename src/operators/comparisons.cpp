// The six comparisons: the host's rich comparison, which hands arrays to
// NumPy's element-wise comparison (also from the reflected side).
#include "operators/internal.h"
#include "operators/value_size.h"

namespace tamblix::operators {

nb::object compare(nb::handle left, nb::handle right, int op) {
  check_broadcast_size(left, right);
  return on_held(left, right, {nullptr, op}, [op](PyObject *a, PyObject *b) { return PyObject_RichCompare(a, b, op); });
}

} // namespace tamblix::operators
