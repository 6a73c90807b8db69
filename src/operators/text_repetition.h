// `*` between text arrays (NumPy's StringDType, or general objects holding
// texts) and repetition counts.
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

// `left * right` where one side is an array of general objects (at least one
// dimension) that holds only exact host texts and the other a host int within
// 64 bits or a boolean: NumPy's own result (a new object array laid out as
// NumPy lays it out, each entry the host's repetition of the text, the same
// text object where the count is 1), made in one pass that repeats each text
// and counts the characters made so far.  Where they pass the value ceiling,
// check_repetition_size measures the whole operation and raises its ValueError.
// An empty object to decline: other operands, an entry that is not an exact
// text (those go through NumPy's multiplication, entry by entry, with the
// host's errors), an array another thread or a signal handler changed while
// it was read, and a result the ceiling lets through after all.
nanobind::object repeated_object_texts(nanobind::handle left, nanobind::handle right);

} // namespace tamblix::operators
