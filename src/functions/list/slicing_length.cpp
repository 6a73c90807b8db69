// slice, len and count: a section of a value by the host's slice rules, and
// its number of entries along the first axis.
#include "common/python_calls.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "functions/list/list_support.h"

namespace tamblix::functions::list {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

nb::object bound(nb::handle value) {
  return value.is_none() ? nb::none() : framework::host_int(value);
}

// All three bounds are converted, in order, before the value is looked at.
nb::object slice_body(Arguments args) {
  nb::object start = bound(args[1]);
  nb::object end = bound(args[2]);
  nb::object step = bound(args[3]);
  return sliced(args[0], start, end, step);
}

nb::object len_body(Arguments args) {
  const Py_ssize_t length = PyObject_Size(args[0].ptr());
  if (length < 0) throw nb::python_error();
  return checked(PyLong_FromSsize_t(length));
}

nb::object count_body(Arguments args) {
  return call_list_function(ListFunction::len, len_body, {args[0]});
}

const framework::FunctionDescriptor SLICING_FUNCTIONS[] = {
    {"slice",
     {{"arr"}, {"start", Default::none()}, {"end", Default::none()}, {"step", Default::none()}},
     Apply::whole_value,
     slice_body,
     "Returns the section of the array from start to end, taking every step-th element."},
    {"len",
     {{"arr"}},
     Apply::whole_value,
     len_body,
     "Returns the number of elements of the array."},
    {"count",
     {{"arr"}},
     Apply::whole_value,
     count_body,
     "Returns the number of elements of the array, as len does."},
};

TAMBLIX_FORMULA_FAMILY(list, SLICING_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::list
