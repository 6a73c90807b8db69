// `+`, `-` and `*`: the host's number protocol (reflected operations, text
// concatenation and repetition, big integers, NumPy's element-wise arithmetic).
#include "operators/internal.h"
#include "operators/text_repetition.h"
#include "operators/value_size.h"

namespace tamblix::operators {

namespace {

// CPython's float and int arithmetic, for the engine's element loops.
const EntryOperation ADDITION{
    PyNumber_Add, -1,
    [](double a, double b, double &sum) { return sum = a + b, true; },
    [](long long a, long long b, long long &sum) { return !__builtin_add_overflow(a, b, &sum); }};
const EntryOperation SUBTRACTION{
    PyNumber_Subtract, -1,
    [](double a, double b, double &difference) { return difference = a - b, true; },
    [](long long a, long long b, long long &difference) {
      return !__builtin_sub_overflow(a, b, &difference);
    }};
const EntryOperation MULTIPLICATION{
    PyNumber_Multiply, -1,
    [](double a, double b, double &product) { return product = a * b, true; },
    [](long long a, long long b, long long &product) {
      return !__builtin_mul_overflow(a, b, &product);
    }};

} // namespace

nb::object add(nb::handle left, nb::handle right) {
  check_broadcast_size(left, right);
  check_concatenation_size(left, right);
  return on_held(left, right, ADDITION, PyNumber_Add);
}

nb::object subtract(nb::handle left, nb::handle right) {
  check_broadcast_size(left, right);
  return on_held(left, right, SUBTRACTION, PyNumber_Subtract);
}

nb::object multiply(nb::handle left, nb::handle right) {
  check_broadcast_size(left, right);
  if (nb::object repeated = repeated_object_texts(left, right); repeated.is_valid())
    return repeated;
  check_repetition_size(left, right);
  if (holds_variable_text(left.ptr()))
    return checked(PyNumber_Multiply(left.ptr(), counts_from_zero(right).ptr()));
  if (holds_variable_text(right.ptr()))
    return checked(PyNumber_Multiply(counts_from_zero(left).ptr(), right.ptr()));
  return on_held(left, right, MULTIPLICATION, PyNumber_Multiply);
}

} // namespace tamblix::operators
