// sort, top, bottom and unique: ordering and distinct values by the sibling
// library's np_sort and np_unique.
#include "framework/casts.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "functions/list/list_support.h"

namespace tamblix::functions::list {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

nb::object sort_body(Arguments args) {
  nb::object order = framework::host_str(args[1]);
  nb::object na_position = framework::host_str(args[2]);
  nb::object array = framework::cast_np_array(args[0]);
  return list_module_attribute("np_sort")(array, nb::arg("order") = order,
                                          nb::arg("na_position") = na_position);
}

// The sort runs first, so its failures come before those of the count.
template <const char *Order> nb::object leading_body(Arguments args) {
  nb::object in_order = list_module_attribute("func_sort")(args[0], nb::arg("order") = Order,
                                                           nb::arg("na_position") = "last");
  return sliced(in_order, Py_None, framework::host_int(args[1]));
}

nb::object unique_body(Arguments args) {
  return list_module_attribute("np_unique")(args[0]);
}

constexpr char DESCENDING[] = "desc";
constexpr char ASCENDING[] = "asc";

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
