// group_by's grouping: the group number of every entry, groups numbered in
// order of first appearance, labels equal when their texts (the host's str()
// of each label, none kept apart) are equal.
#pragma once

#include <vector>

#include <nanobind/nanobind.h>

#include "common/numpy.h"
#include "common/unfilled_vector.h"

namespace tamblix::functions::list {

namespace nb = nanobind;

struct Grouping {
  // Every entry's group number, written by the grouping.
  UnfilledVector<npy_intp> codes;
  npy_intp groups = 0;
};

// Whether `groups` is a plain one-dimensional array of booleans, integers or
// floats of at most 64 bits: distinct values of one such type have distinct
// texts, but for NaN, whose every value reads "nan" (so 0.0 and -0.0, 1 and
// 1.0 are apart).  Such labels are grouped on their values by group_numbers.
bool numeric_labels(nb::handle groups);

Grouping group_numbers(PyArrayObject *labels);

// Labels of a one-dimensional text array.
Grouping group_texts(PyArrayObject *labels);

// Any other labels (texts and none), keyed as a dict keys them.  Runs Python code.
Grouping group_objects(nb::handle labels, npy_intp n);

} // namespace tamblix::functions::list
