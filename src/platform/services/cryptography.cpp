// Random identifiers: texts of a given length drawn from a given alphabet with
// the operating system's secure random source.
#include <Python.h>

#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/bindings.h"
#include "common/limits.h"
#include "platform/services/secure_random.h"

namespace tamblix::services {
namespace {

namespace nb = nanobind;
using namespace nb::literals;

constexpr const char *ALPHANUMERIC =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

Py_ssize_t default_length() {
  nb::object settings = nb::module_::import_("tamblix.config").attr("settings");
  Py_ssize_t length =
      PyNumber_AsSsize_t(settings.attr("SIMPLE_UNIQUE_ID_LENGTH").ptr(), PyExc_OverflowError);
  if (length == -1 && PyErr_Occurred()) throw nb::python_error();
  return length;
}

nb::str generate_random_id(nb::handle length_arg, nb::handle characters) {
  Py_ssize_t length;
  if (length_arg.is_none()) {
    length = default_length();
  } else {
    length = PyNumber_AsSsize_t(length_arg.ptr(), PyExc_OverflowError);
    if (length == -1 && PyErr_Occurred()) throw nb::python_error();
  }
  if (!PyUnicode_Check(characters.ptr())) {
    PyErr_Format(PyExc_TypeError, "characters must be a text, not '%.200s'",
                 Py_TYPE(characters.ptr())->tp_name);
    throw nb::python_error();
  }
  if (length < 0) throw nb::value_error("length must not be negative");
  check_value_size(length);
  Py_ssize_t alphabet_size = PyUnicode_GET_LENGTH(characters.ptr());
  if (length > 0 && alphabet_size == 0) throw nb::value_error("characters must not be empty");

  std::vector<Py_UCS4> drawn;
  drawn.reserve(static_cast<std::size_t>(length));
  if (length > 0) {
    for (std::uint64_t index : secure_random_indices(static_cast<std::size_t>(length),
                                                     static_cast<std::uint64_t>(alphabet_size)))
      drawn.push_back(PyUnicode_READ_CHAR(characters.ptr(), static_cast<Py_ssize_t>(index)));
  }
  PyObject *text = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, drawn.data(), length);
  if (!text) throw nb::python_error();
  return nb::steal<nb::str>(text);
}

} // namespace
} // namespace tamblix::services

TAMBLIX_BINDINGS(cryptography, 50) {
  using namespace nanobind::literals;
  m.attr("ALPHANUMERIC") = tamblix::services::ALPHANUMERIC;
  m.def("generate_random_id", &tamblix::services::generate_random_id,
        "length"_a.none() = nanobind::none(),
        "characters"_a.none() = tamblix::services::ALPHANUMERIC,
        "A text of `length` characters, each drawn uniformly and independently from\n"
        "`characters` with the operating system's secure random source. `length`\n"
        "defaults to the setting SIMPLE_UNIQUE_ID_LENGTH; `characters` to ALPHANUMERIC.");
}
