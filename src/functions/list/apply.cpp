// apply: a formula function looked up by name at run time and called once for
// every element of an array, the results gathered into one array.
#include <cstdint>

#include "common/float_errors.h"
#include "common/interrupts.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "common/text_arrays.h"
#include "evaluator/values.h"
#include "framework/descriptor.h"
#include "framework/coercion.h"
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

// The descriptor of `function` when it is a native formula function and `arr`
// a non-empty one-dimensional host array, or null.
const framework::FunctionDescriptor *native_over_vector(nb::handle function, nb::handle arr) {
  const framework::NativeFunction *native = framework::as_native_function(function);
  if (!native || !PyArray_CheckExact(arr.ptr())) return nullptr;
  auto *array = reinterpret_cast<PyArrayObject *>(arr.ptr());
  if (PyArray_NDIM(array) != 1 || PyArray_DIM(array, 0) == 0) return nullptr;
  return &native->descriptor();
}

// A text array (fixed-width, or objects that are all str) given to a native
// function that maps each text on its own: one call over the whole array gives
// the array of the calls for each entry.
bool maps_whole_text_array(nb::handle function, nb::handle arr) {
  const framework::FunctionDescriptor *descriptor = native_over_vector(function, arr);
  if (!descriptor || !descriptor->maps_each_text) return false;
  auto *array = reinterpret_cast<PyArrayObject *>(arr.ptr());
  return PyArray_TYPE(array) == NPY_UNICODE ||
         (PyArray_TYPE(array) == NPY_OBJECT && holds_only_texts(array));
}

// An array of booleans, integers or floats given to a native function that maps
// each number through a NumPy function that is still NumPy's own.
bool maps_whole_number_array(nb::handle function, nb::handle arr) {
  const framework::FunctionDescriptor *descriptor = native_over_vector(function, arr);
  if (!descriptor || !descriptor->maps_each_number) return false;
  const int type = PyArray_TYPE(reinterpret_cast<PyArrayObject *>(arr.ptr()));
  const bool numbers = PyTypeNum_ISBOOL(type) || PyTypeNum_ISINTEGER(type) ||
                       (PyTypeNum_ISFLOAT(type) && type != NPY_LONGDOUBLE);
  return numbers && framework::numpy_function_is_original(descriptor->maps_each_number);
}

// Extra arguments a text function reads the same way at every call, without
// running Python code: exact texts and ints.
bool plain_extra(nb::tuple extra) {
  for (nb::handle argument : extra)
    if (!PyUnicode_CheckExact(argument.ptr()) && !PyLong_CheckExact(argument.ptr())) return false;
  return true;
}

// Whether a whole-array call's failure is one the calls for each element meet
// in their own way: NumPy's floating-point errors (raised under errstate) and
// the errors of arguments and values.  Anything else (Ctrl-C, running out of
// memory) is the host's and passes through, and so does whatever a signal
// handler raised, whatever its type (a deadline's `class Deadline(ValueError)`):
// the type cannot tell, where the exception came from can.  A handler runs
// where the call checks for signals: at its own polls, or in Python code it
// runs (NumPy's `ndarray.any` is Python); NumPy's native loops check for none.
// The call's own errors are raised by native code (NumPy's or the function's)
// with no Python frame between the raise and here, so they carry no traceback.
// A handler's exception was raised at one of the call's polls, which count it
// (`handler_errors` is the count when the call began), or came through Python
// code, the handler's own frame or the code it interrupted, and carries one.
bool element_calls_may_answer(const nb::python_error &error, std::uint64_t handler_errors) {
  if (signal_handler_errors() != handler_errors) return false;
  nb::object traceback = error.traceback();
  if (traceback.is_valid() && !traceback.is_none()) return false;
  return error.matches(PyExc_ArithmeticError) || error.matches(PyExc_TypeError) ||
         error.matches(PyExc_ValueError);
}

// One call of `function` over the whole array `call[0]`, when it gives an array
// of `element_type` (or of any type but objects, for NPY_NOTYPE) with one entry
// per element; empty when the call fails as the calls for each element may
// answer otherwise, or gives anything else, for those calls to give what they
// give.
nb::object whole_array_call(nb::handle function, const std::vector<nb::handle> &call,
                            int element_type) {
  nb::object result;
  const std::uint64_t handler_errors = signal_handler_errors();
  try {
    result = framework::call_formula_function(function, call.data(), call.size());
  } catch (nb::python_error &error) {
    if (!element_calls_may_answer(error, handler_errors)) throw;
    return nb::object();
  }
  auto *array = reinterpret_cast<PyArrayObject *>(result.ptr());
  const int type = PyArray_CheckExact(result.ptr()) ? PyArray_TYPE(array) : NPY_NOTYPE;
  const bool typed = element_type == NPY_NOTYPE ? type != NPY_NOTYPE && type != NPY_OBJECT
                                                : type == element_type;
  if (!typed || PyArray_NDIM(array) != 1 ||
      PyArray_DIM(array, 0) != PyArray_DIM(reinterpret_cast<PyArrayObject *>(call[0].ptr()), 0))
    return nb::object();
  return result;
}

// The whole text array with the extra arguments.
nb::object whole_text_call(nb::handle function, nb::handle arr, nb::tuple extra) {
  std::vector<nb::handle> call{arr};
  for (nb::handle argument : extra)
    call.push_back(argument);
  return whole_array_call(function, call, NPY_UNICODE);
}

// The whole numeric array with every floating-point exception raised: when none
// is and no result is none, the array the calls for each entry gather, nothing
// having been reported otherwise.  The call gets the entries side by side:
// NumPy's loops over other strides (a reversed view, even of one entry) may
// round the last bit of cbrt, exp or log otherwise than over each entry alone.
nb::object whole_number_call(nb::handle function, nb::handle arr) {
  auto *array = reinterpret_cast<PyArrayObject *>(arr.ptr());
  nb::object side_by_side = PyArray_STRIDE(array, 0) == PyArray_ITEMSIZE(array)
                                ? nb::borrow(arr)
                                : checked(PyArray_NewCopy(array, NPY_CORDER));
  FloatErrorState raised({{"all", "raise"}});
  return whole_array_call(function, {side_by_side}, NPY_NOTYPE);
}

// The whole-array result of a text function as the calls for each entry
// gather it: each of them gives NumPy's str of one entry, which leaves out
// the trailing NULs of the text it holds, so a text result can be narrower.
nb::object as_gathered(nb::object result) {
  if (!PyArray_CheckExact(result.ptr())) return result;
  auto *array = reinterpret_cast<PyArrayObject *>(result.ptr());
  if (PyArray_TYPE(array) != NPY_UNICODE || PyArray_NDIM(array) != 1) return result;
  return as_wide_as_read(std::move(result));
}

// The name is looked up once, before anything is visited; each element goes
// first, then the same extra arguments, through the ordinary call path.
nb::object apply_body(Arguments args) {
  nb::object name = framework::host_str(args[1]);
  nb::object function = evaluator::lookup_function(framework::get_functions(), name);
  nb::tuple extra = nb::borrow<nb::tuple>(args[2]);
  if (maps_whole_text_array(function, args[0])) {
    if (extra.size() == 0) {
      const nb::handle whole[] = {args[0]};
      return as_gathered(framework::call_formula_function(function, whole, 1));
    }
    if (plain_extra(extra)) {
      nb::object whole = whole_text_call(function, args[0], extra);
      if (whole.is_valid()) return as_gathered(std::move(whole));
    }
  }
  if (extra.size() == 0 && maps_whole_number_array(function, args[0])) {
    nb::object whole = whole_number_call(function, args[0]);
    if (whole.is_valid()) return whole;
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
