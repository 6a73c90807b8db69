// apply: a formula function looked up by name at run time and called once for
// every element of an array, the results gathered into one array.
#include "common/numpy.h"
#include "common/python_calls.h"
#include "evaluator/values.h"
#include "framework/descriptor.h"
#include "framework/elementwise.h"
#include "framework/families.h"
#include "framework/function_table.h"
#include "framework/host_conversions.h"

namespace tamblix::functions::list {
namespace {

using framework::Apply;
using framework::Arguments;

// Whether every item of a one-dimensional object array is an exact str: over
// such an array too the whole call gives the array of the calls for each entry
// (an entry of any other kind, None included, keeps the per-entry calls, whose
// results NumPy gathers differently).
bool holds_only_texts(PyArrayObject *array) {
  const char *data = PyArray_BYTES(array);
  const npy_intp count = PyArray_DIM(array, 0), stride = PyArray_STRIDE(array, 0);
  for (npy_intp i = 0; i < count; ++i) {
    PyObject *item = *reinterpret_cast<PyObject *const *>(data + i * stride);
    if (!item || !PyUnicode_CheckExact(item)) return false;
  }
  return true;
}

// A non-empty one-dimensional host array of texts (fixed-width, or objects that
// are all str) given to a native function that maps each text on its own: one
// call over the whole array gives the array of the calls for each entry.
bool maps_whole_text_array(nb::handle function, nb::handle arr) {
  const framework::NativeFunction *native = framework::as_native_function(function);
  if (!native || !native->descriptor().maps_each_text || !PyArray_CheckExact(arr.ptr()))
    return false;
  auto *array = reinterpret_cast<PyArrayObject *>(arr.ptr());
  if (PyArray_NDIM(array) != 1 || PyArray_DIM(array, 0) == 0) return false;
  return PyArray_TYPE(array) == NPY_UNICODE ||
         (PyArray_TYPE(array) == NPY_OBJECT && holds_only_texts(array));
}

// The name is looked up once, before anything is visited; each element goes
// first, then the same extra arguments, through the ordinary call path.
nb::object apply_body(Arguments args) {
  nb::object name = framework::host_str(args[1]);
  nb::object function = evaluator::lookup_function(framework::get_functions(), name);
  nb::tuple extra = nb::borrow<nb::tuple>(args[2]);
  if (extra.size() == 0 && maps_whole_text_array(function, args[0])) {
    const nb::handle whole[] = {args[0]};
    return framework::call_formula_function(function, whole, 1);
  }
  const std::size_t count = extra.size() + 1;
  std::vector<nb::handle> call(count);
  for (std::size_t i = 1; i < count; ++i)
    call[i] = extra[i - 1];
  nb::object elements = checked(PyObject_GetIter(args[0].ptr()));
  framework::GatheredResults results(args[0]);
  while (PyObject *item = PyIter_Next(elements.ptr())) {
    nb::object element = nb::steal(item);
    call[0] = element;
    results.push(framework::call_formula_function(function, call.data(), count));
  }
  if (PyErr_Occurred()) throw nb::python_error();
  return results.array();
}

const framework::FunctionDescriptor APPLY_FUNCTIONS[] = {
    {"apply",
     {{"arr"}, {"func_name"}, framework::var_positional("args")},
     Apply::whole_value,
     apply_body,
     "Applies the formula function of the given name to every element of the array."},
};

TAMBLIX_FORMULA_FAMILY(list, APPLY_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::list
