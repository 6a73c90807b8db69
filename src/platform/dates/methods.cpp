// The native methods of the library's Date and DateTime classes and the helpers
// of its Python glue, bound as tamblix._native.dates.
//
// The hot methods are installed on the Python classes as method descriptors with
// the vectorcall convention, so that a call costs no Python frame.

#include <nanobind/nanobind.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/exceptions.h"
#include "common/bindings.h"
#include "common/module_names.h"
#include "common/python_calls.h"
#include "platform/dates/arguments.h"
#include "platform/dates/business_days.h"
#include "platform/dates/errors.h"
#include "platform/dates/expressions.h"
#include "platform/dates/installed.h"
#include "platform/dates/offsets.h"
#include "platform/dates/periods.h"
#include "platform/dates/pydate.h"
#include "platform/dates/text_forms.h"

namespace nb = nanobind;

namespace tamblix::dates {
namespace {

using FastMethod = PyObject *(*)(PyObject *, PyObject *const *, Py_ssize_t, PyObject *);

// Turns the C++ exceptions of a method body into a raised Python exception.
template <FastMethod Body>
PyObject *guarded(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  // Any C++ exception, including the python_error that raise() throws, is turned back into the
  // pending Python exception. The method then returns null, as CPython expects from a failed call.
  try {
    return Body(self, args, nargs, kwnames);
  } catch (...) {
    restore_current_exception();
  }
  return nullptr;
}

// `what` names the argument in date_fields' error messages.
Ordinal ordinal_of(PyObject *value, const char *what) {
  const Civil civil = date_fields(value, what);
  return to_ordinal(civil.year, civil.month, civil.day);
}

PyObject *boolean(bool value) {
  // Returns a new reference, as a method result must be.
  return Py_NewRef(value ? Py_True : Py_False);
}

// date.delta(period, periodicity="D", calendar=None)
PyObject *delta(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  PyObject *v[3];
  static InternedName params[] = {{"period"}, {"periodicity"}, {"calendar"}};
  // The first argument is required; an absent optional one reads as null here, which the v[1] ?
  // ... tests and or_default rely on.
  read_arguments("delta", params, 1, args, nargs, kwnames, v);
  const Periodicity periodicity = v[1] ? read_periodicity(v[1]) : Periodicity::Days;
  const std::int64_t count = bounded_integer(v[0], MAX_ORDINAL);
  const Ordinal day = ordinal_of(self, "self");
  return new_date(shift(day, periodicity, count, or_default(v[2], Py_None)));
}

// Date.diff(start, end, periodicity="D", calendar=None)
PyObject *diff(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  PyObject *v[4];
  static InternedName params[] = {{"start"}, {"end"}, {"periodicity"}, {"calendar"}};
  read_arguments("diff", params, 2, args, nargs, kwnames, v);
  const Periodicity periodicity = v[2] ? read_periodicity(v[2]) : Periodicity::Days;
  // Both ends are converted before the calendar is read, so a non-date argument fails before any
  // calendar code is checked.
  const Ordinal start = ordinal_of(v[0], "start"), end = ordinal_of(v[1], "end");
  return PyLong_FromLongLong(whole_periods(start, end, periodicity, or_default(v[3], Py_None)));
}

// Date.is_business_day(date, calendar=None)
PyObject *is_business_day(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  PyObject *v[2];
  static InternedName params[] = {{"date"}, {"calendar"}};
  read_arguments("is_business_day", params, 1, args, nargs, kwnames, v);
  const Ordinal day = ordinal_of(v[0], "date");
  // The view lives only for this call, so the holiday source is looked up again on the next call.
  HolidayView holidays(or_default(v[1], Py_None));
  return boolean(holidays.is_business_day(day));
}

// Date.get_date_from_expression(text, year, month, day=None, calendar=None)
PyObject *get_date_from_expression(PyObject *, PyObject *const *args, Py_ssize_t nargs,
                                   PyObject *kwnames) {
  PyObject *v[5];
  static InternedName params[] = {{"text"}, {"year"}, {"month"}, {"day"}, {"calendar"}};
  read_arguments("get_date_from_expression", params, 3, args, nargs, kwnames, v);
  // Checked first so that a non-text argument gets this message.
  if (!PyUnicode_Check(v[0]))
    raise(PyExc_TypeError, "The date expression must be text, not " + type_name(v[0]));
  Py_ssize_t size = 0;
  // The UTF-8 buffer belongs to the str object, which the caller's argument keeps alive while the
  // expression is resolved.
  const char *text = PyUnicode_AsUTF8AndSize(v[0], &size);
  if (text == nullptr) throw nb::python_error();
  // Year, month and day are read under a loose bound of 2^40; the exact ranges are left to
  // resolve_expression's checks, which give their own messages.
  constexpr std::int64_t far = std::int64_t{1} << 40;
  const std::int64_t year = bounded_integer(v[1], far), month = bounded_integer(v[2], far);
  std::optional<std::int64_t> day;
  // An absent day and None both mean no day.
  if (v[3] && v[3] != Py_None) day = bounded_integer(v[3], far);
  HolidayView holidays(or_default(v[4], Py_None));
  return new_date(
      resolve_expression({text, static_cast<size_t>(size)}, year, month, day, holidays));
}

constexpr const char *PERIOD_NAMES[] = {"week", "month", "quarter", "year"};

// date.get_first_day_of_week(bizdays=False, calendar=None) and its fifteen siblings.
template <Period P, Edge E, bool Predicate>
PyObject *period_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                        PyObject *kwnames) {
  // Built once per instantiation. For example, Month with Last and Predicate true gives
  // "is_last_day_of_month", which read_arguments uses in its messages.
  static const std::string name = std::string(Predicate ? "is_" : "get_") +
                                  (E == Edge::First ? "first" : "last") + "_day_of_" +
                                  PERIOD_NAMES[static_cast<int>(P)];
  PyObject *v[2];
  static InternedName params[] = {{"bizdays"}, {"calendar"}};
  read_arguments(name.c_str(), params, 0, args, nargs, kwnames, v);
  const Ordinal day = ordinal_of(self, "self");
  // Any truthy value turns business days on; absent means False.
  const bool bizdays = v[0] && truth(v[0]);
  HolidayView holidays(or_default(v[1], Py_None));
  const std::optional<Ordinal> edge = period_edge(holidays, P, E, day, bizdays);
  // A predicate is true only when an edge exists and is this very day, so no edge gives False.
  if constexpr (Predicate) return boolean(edge && *edge == day);
  if (!edge) Py_RETURN_NONE;
  return new_date(*edge);
}

// Vectorcall with keyword names, the calling convention that the FastMethod signature matches.
constexpr int FAST = METH_FASTCALL | METH_KEYWORDS;

template <FastMethod Body> PyCFunction as_c_function() {
  // Cast through a generic function pointer into the PyCFunction slot; CPython reads the FAST
  // flags to call it with the vectorcall signature.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&guarded<Body>));
}

// Four entries per period: get and is, each for first and last. Each entry ends with a comma, so
// the four macro uses chain inside one array.
#define PERIOD_METHODS(period, Period)                                                             \
  {"get_first_day_of_" period, as_c_function<period_method<Period, Edge::First, false>>(), FAST,   \
   "The first eligible day of the " period " (a Date, or None)."},                                 \
      {"get_last_day_of_" period, as_c_function<period_method<Period, Edge::Last, false>>(), FAST, \
       "The last eligible day of the " period " (a Date, or None)."},                              \
      {"is_first_day_of_" period, as_c_function<period_method<Period, Edge::First, true>>(), FAST, \
       "Whether the date is the first eligible day of its " period "."},                           \
      {"is_last_day_of_" period, as_c_function<period_method<Period, Edge::Last, true>>(), FAST,   \
       "Whether the date is the last eligible day of its " period "."},

// Methods of every date value.
PyMethodDef INSTANCE_METHODS[] = {
    {"strftime", as_c_function<strftime_method>(), FAST,
     "strftime([fmt]): the default text form (\"20230704\", \"20230704 01:02:03\") "
     "without a format; otherwise the host's directives, \"%Y\" always with four digits "
     "(a format that is not text, none included, is the host's TypeError)."},
    {"delta", as_c_function<delta>(), FAST,
     "delta(period, periodicity='D', calendar=None): the Date moved by whole periods."},
    PERIOD_METHODS("week", Period::Week) PERIOD_METHODS("month", Period::Month)
        PERIOD_METHODS("quarter", Period::Quarter) PERIOD_METHODS("year", Period::Year)};

// One strptime each for Date and DateTime, each made a class method of its own class in install.
PyMethodDef DATE_CLASS_METHODS[] = {
    {"strptime", as_c_function<date_strptime>(), FAST,
     "strptime(text, fmt='%Y%m%d'): the Date that the text denotes; raises on a mismatch or "
     "an impossible date."}};

PyMethodDef DATE_TIME_CLASS_METHODS[] = {
    {"strptime", as_c_function<date_time_strptime>(), FAST,
     "strptime(text, fmt='%Y%m%d %H:%M:%S'): the DateTime that the text denotes, in UTC "
     "unless it gives an offset; 00:00:00 without time fields."}};

// Functions called on the Date class.
PyMethodDef CLASS_FUNCTIONS[] = {
    {"diff", as_c_function<diff>(), FAST,
     "diff(start, end, periodicity='D', calendar=None): signed count of whole periods."},
    {"is_business_day", as_c_function<is_business_day>(), FAST,
     "is_business_day(date, calendar=None): Monday to Friday and not a holiday."},
    {"get_date_from_expression", as_c_function<get_date_from_expression>(), FAST,
     "get_date_from_expression(text, year, month, day=None, calendar=None): the Date that "
     "a date expression names."},
};

#undef PERIOD_METHODS

// Takes ownership of `value`, a new reference from a descriptor constructor. A null from that
// constructor surfaces as the pending error, and the attribute keeps its own reference after held
// is released.
void set_attribute(nb::handle owner, const char *name, PyObject *value) {
  nb::object held = nb::steal(value);
  if (!held.is_valid() || PyObject_SetAttrString(owner.ptr(), name, held.ptr()) < 0)
    throw nb::python_error();
}

// The Date and DateTime classes (kept by the library for the process) and their
// attributes as installed (held, so that no later object can take a replaced
// one's address).
struct InstalledAttribute {
  PyTypeObject *owner;
  std::string name;
  PyObject *value;
};
// Null until install runs, and installed_attributes is empty until then, so every is_installed
// query answers false.
PyTypeObject *installed_date_class = nullptr;
PyTypeObject *installed_date_time_class = nullptr;
std::vector<InstalledAttribute> installed_attributes;
PyObject *installed_span = nullptr;

// _PyType_Lookup searches the class and its bases without running descriptors. It returns a
// borrowed reference, or null with no error set when the name is absent.
PyObject *class_attribute(PyTypeObject *owner, const char *name) {
  nb::object key = nb::steal(PyUnicode_InternFromString(name));
  if (!key.is_valid()) throw nb::python_error();
  return _PyType_Lookup(owner, key.ptr());
}

// The methods the native callers may stand in for, and the readers and casts of
// the library's Python glue that the native column paths reproduce.
constexpr const char *DATE_GLUE[] = {"ensure", "fromisoformat"};
constexpr const char *DATE_TIME_GLUE[] = {"fromisoformat", "fromtimestamp", "__add__"};
constexpr const char *SPAN = "timedelta"; // of the module date_mixin

// Records, for each name, the object the class holds right after install: the native methods as
// well as the glue attributes it already had. Clearing first lets a repeated install start afresh.
// Each value is held with a new reference, so its address cannot be reused by a later object and
// mistaken for it.
void record_installed(nb::handle date, nb::handle date_time) {
  installed_date_class = reinterpret_cast<PyTypeObject *>(date.ptr());
  installed_date_time_class = reinterpret_cast<PyTypeObject *>(date_time.ptr());
  installed_attributes.clear();
  const auto record = [](PyTypeObject *owner, const char *name) {
    installed_attributes.push_back({owner, name, Py_XNewRef(class_attribute(owner, name))});
  };
  for (PyTypeObject *owner : {installed_date_class, installed_date_time_class})
    for (const PyMethodDef &method : INSTANCE_METHODS)
      record(owner, method.ml_name);
  for (const PyMethodDef &function : CLASS_FUNCTIONS)
    record(installed_date_class, function.ml_name);
  for (const char *name : DATE_GLUE)
    record(installed_date_class, name);
  for (const char *name : DATE_TIME_GLUE)
    record(installed_date_time_class, name);
  nb::object mixin = nb::module_::import_(modules::DATE_MIXIN);
  // Py_XSETREF releases any previous span and stores the new reference.
  Py_XSETREF(installed_span, checked(PyObject_GetAttrString(mixin.ptr(), SPAN)).release().ptr());
}

// Compares the class's current attribute with the recorded object by identity; a name never
// recorded, or any class other than the two recorded, gives false.
bool is_installed(PyTypeObject *owner, const char *name) {
  for (const InstalledAttribute &known : installed_attributes)
    if (known.owner == owner && known.name == name)
      return class_attribute(owner, name) == known.value;
  return false;
}

// Order matters: the native methods are set first and record_installed runs last, so the recorded
// objects are the installed descriptors.
void install(nb::handle date, nb::handle date_time, nb::handle calendar_module) {
  register_library(date.ptr(), calendar_module.ptr());
  for (nb::handle owner : {date, date_time})
    for (PyMethodDef &method : INSTANCE_METHODS)
      set_attribute(owner, method.ml_name, PyDescr_NewMethod((PyTypeObject *)owner.ptr(), &method));
  const std::pair<nb::handle, PyMethodDef *> class_methods[] = {
      {date, &DATE_CLASS_METHODS[0]}, {date_time, &DATE_TIME_CLASS_METHODS[0]}};
  for (const auto &[owner, method] : class_methods)
    set_attribute(owner, method->ml_name,
                  PyDescr_NewClassMethod((PyTypeObject *)owner.ptr(), method));
  for (PyMethodDef &function : CLASS_FUNCTIONS) {
    // These take no self: a plain builtin wrapped as a staticmethod, so Date.diff(a, b) passes no
    // class or instance.
    nb::object callable = checked(PyCFunction_New(&function, nullptr));
    set_attribute(date, function.ml_name, PyStaticMethod_New(callable.ptr()));
  }
  record_installed(date, date_time);
}

std::vector<std::pair<Ordinal, std::string>> holidays_for(nb::handle calendar, int year) {
  // Unlike the rule cache, which treats such years as empty, an out-of-range year here is an
  // error.
  if (year < MIN_YEAR || year > MAX_YEAR)
    raise(PyExc_ValueError, "year " + std::to_string(year) + " is out of range");
  std::vector<std::pair<Ordinal, std::string>> out;
  for (Holiday &holiday : named_holidays(calendar.ptr(), year))
    out.emplace_back(holiday.day, std::move(holiday.name));
  return out;
}

// [first, end) may end just after the last day, but no bound may lie further
// out: a count cut off at the edge of the calendar would be a wrong answer.
std::int64_t count_between(Ordinal first, Ordinal end, nb::handle calendar) {
  // Either bound may be MAX_ORDINAL + 1, just past the last day; for example first = 1 and end =
  // 3652060 counts the whole calendar.
  if (first < MIN_ORDINAL || first > MAX_ORDINAL + 1 || end < MIN_ORDINAL ||
      end > MAX_ORDINAL + 1)
    raise_out_of_range();
  HolidayView holidays(calendar.ptr());
  return count_business_days(holidays, first, end);
}

Ordinal business_day_at(Ordinal first, std::int64_t index, nb::handle calendar) {
  HolidayView holidays(calendar.ptr());
  // Stepping index + 1 business days from the day before first gives the index-th business day,
  // with first itself as index 0 when it is one; for example, index 0 on a business day returns
  // first.
  return step_business_days(holidays, first - 1, index + 1);
}

} // namespace

bool is_installed_date_method(const char *name) {
  return is_installed(installed_date_class, name);
}

bool is_installed_date_time_method(const char *name) {
  return is_installed(installed_date_time_class, name);
}

bool is_installed_span(nb::handle mixin) {
  PyObject *now = PyObject_GetAttrString(mixin.ptr(), SPAN);
  // A failed lookup is cleared and reads as not installed, so this query never leaves an error
  // pending.
  if (now == nullptr) {
    PyErr_Clear();
    return false;
  }
  Py_DECREF(now); // the module holds it: only its address is compared
  return now == installed_span;
}

bool writes_default_text(PyTypeObject *type) {
  // Null, a subclass, a type with its own attribute lookup, or a replaced strftime all give false,
  // since each could change what value.strftime() returns.
  return type && (type == installed_date_class || type == installed_date_time_class) &&
         type->tp_getattro == PyObject_GenericGetAttr && is_installed(type, "strftime");
}

} // namespace tamblix::dates

TAMBLIX_BINDINGS(dates, 20) {
  using namespace tamblix::dates;
  m.doc() = "Calendar arithmetic of the date library: holidays, business days, periods.";
  // Only install puts the native methods on the classes; the three other functions are called on
  // the module directly.
  m.def("install", &install, nb::arg("date"), nb::arg("date_time"), nb::arg("calendar_module"),
        "Installs the native methods on the Date and DateTime classes and records the module "
        "whose get_holidays is the holiday source.");
  m.def("holidays", &holidays_for, nb::arg("calendar"), nb::arg("year"),
        "The (ordinal, name) pairs of a calendar's holidays in one year, by the library's rules.");
  m.def("count_business_days", &count_between, nb::arg("first"), nb::arg("end"),
        nb::arg("calendar").none(), "The number of business days in [first, end) (ordinals).");
  m.def("business_day_at", &business_day_at, nb::arg("first"), nb::arg("index"),
        nb::arg("calendar").none(), "The ordinal of the index-th business day from first on.");
}
