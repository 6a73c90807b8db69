// Random identifiers: texts of a given length drawn from a given alphabet with
// the operating system's secure random source.
#include <Python.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/bindings.h"
#include "common/limits.h"
#include "common/module_names.h"
#include "platform/services/secure_random.h"

namespace tamblix::services {
namespace {

namespace nb = nanobind;
using namespace nb::literals;

// The default alphabet of 62 ASCII letters and digits, also exposed to Python as ALPHANUMERIC.
constexpr const char *ALPHANUMERIC =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Looks the setting up again at each call, so a changed SIMPLE_UNIQUE_ID_LENGTH applies to the
// next id. A non-integer setting raises TypeError, and one beyond Py_ssize_t raises OverflowError.
Py_ssize_t default_length() {
  nb::object settings = nb::module_::import_(modules::CONFIG).attr("settings");
  Py_ssize_t length =
      PyNumber_AsSsize_t(settings.attr("SIMPLE_UNIQUE_ID_LENGTH").ptr(), PyExc_OverflowError);
  // PyNumber_AsSsize_t returns -1 both on failure and for a real -1, so the error indicator tells
  // them apart. A real -1 is then refused below as negative.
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
  // A length of zero gives the empty text, even with an empty alphabet, since only a draw needs a
  // character to draw from.
  if (length < 0) throw nb::value_error("length must not be negative");
  // Checked before the buffer of length times width bytes is allocated.
  check_value_size(length);
  Py_ssize_t alphabet_size = PyUnicode_GET_LENGTH(characters.ptr());
  if (length > 0 && alphabet_size == 0) throw nb::value_error("characters must not be empty");

  // Drawn into a buffer of the alphabet's own character width, a chunk of
  // random indices at a time, then made a text of the narrowest width.
  const auto width = static_cast<std::size_t>(PyUnicode_KIND(characters.ptr()));
  const auto *alphabet = static_cast<const char *>(PyUnicode_DATA(characters.ptr()));
  // Units are copied at the alphabet's own width. For the alphabet "AB" (width 1), index 1 copies
  // byte 1, which is 'B'; at width 4 it would copy bytes 4 to 7.
  std::vector<char> drawn(static_cast<std::size_t>(length) * width);
  // Indices are drawn at most 65536 at a time, so the index vector stays bounded however long the
  // id is.
  constexpr Py_ssize_t CHUNK = 1 << 16;
  for (Py_ssize_t start = 0; start < length; start += CHUNK) {
    std::size_t count = static_cast<std::size_t>(std::min(CHUNK, length - start));
    std::vector<std::uint64_t> indices =
        secure_random_indices(count, static_cast<std::uint64_t>(alphabet_size));
    for (std::size_t i = 0; i < count; ++i)
      std::memcpy(drawn.data() + (static_cast<std::size_t>(start) + i) * width,
                  alphabet + indices[i] * width, width);
  }
  PyObject *text = PyUnicode_FromKindAndData(static_cast<int>(width), drawn.data(), length);
  if (!text) throw nb::python_error();
  // steal adopts the new reference without adding one, so the text is released exactly once.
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
