// sort, top, bottom and unique: ordering and distinct values by the sibling
// library's np_sort and np_unique; top and bottom of numbers select their
// leading entries before sorting them.
#include <algorithm>

#include "framework/casts.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "functions/list/list_support.h"
#include "platform/services/np_sort.h"
#include "platform/services/number_sort.h"

namespace tamblix::functions::list {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

constexpr char DESCENDING[] = "desc";
constexpr char ASCENDING[] = "asc";

nb::object sort_body(Arguments args) {
  nb::object order = framework::host_str(args[1]);
  nb::object na_position = framework::host_str(args[2]);
  nb::object array = framework::cast_np_array(args[0]);
  return list_function(ListFunction::np_sort)(array, nb::arg("order") = order,
                                              nb::arg("na_position") = na_position);
}

// How many entries value[:count] has, for `size` entries.
npy_intp leading_length(nb::handle count, npy_intp size) {
  Py_ssize_t stop = PyNumber_AsSsize_t(count.ptr(), nullptr); // saturates
  if (stop == -1 && PyErr_Occurred()) throw nb::python_error();
  if (stop < 0) stop = std::max<Py_ssize_t>(stop + size, 0);
  return std::min<Py_ssize_t>(stop, size);
}

// Whether the module-level func_sort is still this family's own.
bool is_own_sort(nb::handle function) {
  const framework::NativeFunction *native = framework::as_native_function(function);
  return native && native->descriptor().body == sort_body;
}

// The sort runs first, so its failures come before those of the count.  While
// the module holds its own sort and np_sort, numbers are not all sorted: the
// leading entries are selected first.
template <const char *Order> nb::object leading_body(Arguments args) {
  nb::object sort = list_function(ListFunction::sort);
  nb::object in_order, count;
  if (!is_own_sort(sort)) {
    in_order = sort(args[0], nb::arg("order") = Order, nb::arg("na_position") = "last");
  } else {
    // func_sort's own steps.
    nb::object array = framework::cast_np_array(args[0]);
    nb::object np_sort = list_function(ListFunction::np_sort);
    if (services::is_np_sort(np_sort)) {
      nb::object entries = services::sortable_array(array);
      if (services::sorts_by_value(array_of(entries))) {
        // The count's conversion runs Python code, which may retype the
        // entries (the caller's own array): they are looked at after it.
        count = framework::host_int(args[1]);
        if (services::sorts_by_value(array_of(entries)))
          return services::leading_numbers(
              array_of(entries), leading_length(count, PyArray_SIZE(array_of(entries))),
              Order == DESCENDING);
      }
    }
    in_order = np_sort(array, nb::arg("order") = Order, nb::arg("na_position") = "last");
  }
  return sliced(in_order, Py_None, count.is_valid() ? count : framework::host_int(args[1]));
}

nb::object unique_body(Arguments args) {
  return list_module_attribute("np_unique")(args[0]);
}

const framework::FunctionDescriptor ORDERING_FUNCTIONS[] = {
    {"unique",
     {{"arr"}},
     Apply::whole_value,
     unique_body,
     "Returns the distinct elements of the array in order of first appearance."},
    {"sort",
     {{"arr"}, {"order", Default::text("asc")}, {"na_position", Default::text("last")}},
     Apply::whole_value,
     sort_body,
     "Returns the array sorted in ascending or descending order, missing values first or last."},
    {"top",
     {{"arr"}, {"count"}},
     Apply::whole_value,
     leading_body<DESCENDING>,
     "Returns the count largest elements of the array, largest first."},
    {"bottom",
     {{"arr"}, {"count"}},
     Apply::whole_value,
     leading_body<ASCENDING>,
     "Returns the count smallest elements of the array, smallest first."},
};

TAMBLIX_FORMULA_FAMILY(list, ORDERING_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::list
