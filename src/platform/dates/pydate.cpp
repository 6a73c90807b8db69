/*
 * Converts between native days and the host's datetime objects, and holds the library's registered
 * Python objects. register_library stores owned references to the Date class, the calendar
 * module's dict, its get_holidays and that name, replacing them on each call. On the first call it
 * also registers an atexit function that clears them. Every check and constructor first makes sure
 * the datetime C API is imported. current_holiday_source looks the name up again on each call, so
 * a source later reassigned in the module is seen, while original_holiday_source keeps the one
 * found at registration.
 */
#include "platform/dates/pydate.h"

#include <datetime.h>
#include <nanobind/nanobind.h>

#include <string>

#include "common/python_calls.h"
#include "platform/dates/arguments.h"
#include "platform/dates/errors.h"

namespace tamblix::dates {
namespace {

PyObject *date_type = nullptr;
PyObject *calendar_dict = nullptr;
PyObject *holiday_source = nullptr;
PyObject *holiday_source_name = nullptr;

// Py_CLEAR leaves each slot null, so afterwards new_date falls back to the host's date class and
// current_holiday_source returns null.
PyObject *release_library(PyObject *, PyObject *) {
  Py_CLEAR(date_type);
  Py_CLEAR(calendar_dict);
  Py_CLEAR(holiday_source);
  Py_CLEAR(holiday_source_name);
  release_interned_names();
  Py_RETURN_NONE;
}

PyMethodDef release_def = {"_release_date_library", release_library, METH_NOARGS, nullptr};

// The new value gains its reference before Py_XSETREF drops the old one, so storing the object
// already held does not free it.
void replace(PyObject *&slot, PyObject *value) {
  Py_XINCREF(value);
  Py_XSETREF(slot, value);
}

} // namespace

void import_datetime_api() {
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
    // PyDateTime_IMPORT leaves the pointer null, with a Python error set, when the import fails.
    if (PyDateTimeAPI == nullptr) throw nanobind::python_error();
  }
}

void register_library(PyObject *date, PyObject *calendar_module) {
  import_datetime_api();
  if (!PyType_Check(date) || !PyType_IsSubtype((PyTypeObject *)date, PyDateTimeAPI->DateType))
    raise(PyExc_TypeError, "Date must be a subclass of datetime.date");
  PyObject *namespace_ = PyModule_GetDict(calendar_module); // borrowed
  if (namespace_ == nullptr) throw nanobind::python_error();
  nanobind::object name = tamblix::interned("get_holidays");
  // Read from the module's dict rather than by attribute access; null without a pending error
  // means the name is absent.
  PyObject *source = PyDict_GetItemWithError(namespace_, name.ptr()); // borrowed
  if (source == nullptr) {
    if (PyErr_Occurred()) throw nanobind::python_error();
    raise(PyExc_AttributeError, "the calendar module has no get_holidays");
  }

  // Taken before the slots change, so the atexit function is registered only once however often
  // this runs.
  const bool first_time = date_type == nullptr;
  replace(date_type, date);
  replace(calendar_dict, namespace_);
  replace(holiday_source, source);
  replace(holiday_source_name, name.ptr());
  if (!first_time) return;

  // Drop the references before the interpreter tears its objects down.
  nanobind::object release = checked(PyCFunction_New(&release_def, nullptr));
  nanobind::module_::import_("atexit").attr("register")(release);
}

bool is_date(PyObject *value) {
  import_datetime_api();
  return PyDate_Check(value);
}

Civil date_fields(PyObject *value, const char *what) {
  if (!is_date(value))
    raise(PyExc_TypeError, std::string(what) + " must be a date, not " + type_name(value));
  // These macros also serve a date-time, whose type derives from date.
  return {PyDateTime_GET_YEAR(value), PyDateTime_GET_MONTH(value), PyDateTime_GET_DAY(value)};
}

PyObject *new_date(Ordinal ordinal) {
  if (!in_range(ordinal)) raise_out_of_range();
  import_datetime_api();
  return make_date(date_type ? date_type : (PyObject *)PyDateTimeAPI->DateType,
                   from_ordinal(ordinal));
}

bool is_date_time(PyObject *value) {
  import_datetime_api();
  return PyDateTime_Check(value);
}

// Unchecked: callers must pass a date-time.
Clock clock_fields(PyObject *date_time) {
  return {PyDateTime_DATE_GET_HOUR(date_time), PyDateTime_DATE_GET_MINUTE(date_time),
          PyDateTime_DATE_GET_SECOND(date_time)};
}

PyObject *make_date(PyObject *type, Civil civil) {
  import_datetime_api();
  PyObject *result =
      PyDateTimeAPI->Date_FromDate(civil.year, civil.month, civil.day, (PyTypeObject *)type);
  if (result == nullptr) throw nanobind::python_error();
  return result;
}

PyObject *make_utc_date_time(PyObject *type, Civil civil, Clock clock) {
  import_datetime_api();
  PyObject *result = PyDateTimeAPI->DateTime_FromDateAndTime(
      civil.year, civil.month, civil.day, clock.hour, clock.minute, clock.second, 0,
      PyDateTime_TimeZone_UTC, (PyTypeObject *)type);
  if (result == nullptr) throw nanobind::python_error();
  return result;
}

PyObject *current_holiday_source() {
  // Returns null without an error before registration or after the exit release.
  if (calendar_dict == nullptr) return nullptr;
  PyObject *source = PyDict_GetItemWithError(calendar_dict, holiday_source_name);
  if (source == nullptr && PyErr_Occurred()) throw nanobind::python_error();
  return source;
}

PyObject *original_holiday_source() {
  return holiday_source;
}

} // namespace tamblix::dates
