/*
 * Holds the NumPy functions the operators call: load_numpy_refs imports numpy and stores what
 * kept_for_process returns for each function in one shared NumpyRefs, which numpy_refs hands out;
 * its pointers stay null until loading runs.
 */
#include "operators/numpy_refs.h"

#include "common/python_calls.h"

namespace tamblix::operators {

namespace nb = nanobind;

namespace {
NumpyRefs refs;
} // namespace

const NumpyRefs &numpy_refs() {
  return refs;
}

void load_numpy_refs() {
  nb::module_ numpy = nb::module_::import_("numpy");
  nb::object owned[] = {
      numpy.attr("true_divide"), numpy.attr("floor_divide"), numpy.attr("remainder"),
      numpy.attr("isfinite"),    numpy.attr("logical_or"),   numpy.attr("logical_and"),
      numpy.attr("logical_not"), numpy.attr("maximum"),
  };
  // Paired by position with owned, so entry i of owned fills slot i; a new function must go at the
  // same place in both lists.
  PyObject **slots[] = {
      &refs.true_divide, &refs.floor_divide, &refs.remainder,   &refs.isfinite,
      &refs.logical_or,  &refs.logical_and,  &refs.logical_not, &refs.maximum,
  };
  for (std::size_t i = 0; i < std::size(owned); ++i)
    *slots[i] = kept_for_process(owned[i]);
}

} // namespace tamblix::operators
