// `+`, `-` and `*`: the host's number protocol (reflected operations, text
// concatenation and repetition, big integers, NumPy's element-wise arithmetic).
// NumPy's element loop holds each entry of an object array borrowed while the
// entry's own method runs: the host's array or list goes to it as a copy that
// holds its entries (common/held_array.h).
#include "common/held_array.h"
#include "operators/internal.h"
#include "operators/text_repetition.h"
#include "operators/value_size.h"

namespace tamblix::operators {

nb::object add(nb::handle given_left, nb::handle given_right) {
  nb::object left = held_entries(given_left), right = held_entries(given_right);
  check_broadcast_size(left, right);
  check_concatenation_size(left, right);
  return checked(PyNumber_Add(left.ptr(), right.ptr()));
}

nb::object subtract(nb::handle given_left, nb::handle given_right) {
  nb::object left = held_entries(given_left), right = held_entries(given_right);
  check_broadcast_size(left, right);
  return checked(PyNumber_Subtract(left.ptr(), right.ptr()));
}

nb::object multiply(nb::handle given_left, nb::handle given_right) {
  nb::object left = held_entries(given_left), right = held_entries(given_right);
  check_broadcast_size(left, right);
  if (nb::object repeated = repeated_object_texts(left, right); repeated.is_valid())
    return repeated;
  check_repetition_size(left, right);
  if (holds_variable_text(left.ptr()))
    return checked(PyNumber_Multiply(left.ptr(), counts_from_zero(right).ptr()));
  if (holds_variable_text(right.ptr()))
    return checked(PyNumber_Multiply(counts_from_zero(left).ptr(), right.ptr()));
  return checked(PyNumber_Multiply(left.ptr(), right.ptr()));
}

} // namespace tamblix::operators
