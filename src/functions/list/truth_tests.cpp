// all and any: one NumPy boolean for every entry of every axis of a value.
#include "common/held_array.h"
#include "framework/casts.h"
#include "framework/coercion.h"
#include "framework/families.h"

namespace tamblix::functions::list {
namespace {

using framework::Apply;
namespace nb = nanobind;
using framework::Arguments;

// NumPy reads the truth of an object array's entries through their own code,
// each entry borrowed: the host's is read from a copy that holds them.
template <const char *Reduction> nb::object reduction_body(Arguments args) {
  return framework::numpy_function(Reduction)(held_entries(framework::cast_np_array(args[0])));
}

constexpr char ALL[] = "all";
constexpr char ANY[] = "any";

const framework::FunctionDescriptor TRUTH_FUNCTIONS[] = {
    {"all",
     {{"arr"}},
     Apply::whole_value,
     reduction_body<ALL>,
     "Returns True when no element of the array is false."},
    {"any",
     {{"arr"}},
     Apply::whole_value,
     reduction_body<ANY>,
     "Returns True when at least one element of the array is true."},
};

TAMBLIX_FORMULA_FAMILY(list, TRUTH_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::list
