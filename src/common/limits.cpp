#include "common/limits.h"

#include <string>

#include "common/bindings.h"

namespace tamblix {

void check_value_size(std::int64_t size) {
  if (size > MAX_VALUE_SIZE)
    throw nb::value_error(("Value too large: " + std::to_string(size) +
                           " elements or characters exceed the limit of " +
                           std::to_string(MAX_VALUE_SIZE))
                              .c_str());
}

void check_formula_length(std::int64_t length) {
  if (length > MAX_FORMULA_LENGTH)
    throw nb::value_error(("Formula too long: " + std::to_string(length) +
                           " characters exceed the limit of " +
                           std::to_string(MAX_FORMULA_LENGTH))
                              .c_str());
}

std::int64_t saturating_size_product(std::int64_t a, std::int64_t b) {
  if (a <= 0 || b <= 0) return 0;
  if (a > MAX_VALUE_SIZE || b > MAX_VALUE_SIZE / a + 1) return MAX_VALUE_SIZE + 1;
  std::int64_t product = a * b;
  return product > MAX_VALUE_SIZE ? MAX_VALUE_SIZE + 1 : product;
}

std::int64_t saturating_size_sum(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return MAX_VALUE_SIZE + 1;
  return sum;
}

} // namespace tamblix

namespace nb = nanobind;

TAMBLIX_BINDINGS(limits, 0) {
  m.attr("MAX_VALUE_SIZE") = tamblix::MAX_VALUE_SIZE;
  m.attr("MAX_FORMULA_LENGTH") = tamblix::MAX_FORMULA_LENGTH;
  m.def("check_value_size", &tamblix::check_value_size, nb::arg("size"),
        "Raise ValueError when a value of `size` elements or characters is over the limit.");
}
