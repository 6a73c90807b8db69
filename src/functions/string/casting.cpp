// cast_string and drop_nas: values as text, and the text entries of an array.
#include <vector>

#include "common/python_calls.h"
#include "framework/elementwise.h"
#include "framework/families.h"
#include "functions/string/fixed_width_text.h"
#include "functions/string/string_support.h"

namespace tamblix::functions::string {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

nb::object cast_string_body(Arguments args) {
  return cast_text(args[0], args[1]);
}

bool is_text(nb::handle value) {
  const int answer = PyObject_IsInstance(value.ptr(), reinterpret_cast<PyObject *>(&PyUnicode_Type));
  if (answer < 0) throw nb::python_error();
  return answer;
}

bool all_plain_texts(const std::vector<nb::object> &items) {
  for (const nb::object &item : items)
    if (!is_plain_text(item)) return false;
  return true;
}

// The host's iteration and isinstance(entry, str), then np.array of the kept
// entries; the entries of a text array are all kept, as they are.
nb::object drop_nas_body(Arguments args) {
  TextColumn column(args[0]);
  if (column.valid() && column.size() > 0) return cast_text(args[0], Py_None);
  nb::object iterator = checked(PyObject_GetIter(args[0].ptr()));
  std::vector<nb::object> kept;
  while (PyObject *item = PyIter_Next(iterator.ptr())) {
    nb::object entry = nb::steal(item);
    if (is_text(entry)) kept.push_back(std::move(entry));
  }
  if (PyErr_Occurred()) throw nb::python_error();
  if (kept.empty()) return framework::empty_float_array();
  if (all_plain_texts(kept)) return text_array_of(kept, args[0]);
  return framework::array_from_results(kept);
}

const framework::FunctionDescriptor CASTING_FUNCTIONS[] = {
    {"cast_string",
     {{"value"}, {"default", Default::none()}},
     Apply::whole_value,
     cast_string_body,
     "Casts the given value to a string."},
    {"drop_nas",
     {{"arr"}},
     Apply::whole_value,
     drop_nas_body,
     "Drops the entries of the input array that are not strings."},
};

TAMBLIX_FORMULA_FAMILY(string, CASTING_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::string
