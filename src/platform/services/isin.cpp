// International securities identification numbers: two capital letters (the
// country), nine digits or capital letters, and a Luhn check digit computed
// over the characters read as numbers (digits as themselves, "A" as 10 to "Z"
// as 35).
#include <Python.h>

#include <optional>
#include <string>

#include <nanobind/nanobind.h>

#include "common/bindings.h"
#include "platform/services/isin.h"
#include "common/python_calls.h"
#include "platform/services/text.h"

namespace tamblix::services {
namespace {

namespace nb = nanobind;
using namespace nb::literals;

constexpr std::size_t ISIN_LENGTH = 12;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_capital(char c) {
  return c >= 'A' && c <= 'Z';
}

bool has_isin_form(const std::string &text) {
  if (text.size() != ISIN_LENGTH) return false;
  for (std::size_t i = 0; i < ISIN_LENGTH; ++i) {
    char c = text[i];
    bool allowed = i < 2                 ? is_capital(c)
                   : i < ISIN_LENGTH - 1 ? is_capital(c) || is_digit(c)
                                         : is_digit(c);
    if (!allowed) return false;
  }
  return true;
}

bool passes_luhn(const std::string &text) {
  std::string digits;
  for (char c : text)
    digits += is_digit(c) ? std::string(1, c) : std::to_string(c - 'A' + 10);
  int sum = 0;
  bool doubled = false; // from the right, every second digit is doubled
  for (auto c = digits.rbegin(); c != digits.rend(); ++c) {
    int digit = *c - '0';
    if (doubled) digit = digit * 2 > 9 ? digit * 2 - 9 : digit * 2;
    sum += digit;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

} // namespace

// False for anything but a text of the ISIN form; with check_digit, also
// false when the check digit is wrong.
bool is_valid_isin(nb::handle value, nb::handle check_digit) {
  std::optional<std::string> text = short_ascii_text(value, ISIN_LENGTH);
  if (!text || !has_isin_form(*text)) return false;
  return !truth(check_digit) || passes_luhn(*text);
}

} // namespace tamblix::services

TAMBLIX_BINDINGS(isin, 50) {
  using namespace nanobind::literals;
  m.def("is_valid_isin", &tamblix::services::is_valid_isin, "value"_a.none(),
        "check_digit"_a.none() = true,
        "Whether `value` is an ISIN: two capital letters, nine digits or capital letters\n"
        "and one digit; with check_digit, also whether that digit is the Luhn check digit.");
}
