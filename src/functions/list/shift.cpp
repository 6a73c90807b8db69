// shift: the entries moved along the first axis by a window, the vacated
// places filled.  The math module binds this same function as func_shift_.
#include "common/held_array.h"
#include "common/limits.h"
#include "common/python_calls.h"
#include "framework/coercion.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "functions/list/list_support.h"

namespace tamblix::functions::list {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// The input's element type when NumPy's safe rule casts the fill value's type
// to it (the type, not the value: none gives object), and then, when the fill
// value is written at all, only as long as it holds it whole (a longer text
// widens a text type); object otherwise.  Runs Python code.
nb::object result_element_type(nb::handle element_type, nb::handle fill_value, bool filled) {
  nb::handle fill_type = (PyObject *)Py_TYPE(fill_value.ptr());
  const bool castable = truth(
      framework::numpy_function("can_cast")(fill_type, element_type, nb::arg("casting") = "safe"));
  if (!castable) return nb::steal((PyObject *)PyArray_DescrFromType(NPY_OBJECT));
  return filled ? element_type_holding(element_type, fill_value) : nb::borrow(element_type);
}

// Whether a shift by `places` leaves any place to fill: not for 0, nor for an
// array without entries along its first axis.
bool leaves_places(nb::handle arr, std::int64_t places) {
  if (places == 0) return false;
  if (!PyArray_Check(arr.ptr()) || PyArray_NDIM(array_of(arr)) == 0) return true;
  return PyArray_DIM(array_of(arr), 0) > 0;
}

void assign(nb::handle target, nb::handle start, nb::handle stop, nb::handle value) {
  nb::object bounds = checked(PySlice_New(start.ptr(), stop.ptr(), nullptr));
  if (PyObject_SetItem(target.ptr(), bounds.ptr(), value.ptr()) < 0) throw nb::python_error();
}

// One allocation of the input's shape and two block assignments: the fill
// value into the vacated places, then the moved entries.
nb::object shift_body(Arguments args) {
  nb::handle arr = args[0];
  // Written into the result's element type through its entries' own code,
  // each entry borrowed by NumPy: from a copy that holds them.
  nb::object fill_value = held_entries(args[2]);
  nb::object window = framework::host_int(args[1]);
  const std::int64_t places = framework::clamped_int64(window);
  nb::object element_type = arr.attr("dtype");
  nb::object result_type =
      result_element_type(element_type, fill_value, leaves_places(arr, places));
  if (PyArray_Check(arr.ptr()) && PyArray_DescrCheck(result_type.ptr()))
    check_array_size(PyArray_SIZE(array_of(arr)),
                     reinterpret_cast<PyArray_Descr *>(result_type.ptr()), {arr, fill_value});
  nb::object result = framework::numpy_function("empty_like")(arr, nb::arg("dtype") = result_type);
  nb::handle none = Py_None;
  if (places == 0) {
    assign(result, none, none, arr);
  } else if (places > 0) {
    assign(result, none, window, fill_value);
    assign(result, window, none, sliced(arr, none, checked(PyNumber_Negative(window.ptr()))));
  } else {
    assign(result, window, none, fill_value);
    assign(result, none, window, sliced(arr, checked(PyNumber_Negative(window.ptr())), none));
  }
  return result;
}

const framework::FunctionDescriptor SHIFT_FUNCTIONS[] = {
    {"shift",
     {{"arr"}, {"window"}, {"fill_value", Default::none()}},
     Apply::whole_value,
     shift_body,
     "Returns the array shifted by window places along its first axis, the vacated places "
     "holding fill_value."},
};

TAMBLIX_FORMULA_FAMILY(list, SHIFT_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::list
