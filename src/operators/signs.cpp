// Prefix `-` and `+`: the host's unary minus and plus, the host's object
// array as a copy that holds its entries (see internal.h).
#include "operators/internal.h"

namespace tamblix::operators {

nb::object negative(nb::handle operand) {
  return checked(PyNumber_Negative(held_for(operand, Walk::elements).ptr()));
}

nb::object positive(nb::handle operand) {
  return checked(PyNumber_Positive(held_for(operand, Walk::elements).ptr()));
}

} // namespace tamblix::operators
