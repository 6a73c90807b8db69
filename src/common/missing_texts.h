// The missing entries of a variable-width text array (NumPy's StringDType),
// where they read as none: those of a dtype whose missing value is none.
#pragma once

#include "common/numpy.h"

namespace tamblix {

// Whether `array` is a variable-width text array whose missing entries read
// as none.
bool has_texts_missing_as_none(PyArrayObject *array);

// For such an array of one dimension: present[i] is whether entry i is there
// (not missing).  Reads the entries in place, without making their strs.
void mark_present_texts(PyArrayObject *array, npy_bool *present);

} // namespace tamblix
