/*
 * Tests whether a Python value is one of the date library's Date or DateTime instances. The cheap
 * maybe_date check rules out common non-date kinds without any look-up. date_classes first reads
 * both classes from the values kept for the current call. If either is missing, it imports the
 * dates module, reads the two attributes, and keeps them for later reads. is_date_or_datetime then
 * runs one isinstance test against both classes as a tuple.
 */
#include "framework/date_types.h"
#include "common/module_names.h"
#include "common/python_calls.h"
#include "framework/call_scope.h"
#include "framework/modules.h"

#include "common/numpy.h"

namespace tamblix::framework {

// Only exact str, int and float are ruled out, so their subclasses return true and still reach the
// isinstance test; bools and NumPy scalars are ruled out by kind.
bool maybe_date(PyObject *value) {
  return !(value == Py_None || PyUnicode_CheckExact(value) || PyLong_CheckExact(value) ||
           PyFloat_CheckExact(value) || PyBool_Check(value) || PyArray_Check(value) ||
           PyArray_IsAnyScalar(value));
}

DateClasses date_classes() {
  KeptValues kept = kept_for_call();
  DateClasses classes{kept.get(KeptForCall::date_class), kept.get(KeptForCall::date_time_class)};
  if (classes.date.is_valid() && classes.date_time.is_valid()) return classes;
  // Each interned attribute name is stored in its static pointer on first use and reused by later
  // look-ups.
  static PyObject *date_name, *date_time_name;
  nb::module_ dates = loaded_module(modules::DATES);
  classes = {checked(PyObject_GetAttr(dates.ptr(), kept_interned(date_name, "Date"))),
             checked(PyObject_GetAttr(dates.ptr(), kept_interned(date_time_name, "DateTime")))};
  kept.keep(KeptForCall::date_class, classes.date);
  kept.keep(KeptForCall::date_time_class, classes.date_time);
  return classes;
}

bool is_date_or_datetime(PyObject *value) {
  const DateClasses classes = date_classes();
  nb::object types = nb::make_tuple(classes.date, classes.date_time);
  int r = PyObject_IsInstance(value, types.ptr());
  // A negative result means the instance check raised, for example from a value's `__class__`, and
  // that error is passed on.
  if (r < 0) throw nb::python_error();
  return r;
}

} // namespace tamblix::framework
