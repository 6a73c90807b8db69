#include "framework/date_types.h"
#include "common/module_names.h"
#include "framework/modules.h"

#include <nanobind/nanobind.h>

#include "common/numpy.h"

namespace nb = nanobind;

namespace tamblix::framework {

bool maybe_date(PyObject *value) {
  return !(value == Py_None || PyUnicode_CheckExact(value) || PyLong_CheckExact(value) ||
           PyFloat_CheckExact(value) || PyBool_Check(value) || PyArray_Check(value) ||
           PyArray_IsAnyScalar(value));
}

bool is_date_or_datetime(PyObject *value) {
  nb::module_ dates = loaded_module(modules::DATES);
  nb::object types = nb::make_tuple(dates.attr("Date"), dates.attr("DateTime"));
  int r = PyObject_IsInstance(value, types.ptr());
  if (r < 0) throw nb::python_error();
  return r;
}

} // namespace tamblix::framework
