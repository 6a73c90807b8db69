// display and conditional_display (deprecated): a value passed through, and a
// value or the entries of an array replaced where an operator test holds.
#include "common/held_array.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "framework/coercion.h"
#include "framework/elementwise.h"
#include "framework/families.h"
#include "functions/list/list_support.h"
#include "functions/miscellaneous/misc_support.h"
#include "functions/miscellaneous/operator_table.h"

namespace tamblix::functions::miscellaneous {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

nb::object display_body(Arguments args) {
  log_deprecated("Expression Engine 'display' is deprecated, just remove the function.");
  return nb::borrow(args[0]);
}

// Integer, boolean and text arrays would cut a replacement they cannot hold
// (2.5 stored as 2, 2 as True, a longer text shortened): such a replacement
// is refused before anything is written.  None, and a replacement NumPy
// refuses to convert (300 into int8), keep NumPy's own refusal.  `w` is one
// of our own (held_entries): NumPy converts it through its entries' code.
void check_replacement(nb::handle x, nb::handle mask, nb::handle w) {
  // Held: `any` and the checks run Python code, which may retype x.
  nb::object held = nb::borrow(
      reinterpret_cast<PyObject *>(PyArray_DESCR(reinterpret_cast<PyArrayObject *>(x.ptr()))));
  auto *element_type = reinterpret_cast<PyArray_Descr *>(held.ptr());
  const char kind = element_type->kind;
  const bool cuts = kind == 'b' || kind == 'i' || kind == 'u' || kind == 'U' || kind == 'S';
  if (!cuts || w.is_none()) return;
  if (!truth(framework::numpy_function("any")(mask))) return; // nothing is written
  Py_INCREF(element_type); // stolen by PyArray_FromAny
  checked(PyArray_FromAny(w.ptr(), element_type, 0, 0, NPY_ARRAY_FORCECAST, nullptr));
  list::check_held_whole(x, w);
}

// An array is changed in place and returned; any other value is tested as an
// array of no dimension and gives the replacement (ENGINES_EMPTY_CELL for
// none) when the test holds, itself otherwise.
nb::object conditional_display_body(Arguments args) {
  log_deprecated("Expression Engine 'conditional_display' is deprecated, use 'conditional' or "
                 "'map'");
  nb::handle x = args[0], w = args[3];
  nb::object test = operator_test(args[1]);
  if (PyArray_Check(x.ptr())) {
    // The test and the checks run Python code, which may reshape or retype
    // the host's arrays: the entries are replaced only while x and w still
    // lie as they were held (HeldArray), so that the mask fits.
    const HeldArray held(x);
    const HeldArray replacement = w.is(x) ? held : HeldArray(w);
    nb::object mask = apply_test(test, x, args[2]);
    // Converted into x's element type through the entries' own code, which
    // NumPy runs with each entry borrowed: from a copy that holds them.
    nb::object written = held_entries(w);
    check_replacement(x, mask, written);
    check_unchanged(held, "x");
    check_unchanged(replacement, "w");
    if (PyObject_SetItem(x.ptr(), mask.ptr(), written.ptr()) < 0) raise_subscript_error(held, "x");
    return nb::borrow(x);
  }
  nb::object as_array = framework::array_from_list(x);
  if (!truth(apply_test(test, as_array, args[2]))) return nb::borrow(x);
  return w.is_none() ? misc_global("ENGINES_EMPTY_CELL") : nb::borrow(w);
}

const framework::FunctionDescriptor DISPLAY_FUNCTIONS[] = {
    {"display", {{"value"}}, Apply::whole_value, display_body},
    {"conditional_display",
     {{"x"}, {"y"}, {"z"}, {"w", Default::none()}},
     Apply::whole_value,
     conditional_display_body},
};

TAMBLIX_FORMULA_FAMILY(miscellaneous, DISPLAY_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::miscellaneous
