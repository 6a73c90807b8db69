// `+`, `-` and `*`: the host's number protocol (reflected operations, text
// concatenation and repetition, big integers, NumPy's element-wise arithmetic).
#include "operators/internal.h"
#include "operators/text_repetition.h"
#include "operators/value_size.h"

namespace tamblix::operators {

nb::object add(nb::handle left, nb::handle right) {
  // The size checks come first, so an oversized broadcast or concatenation is refused before the
  // host's operation is attempted.
  check_broadcast_size(left, right);
  check_concatenation_size(left, right);
  return on_held(left, right, {PyNumber_Add, -1, Arithmetic::add}, PyNumber_Add);
}

nb::object subtract(nb::handle left, nb::handle right) {
  check_broadcast_size(left, right);
  return on_held(left, right, {PyNumber_Subtract, -1, Arithmetic::subtract}, PyNumber_Subtract);
}

nb::object multiply(nb::handle left, nb::handle right) {
  check_broadcast_size(left, right);
  // Object arrays of texts are repeated here before the repetition size check; an invalid object
  // means this path does not apply.
  if (nb::object repeated = repeated_object_texts(left, right); repeated.is_valid())
    return repeated;
  check_repetition_size(left, right);
  // When one side holds variable text, the host protocol multiplies it directly, with the other
  // side first passed through counts_from_zero.
  if (holds_variable_text(left.ptr()))
    return checked(PyNumber_Multiply(left.ptr(), counts_from_zero(right).ptr()));
  if (holds_variable_text(right.ptr()))
    return checked(PyNumber_Multiply(counts_from_zero(left).ptr(), right.ptr()));
  return on_held(left, right, {PyNumber_Multiply, -1, Arithmetic::multiply}, PyNumber_Multiply);
}

} // namespace tamblix::operators
