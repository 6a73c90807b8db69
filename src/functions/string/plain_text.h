// The texts that the string family may read as they are.
#pragma once

#include <nanobind/nanobind.h>

#include "common/numpy.h"

namespace tamblix::functions::string {

// Exactly str or NumPy's str: texts whose str() is their own content.
inline bool is_plain_text(nanobind::handle value) {
  return PyUnicode_CheckExact(value.ptr()) || Py_TYPE(value.ptr()) == &PyUnicodeArrType_Type;
}

} // namespace tamblix::functions::string
