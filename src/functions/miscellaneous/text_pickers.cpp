// single_text and multiple_text: a column shown as its one common text, or as
// its distinct entries joined by a delimiter.
#include <string>

#include "common/printed_copy.h"
#include "common/limits.h"
#include "common/python_calls.h"
#include "framework/elementwise.h"
#include "framework/families.h"
#include "functions/miscellaneous/distinct_texts.h"
#include "functions/miscellaneous/misc_support.h"

namespace tamblix::functions::miscellaneous {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;
using namespace nb::literals;

// string.func_cast_string(value) as the module binds it.  Runs Python code.
nb::object cast_to_text(nb::handle value) {
  const nb::handle argument[] = {value};
  return framework::call_formula_function(misc_global("string").attr("func_cast_string"), argument,
                                          1);
}

// The cast comes first, so entries that print alike agree and none stays a
// value of its own.  The cast, a formula function, holds the array still
// while it reads it, as it does for any formula.
nb::object single_text_body(Arguments args) {
  nb::object texts = cast_to_text(args[0]);
  return misc_global("func_single_value")(texts, "default"_a = "-");
}

// The distinct entries in order of first appearance, by dictionary-key
// equality (1, 1.0 and True are one entry, 1 and "1" two, every NaN its own),
// none dropped afterwards.
nb::object distinct_entries(nb::handle arr) {
  nb::object seen = checked(PyDict_New());
  nb::object iterator = checked(PyObject_GetIter(arr.ptr()));
  while (PyObject *item = PyIter_Next(iterator.ptr())) {
    nb::object entry = nb::steal(item);
    if (!PyDict_SetDefault(seen.ptr(), entry.ptr(), Py_None)) throw nb::python_error();
  }
  if (PyErr_Occurred()) throw nb::python_error();
  nb::object kept = checked(PyList_New(0));
  for (nb::handle key : nb::borrow<nb::dict>(seen).keys())
    if (!key.is_none() && PyList_Append(kept.ptr(), key.ptr()) < 0) throw nb::python_error();
  return kept;
}

// The entry texts joined by the delimiter's text and a blank; "-" when none
// is left.  The joined text is refused before it is built when it would pass
// the size ceiling and be larger than the argument and the delimiter.
nb::object multiple_text_body(Arguments args) {
  if (nb::object joined = joined_distinct_texts(args[0], args[1]); joined.is_valid()) return joined;
  nb::object entries = framework::array_from_list(distinct_entries(args[0]));
  nb::object texts = checked(PySequence_List(cast_to_text(entries).ptr()));
  const Py_ssize_t count = PyList_GET_SIZE(texts.ptr());
  if (count == 0) return nb::str("-");
  // An array is written out by NumPy through its entries' own str and repr.
  nb::object delimiter = checked(PyObject_Format(held_to_print(args[1]).ptr(), nullptr));
  nb::object separator = checked(PyUnicode_Concat(delimiter.ptr(), nb::str(" ").ptr()));
  ValueSize length = size_product(count - 1, PyUnicode_GET_LENGTH(separator.ptr()));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject *text = PyList_GET_ITEM(texts.ptr(), i);
    if (PyUnicode_Check(text)) length += PyUnicode_GET_LENGTH(text);
  }
  check_size_made_from(length, {args[0], args[1]});
  return checked(PyUnicode_Join(separator.ptr(), texts.ptr()));
}

const framework::FunctionDescriptor TEXT_PICKER_FUNCTIONS[] = {
    {"single_text", {{"arr"}}, Apply::whole_value, single_text_body},
    {"multiple_text",
     {{"arr"}, {"delimiter", Default::text(",")}},
     Apply::whole_value,
     multiple_text_body},
};

TAMBLIX_FORMULA_FAMILY(miscellaneous, TEXT_PICKER_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::miscellaneous
