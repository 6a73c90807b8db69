// Element-wise application along the first axis, as the `vectorize` decorator
// defines it, shared by the Python decorator and element-wise native functions.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/limits.h"

namespace tamblix::framework {

namespace nb = nanobind;

// Results of element-wise calls gathered into one array, sized against the
// value ceiling as they come (the array they make, as BuiltSize counts it).
// Once that is over the ceiling, and larger than `source` (the value the
// elements come from, if any: a gathered array no larger is never refused),
// later results are measured but not kept, and the gathering refuses the
// array, naming its whole size, before anything more is allocated.
class GatheredResults {
public:
  explicit GatheredResults(nb::handle source = nb::handle()) : source_(source) {}

  void reserve(std::size_t count) { results_.reserve(count); }
  void push(nb::object result);
  // push() of a result known to be a date (BuiltSize::add_date).
  void push_date(nb::object result);

  // The results, for a caller that makes the array itself (and checks its size).
  std::vector<nb::object> take();
  // np.array(results), after the ceiling is checked against it.
  nb::object array();

private:
  // Keeps a result already measured.
  void keep(nb::object result);
  // The size of the source, read once when first needed.
  ValueSize given();

  nb::handle source_;
  ValueSize given_ = -1;
  std::vector<nb::object> results_;
  BuiltSize size_;
  bool over_ = false;
};

// Dispatch on the first argument after the count check: any value but a list or
// an array goes to `call_once(value)`; a list (not an array) is refused with
// ValueError; an array is taken apart along its first axis, `call_element` is
// applied to each element in order, and the results become a new array
// (NumPy's array constructor rules; an empty first axis gives an empty float
// array without any call).  `shortcut`, when given, may finish a non-empty
// array at once (it returns an empty object to decline).  The calls run Python
// code, which may resize the array: the elements are walked as the host's
// iteration walks them (common/object_arrays.h for arrays of objects).
nb::object apply_elementwise(nb::handle value,
                             const std::function<nb::object(nb::handle)> &call_once,
                             const std::function<nb::object(nb::handle)> &call_element,
                             const std::function<nb::object(nb::handle)> &shortcut = nullptr);

// np.array(results): the array NumPy's constructor builds from this list of
// results (native for uniform floats, integers or booleans), which it takes,
// gathered as GatheredResults gathers them.
nb::object array_from_results(std::vector<nb::object> &results, nb::handle source = nb::handle());

// Same for a Python list (the list is left as it is).
nb::object array_from_list(nb::handle list);

// np.array(values), their size already checked against the ceiling, which it
// takes: built here, in pieces that poll, when they are all exact floats (or
// float64 scalars), all exact ints within int64, all booleans or all exact
// texts; by NumPy's constructor for any other mix.
nb::object array_of_values(std::vector<nb::object> &values);

// A new empty one-dimensional float64 array, as np.array([]).
nb::object empty_float_array();

} // namespace tamblix::framework
