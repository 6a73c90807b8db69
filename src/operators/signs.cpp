// Prefix `-` and `+`: the host's unary minus and plus, over the host's object
// array by the engine's own loop or as a copy that holds its entries (see
// internal.h).
#include "operators/internal.h"

namespace tamblix::operators {

nb::object negative(nb::handle operand) {
  nb::object result = on_exact_entries(operand, PyNumber_Negative, [](double x) { return -x; });
  if (result.is_valid()) return result;
  return checked(PyNumber_Negative(held_entries(operand).ptr()));
}

nb::object positive(nb::handle operand) {
  nb::object result = on_exact_entries(operand, PyNumber_Positive, [](double x) { return x; });
  if (result.is_valid()) return result;
  return checked(PyNumber_Positive(held_entries(operand).ptr()));
}

} // namespace tamblix::operators
