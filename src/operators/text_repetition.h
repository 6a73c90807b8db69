// `*` between a variable-width text array (NumPy's StringDType) and
// repetition counts.
#pragma once

#include <Python.h>

#include <nanobind/nanobind.h>

namespace tamblix::operators {

// Whether `value` is an array of variable-width texts.
bool holds_variable_text(PyObject *value);

// The counts that repeat the texts of a variable-width text array: a count
// below 0 repeats a text no time (the empty text), as the host repeats its
// texts.  NumPy's own loop (before 2.5) never ends for an empty text and a
// negative count, and refuses other texts with OverflowError: such counts are
// given to it as 0, in the counts' own type, so that NumPy still decides the
// result's type and what becomes of missing values.  Other counts, and values
// that are no signed integers (whose refusal is NumPy's), come back as they are.
nanobind::object counts_from_zero(nanobind::handle counts);

} // namespace tamblix::operators
