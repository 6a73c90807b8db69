// str_normalize: a Unicode normalisation form without the non-spacing marks.
#include <vector>

#include "common/limits.h"
#include "common/python_calls.h"
#include "framework/casts.h"
#include "framework/families.h"
#include "framework/modules.h"
#include "functions/string/text_kernels.h"

namespace tamblix::functions::string {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

constexpr Py_UCS4 A_WITH_RING_ABOVE = 0x00C5;

// Runs Python code (the host's unicodedata).
bool non_spacing_mark(nb::handle category_of, Py_UCS4 ch) {
  if (ch < 0x80) return false;
  nb::object one = checked(PyUnicode_FromOrdinal(static_cast<int>(ch)));
  nb::object category = checked(PyObject_CallOneArg(category_of.ptr(), one.ptr()));
  return PyUnicode_CompareWithASCIIString(category.ptr(), "Mn") == 0;
}

// One value: its text under `form` (none for a text that names no form), the
// capital A with ring above as a plain A, and no character of category Mn.
nb::object str_normalize_body(Arguments args) {
  nb::object text = framework::cast_string(args[0], Py_None);
  if (text.is_none()) return text;
  nb::module_ unicodedata = framework::loaded_module("unicodedata");
  PyObject *normalized =
      PyObject_CallFunctionObjArgs(unicodedata.attr("normalize").ptr(), args[1].ptr(), text.ptr(),
                                   nullptr);
  if (!normalized) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw nb::python_error();
    PyErr_Clear();
    return nb::none();
  }
  nb::object normal_text = nb::steal(normalized);
  // A form lengthens a text up to 18 times, as the host's tables say: the
  // length is known only once it is made.
  check_value_size(PyUnicode_GET_LENGTH(normal_text.ptr()), PyUnicode_GET_LENGTH(text.ptr()));
  if (PyUnicode_IS_ASCII(normal_text.ptr())) return normal_text; // no mark, no ring
  const std::vector<Py_UCS4> characters = code_points(normal_text);
  nb::object category_of = unicodedata.attr("category");
  std::vector<Py_UCS4> kept;
  kept.reserve(characters.size());
  for (Py_UCS4 ch : characters) {
    if (ch == A_WITH_RING_ABOVE) ch = 'A';
    if (!non_spacing_mark(category_of, ch)) kept.push_back(ch);
  }
  return checked(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, kept.data(),
                                           static_cast<Py_ssize_t>(kept.size())));
}

const framework::FunctionDescriptor NORMALIZATION_FUNCTIONS[] = {
    {"str_normalize",
     {{"source_string"}, {"form", Default::text("NFKD")}},
     Apply::elementwise,
     str_normalize_body,
     "Normalizes the string to a Unicode normal form and removes its non-spacing marks."},
};

TAMBLIX_FORMULA_FAMILY(string, NORMALIZATION_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::string
