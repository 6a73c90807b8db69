// sort, top, bottom and unique: ordering and distinct values by the sibling
// library's np_sort and np_unique.
#include "framework/casts.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "framework/modules.h"
#include "functions/list/list_support.h"

namespace tamblix::functions::list {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

nb::object algorithm(const char *name) {
  return framework::loaded_module("tamblix.sdk.engines.helpers.algorithms").attr(name);
}

nb::object sorted(nb::handle arr, nb::handle order, nb::handle na_position) {
  nb::object order_text = framework::host_str(order);
  nb::object position_text = framework::host_str(na_position);
  nb::object array = framework::cast_np_array(arr);
  return algorithm("np_sort")(array, nb::arg("order") = order_text,
                              nb::arg("na_position") = position_text);
}

nb::object sort_body(Arguments args) {
  return sorted(args[0], args[1], args[2]);
}

// The sort runs first, so its failures come before those of the count.
template <const char *Order> nb::object leading_body(Arguments args) {
  nb::object in_order = sorted(args[0], nb::str(Order), nb::str("last"));
  return sliced(in_order, Py_None, framework::host_int(args[1]));
}

nb::object unique_body(Arguments args) {
  return algorithm("np_unique")(args[0]);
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
