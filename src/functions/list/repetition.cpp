// tile, repeat and resize: new arrays of another length built from the
// entries of an array, sized against the value ceiling before NumPy builds them.
#include "common/limits.h"
#include "framework/coercion.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "functions/list/list_support.h"

namespace tamblix::functions::list {
namespace {

using framework::Apply;
using framework::Arguments;

// The count is converted before the array is looked at; NumPy refuses
// negative counts with its own errors.
template <const char *Name, bool CountIsLength> nb::object repetition_body(Arguments args) {
  nb::object count = framework::host_int(args[1]);
  nb::object arr = as_any_array(args[0]);
  const std::int64_t n = framework::clamped_int64(count);
  if (n > 0)
    check_value_size(CountIsLength ? n : saturating_size_product(PyArray_SIZE(array_of(arr)), n));
  return framework::numpy_function(Name)(arr, count);
}

constexpr char TILE[] = "tile";
constexpr char REPEAT[] = "repeat";
constexpr char RESIZE[] = "resize";

const framework::FunctionDescriptor REPETITION_FUNCTIONS[] = {
    {"tile",
     {{"arr"}, {"repeats"}},
     Apply::whole_value,
     repetition_body<TILE, false>,
     "Returns the array repeated the given number of times."},
    {"repeat",
     {{"arr"}, {"repeats"}},
     Apply::whole_value,
     repetition_body<REPEAT, false>,
     "Returns the array with each element repeated the given number of times."},
    {"resize",
     {{"arr"}, {"size"}},
     Apply::whole_value,
     repetition_body<RESIZE, true>,
     "Returns the array resized to the given size, repeating its elements as needed."},
};

TAMBLIX_FORMULA_FAMILY(list, REPETITION_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::list
