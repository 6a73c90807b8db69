// apply: a formula function looked up by name at run time and called once for
// every element of an array, the results gathered into one array.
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

// The name is looked up once, before anything is visited; each element goes
// first, then the same extra arguments, through the ordinary call path.
nb::object apply_body(Arguments args) {
  nb::object name = framework::host_str(args[1]);
  nb::object function = evaluator::lookup_function(framework::get_functions(), name);
  nb::tuple extra = nb::borrow<nb::tuple>(args[2]);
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
