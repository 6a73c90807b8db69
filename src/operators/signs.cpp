// Prefix `-` and `+`: the host's unary minus and plus, nothing added.
#include "operators/internal.h"

namespace tamblix::operators {

nb::object negative(nb::handle operand) {
  return checked(PyNumber_Negative(operand.ptr()));
}

nb::object positive(nb::handle operand) {
  return checked(PyNumber_Positive(operand.ptr()));
}

} // namespace tamblix::operators
