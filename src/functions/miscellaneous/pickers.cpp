// port_attribute, single_value and single_number: a column reduced to its one
// distinct value (as the sibling's np_unique counts them).
#include <string>

#include <nanobind/stl/string.h>

#include "common/numpy.h"
#include "common/python_calls.h"
#include "common/utf8.h"
#include "framework/errors.h"
#include "framework/families.h"
#include "functions/miscellaneous/misc_support.h"

namespace tamblix::functions::miscellaneous {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;
using namespace nb::literals;

struct Distinct {
  nb::object values; // np_unique's result
  long long count;   // its size
};

// Runs Python code (np_unique as the module binds it).  The sibling's own
// reads the entries from a copy or view of its own, so that the polls and
// calls it makes cannot reshape or retype what it reads; a replacement is
// host code, reading the array as the host does.
Distinct distinct_values(nb::handle arr) {
  nb::object values = misc_global("np_unique")(arr);
  return {values, host_index(values.attr("size"))};
}

// The one value as the distinct values hold it; the default for none; several
// are refused, listed as the array prints.
nb::object port_attribute_body(Arguments args) {
  Distinct distinct = distinct_values(args[0]);
  if (distinct.count == 0) return nb::borrow(args[1]);
  if (distinct.count > 1) {
    nb::object listed = checked(PyObject_Format(distinct.values.ptr(), nullptr));
    framework::raise_error(PyExc_ValueError, "Multiple values in a port attribute: " +
                                                 utf8_of(listed) + ".");
  }
  return checked(PySequence_GetItem(distinct.values.ptr(), 0));
}

// The first entry of the argument itself when it holds one distinct value; a
// scalar (a text included, whose first entry would be its first character) is
// one value, given whole.  The entry is read by the host's subscript, from
// the array as it is then.
nb::object single_value_body(Arguments args) {
  nb::object arr = nb::borrow(args[0]);
  if (!PyArray_Check(arr.ptr()) && !PyList_Check(arr.ptr()) && !PyTuple_Check(arr.ptr()))
    return arr;
  if (distinct_values(arr).count != 1) return nb::borrow(args[1]);
  nb::object zero = nb::int_(0);
  return checked(PyObject_GetItem(arr.ptr(), zero.ptr()));
}

// The numeric cast first (math.func_cast_float), so that invalid entries are
// one none value and "10.5" agrees with 10.5.
nb::object single_number_body(Arguments args) {
  nb::object cast = misc_global("math").attr("func_cast_float")(args[0]);
  return misc_global("func_single_value")(cast, "default"_a = 0.0);
}

const framework::FunctionDescriptor PICKER_FUNCTIONS[] = {
    {"port_attribute",
     {{"arr"}, {"default", Default::real(0.0)}},
     Apply::whole_value,
     port_attribute_body},
    {"single_value",
     {{"arr"}, {"default", Default::none()}},
     Apply::whole_value,
     single_value_body},
    {"single_number", {{"arr"}}, Apply::whole_value, single_number_body},
};

TAMBLIX_FORMULA_FAMILY(miscellaneous, PICKER_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::miscellaneous
