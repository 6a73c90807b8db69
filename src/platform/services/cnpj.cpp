// The Brazilian company-registry number (CNPJ) in its alphanumeric form: twelve
// identifying characters (digits or capital letters) and two check digits.
#include <Python.h>

#include <cctype>
#include <optional>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "common/bindings.h"
#include "common/printed_copy.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "platform/services/cnpj.h"
#include "platform/services/secure_random.h"
#include "platform/services/text.h"

namespace tamblix::services {
namespace {

namespace nb = nanobind;
using namespace nb::literals;

constexpr std::size_t BASE_LENGTH = 12;
constexpr std::size_t LENGTH = 14;
constexpr const char *IDENTIFYING = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_identifying(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z');
}

// Modulo-11 check digit over the first `count` characters of `characters`, by
// their values (code point minus 48, so digits count as themselves and "A" as
// 17) with weights 2 to 9 repeating from the right.
char check_digit(const char *characters, std::size_t count) {
  int sum = 0, weight = 2;
  for (std::size_t i = count; i-- > 0;) {
    sum += (characters[i] - '0') * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  int remainder = sum % 11;
  return static_cast<char>('0' + (remainder < 2 ? 0 : 11 - remainder));
}

std::string check_digits(const std::string &base) {
  const std::string with_first = base + check_digit(base.data(), base.size());
  return {with_first.back(), check_digit(with_first.data(), with_first.size())};
}

bool has_plain_form(const std::string &text) {
  if (text.size() != LENGTH) return false;
  for (std::size_t i = 0; i < LENGTH; ++i)
    if (!(i < BASE_LENGTH ? is_identifying(text[i]) : is_digit(text[i]))) return false;
  return true;
}

// The second check digit counts the first one: once that is right, it is
// the plain form's own.
bool has_valid_check_digits(const std::string &plain) {
  return check_digit(plain.data(), BASE_LENGTH) == plain[BASE_LENGTH] &&
         check_digit(plain.data(), BASE_LENGTH + 1) == plain[BASE_LENGTH + 1];
}

bool is_integer(nb::handle value) {
  return (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) ||
         PyArray_IsScalar(value.ptr(), Integer);
}

enum class Kind { None, Text, NotAText, Negative };

struct Bare {
  Kind kind;
  std::u32string text;
};

// The value without separators: ASCII letters upper-cased, ASCII punctuation
// and blanks dropped, any other character kept (so that it fails the form); an
// integer as its decimal digits. With `zfill`, zeros on the left up to 14
// characters.
Bare bare(nb::handle value, bool zfill) {
  if (value.is_none()) return {Kind::None, {}};
  std::u32string source;
  if (std::optional<std::u32string> text = code_points(value)) {
    source = std::move(*text);
  } else if (is_integer(value)) {
    // The host's str of it, which a subclass may make any text.
    source = code_points(checked(PyObject_Str(value.ptr()))).value_or(std::u32string());
    if (!source.empty() && source.front() == U'-') return {Kind::Negative, {}};
  } else {
    return {Kind::NotAText, {}};
  }
  std::u32string out;
  for (char32_t c : source) {
    if (c >= 0x80)
      out += c;
    else if (std::isalnum(static_cast<int>(c)))
      out += static_cast<char32_t>(std::toupper(static_cast<int>(c)));
  }
  if (zfill && out.size() < LENGTH) out.insert(0, LENGTH - out.size(), U'0');
  return {Kind::Text, out};
}

[[noreturn]] void raise_bad(nb::handle value, Kind kind) {
  if (kind == Kind::NotAText)
    PyErr_Format(PyExc_TypeError, "A CNPJ must be a text or an integer, not '%.200s'.",
                 Py_TYPE(value.ptr())->tp_name);
  else
    PyErr_Format(PyExc_ValueError, "Invalid CNPJ: %R.", value.ptr());
  throw nb::python_error();
}

enum class Errors { Raise, Coerce, Ignore };

Errors errors_mode(nb::handle errors) {
  std::optional<std::string> text = short_ascii_text(errors, 8);
  if (text == "raise") return Errors::Raise;
  if (text == "coerce") return Errors::Coerce;
  if (text == "ignore") return Errors::Ignore;
  // An array is written out by NumPy through its entries' own repr.
  PyErr_Format(PyExc_ValueError, "errors must be 'raise', 'coerce' or 'ignore', not %R",
               held_to_print(errors).ptr());
  throw nb::python_error();
}

std::string laid_out(const std::string &plain) {
  return plain.substr(0, 2) + "." + plain.substr(2, 3) + "." + plain.substr(5, 3) + "/" +
         plain.substr(8, 4) + "-" + plain.substr(12, 2);
}

class Cnpj {
public:
  explicit Cnpj(nb::object value) : value_(std::move(value)) {}

  const nb::object &value() const { return value_; }

  // True when the value is the plain form itself (no separators, capital
  // letters); with check_dv, also when its check digits are right.
  bool is_valid(nb::handle check_dv) const {
    std::optional<std::string> text = short_ascii_text(value_, LENGTH);
    if (!text || !has_plain_form(*text)) return false;
    return !truth(check_dv) || has_valid_check_digits(*text);
  }

  // The value without separators, check digits not verified; none for none.
  nb::object sanitize(nb::handle zfill) const {
    Bare result = bare(value_, truth(zfill));
    if (result.kind == Kind::None) return nb::none();
    if (result.kind != Kind::Text) raise_bad(value_, result.kind);
    return text_of(result.text);
  }

  // The plain 14 characters when the sanitized value has the plain form (check
  // digits not verified); otherwise an error, none ("coerce") or the value
  // itself ("ignore").
  nb::object normalize(nb::handle zfill, nb::handle errors) const {
    return normalized(truth(zfill), errors_mode(errors), false);
  }

  // The formatted form "AA.AAA.AAA/AAAA-99" of the normalized value.  Only an
  // integer is padded with zeros (it cannot keep leading ones): a text that
  // is too short, the empty one included, is no registry number.
  nb::object format(nb::handle errors) const {
    return normalized(is_integer(value_), errors_mode(errors), true);
  }

  // Twelve random identifying characters and two check digits, right ones
  // when `valid_dv` is true and random digits otherwise.
  static Cnpj generate_random(nb::handle valid_dv) {
    std::string base;
    for (std::uint64_t index : secure_random_indices(BASE_LENGTH, 36))
      base += IDENTIFYING[index];
    std::string digits;
    if (truth(valid_dv))
      digits = check_digits(base);
    else
      for (std::uint64_t index : secure_random_indices(2, 10))
        digits += IDENTIFYING[index];
    std::string plain = base + digits;
    return Cnpj(nb::str(plain.c_str(), plain.size()));
  }

  nb::str text() const { return nb::str(value_); }

  nb::str repr() const {
    PyObject *text = PyUnicode_FromFormat("CNPJ(%R)", value_.ptr());
    if (!text) throw nb::python_error();
    return nb::steal<nb::str>(text);
  }

private:
  nb::object normalized(bool zfill, Errors errors, bool laid_out_form) const {
    Bare result = bare(value_, zfill);
    if (result.kind == Kind::None) return nb::none();
    std::string plain = ascii_of(result.text);
    if (result.kind == Kind::Text && has_plain_form(plain)) {
      std::string text = laid_out_form ? laid_out(plain) : plain;
      return nb::str(text.c_str(), text.size());
    }
    if (errors == Errors::Raise) raise_bad(value_, result.kind);
    return errors == Errors::Ignore ? value_ : nb::none();
  }

  nb::object value_;
};

std::string check_digits_of(const std::string &text) {
  if (text.size() < BASE_LENGTH) throw nb::value_error("A CNPJ base has 12 characters.");
  std::string base = text.substr(0, BASE_LENGTH);
  for (char c : base)
    if (!is_identifying(c))
      throw nb::value_error("A CNPJ base has only digits and capital letters.");
  return check_digits(base);
}

} // namespace

bool cnpj_is_valid(nb::handle value, nb::handle check_dv) {
  return Cnpj(nb::borrow(value)).is_valid(check_dv);
}

nb::object cnpj_sanitize(nb::handle value, nb::handle zfill) {
  return Cnpj(nb::borrow(value)).sanitize(zfill);
}

nb::object cnpj_normalize(nb::handle value, nb::handle zfill, nb::handle errors) {
  return Cnpj(nb::borrow(value)).normalize(zfill, errors);
}

nb::object cnpj_format(nb::handle value, nb::handle errors) {
  return Cnpj(nb::borrow(value)).format(errors);
}

} // namespace tamblix::services

TAMBLIX_BINDINGS(cnpj, 50) {
  using namespace nanobind::literals;
  namespace nb = nanobind;
  using tamblix::services::Cnpj;
  nb::class_<Cnpj>(m, "CNPJ",
                   "A Brazilian company-registry number: twelve identifying characters\n"
                   "(digits or capital letters) and two check digits (modulo 11).")
      .def(nb::init<nb::object>(), "value"_a.none())
      .def_prop_ro("value", &Cnpj::value)
      .def("is_valid", &Cnpj::is_valid, "check_dv"_a.none() = true,
           "Whether the value is the plain form: twelve digits or capital letters and two\n"
           "digits, no separators; with check_dv, also whether the check digits are right.")
      .def("sanitize", &Cnpj::sanitize, "zfill"_a.none() = true,
           "The value without separators, letters upper-cased (an integer as its digits),\n"
           "left-padded with zeros to 14 characters with zfill; none for none.")
      .def("normalize", &Cnpj::normalize, "zfill"_a.none() = false, "errors"_a.none() = "raise",
           "The sanitized value when it has the plain form (check digits not verified);\n"
           "otherwise errors \"raise\" raises, \"coerce\" gives none and \"ignore\" the value.")
      .def("format", &Cnpj::format, "errors"_a.none() = "raise",
           "The formatted form \"AA.AAA.AAA/AAAA-99\" of the value normalized with zfill;\n"
           "errors as for normalize.")
      .def_static("generate_random", &Cnpj::generate_random, "valid_dv"_a.none() = true,
                  "A random CNPJ in plain form from the secure random source, with right\n"
                  "check digits when valid_dv is true.")
      .def_static("check_digits", &tamblix::services::check_digits_of, "base"_a,
                  "The two check digits of the first twelve characters of `base`.")
      .def("__str__", &Cnpj::text)
      .def("__repr__", &Cnpj::repr);
}
