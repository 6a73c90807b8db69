#include "framework/casts.h"

#include <optional>
#include <utility>

#include "common/bindings.h"
#include "common/module_names.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "framework/call_scope.h"
#include "framework/date_types.h"
#include "framework/elementwise.h"
#include "framework/host_conversions.h"
#include "framework/modules.h"
#include "platform/services/transform.h"

namespace tamblix::framework {

nb::object cast_np_array(nb::handle value) {
  if (value.is_none()) return empty_float_array();
  if (PyList_Check(value.ptr())) return array_from_list(value);
  if (PyArray_Check(value.ptr())) return nb::borrow(value);
  nb::list single;
  single.append(value);
  return array_from_list(single);
}

nb::object cast_int(nb::handle value, nb::handle default_value) {
  return platform::to_int(value, default_value);
}

nb::object cast_string(nb::handle value, nb::handle default_value) {
  if (value.is_none()) return nb::borrow(default_value);
  return host_str(value);
}

namespace {

bool length_is(nb::handle length, nb::handle expected) {
  int equal = PyObject_RichCompareBool(length.ptr(), expected.ptr(), Py_EQ);
  if (equal < 0) throw nb::python_error();
  return equal;
}

// The guarded part: a Date or DateTime, or an empty object for "fall back".
nb::object try_cast_date(nb::handle value, nb::handle only_date, nb::handle date_type,
                         nb::handle datetime_type, nb::handle date_len, nb::handle datetime_len) {
  if (PyUnicode_Check(value.ptr())) {
    nb::int_ length(nb::len(value));
    if (length_is(length, date_len)) return date_type.attr("strptime")(value);
    if (length_is(length, datetime_len)) {
      nb::object moment = datetime_type.attr("strptime")(value);
      return truth(only_date) ? date_type.attr("ensure")(moment) : moment;
    }
    return nb::object();
  }
  int is_date = PyObject_IsInstance(value.ptr(), nb::make_tuple(date_type, datetime_type).ptr());
  if (is_date < 0) throw nb::python_error();
  if (is_date) return truth(only_date) ? date_type.attr("ensure")(value) : nb::borrow(value);
  return nb::object();
}

// What the cast reads of the library: its classes and the lengths of its
// default date and date-time texts, kept for a walk (framework/call_scope.h).
struct LibraryTerms {
  DateClasses classes;
  nb::object date_length, date_time_length;
};

// The terms kept for the walk, or none.
std::optional<LibraryTerms> kept_terms(const KeptValues &kept) {
  LibraryTerms terms{{kept.get(KeptForCall::date_class), kept.get(KeptForCall::date_time_class)},
                     kept.get(KeptForCall::date_text_length),
                     kept.get(KeptForCall::date_time_text_length)};
  if (!terms.classes.date.is_valid() || !terms.classes.date_time.is_valid() ||
      !terms.date_length.is_valid() || !terms.date_time_length.is_valid())
    return std::nullopt;
  return terms;
}

// The terms read from the library's modules, and kept.  Runs Python code.
LibraryTerms read_terms(KeptValues &kept, nb::handle dates, nb::handle settings) {
  LibraryTerms terms{{dates.attr("Date"), dates.attr("DateTime")},
                     settings.attr("DEFAULT_DATE_FORMAT_LEN"),
                     settings.attr("DEFAULT_DATE_TIME_FORMAT_LEN")};
  kept.keep(KeptForCall::date_class, terms.classes.date);
  kept.keep(KeptForCall::date_time_class, terms.classes.date_time);
  kept.keep(KeptForCall::date_text_length, terms.date_length);
  kept.keep(KeptForCall::date_time_text_length, terms.date_time_length);
  return terms;
}

} // namespace

nb::object cast_date(nb::handle value, nb::handle default_value, nb::handle only_date) {
  // The modules are found before the guarded part (an import error passes
  // through), their attributes within it (an error there falls back).
  KeptValues kept = kept_for_call();
  std::optional<LibraryTerms> terms = kept_terms(kept);
  nb::object dates, settings;
  if (!terms) {
    dates = loaded_module(modules::DATES);
    settings = loaded_module(modules::DATE_SETTINGS);
  }
  try {
    if (!terms) terms = read_terms(kept, dates, settings);
    nb::object cast = try_cast_date(value, only_date, terms->classes.date,
                                    terms->classes.date_time, terms->date_length,
                                    terms->date_time_length);
    if (cast.is_valid()) return cast;
  } catch (nb::python_error &e) {
    if (!e.matches(PyExc_Exception)) throw;
  }
  return cast_date_fallback(value, default_value);
}

namespace {

// The host's text of a value's type ("<class 'NoneType'>").  Building it is most
// of the warning's cost, so the texts of built-in (static) types, whose names
// never change, are made once and kept for the process.
nb::object type_text(PyObject *value) {
  PyTypeObject *type = Py_TYPE(value);
  const bool fixed = !(type->tp_flags & Py_TPFLAGS_HEAPTYPE) && Py_IS_TYPE(type, &PyType_Type);
  if (!fixed) return checked(PyObject_Str(reinterpret_cast<PyObject *>(type)));
  static std::pair<PyTypeObject *, PyObject *> kept[16] = {};
  for (auto &[known, text] : kept) {
    if (known == type) return nb::borrow(text);
    if (known) continue;
    PyObject *made = PyObject_Str(reinterpret_cast<PyObject *>(type));
    if (!made) throw nb::python_error();
    known = type;
    text = made;
    return nb::borrow(text);
  }
  return checked(PyObject_Str(reinterpret_cast<PyObject *>(type)));
}

// A host's text as one line of the log: its repr when it holds a line break or
// another control character (which could make a value read as records of its
// own), the text itself otherwise.
nb::object one_line(nb::object text) {
  const int kind = PyUnicode_KIND(text.ptr());
  const void *data = PyUnicode_DATA(text.ptr());
  for (Py_ssize_t i = 0, n = PyUnicode_GET_LENGTH(text.ptr()); i < n; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)
      return checked(PyObject_Repr(text.ptr()));
  }
  return text;
}

// The cast's warning text for a value and the default given instead.
nb::object fallback_text(nb::handle value, nb::handle default_value) {
  nb::object value_type = one_line(type_text(value.ptr()));
  nb::object default_type = one_line(type_text(default_value.ptr()));
  static PyObject *prefix, *comma, *arrow, *empty;
  kept_interned(prefix, "Datetime to_date forced to default: ");
  kept_interned(comma, ", ");
  kept_interned(arrow, " -> ");
  kept_interned(empty, "");
  nb::object value_text = one_line(host_str(value));
  nb::object default_text = one_line(host_str(default_value));
  nb::object parts =
      nb::make_tuple(nb::handle(prefix), value_text, nb::handle(comma), value_type,
                     nb::handle(arrow), default_text, nb::handle(comma), default_type);
  return checked(PyUnicode_Join(empty, parts.ptr()));
}

// Where the fallback's text is kept when value and default are each None, True
// or False (the same text every time); null for other values.
PyObject **kept_fallback_text(PyObject *value, PyObject *default_value) {
  const auto index = [](PyObject *v) {
    return v == Py_None ? 0 : v == Py_True ? 1 : v == Py_False ? 2 : -1;
  };
  static PyObject *texts[3][3] = {};
  const int v = index(value), d = index(default_value);
  return v < 0 || d < 0 ? nullptr : &texts[v][d];
}

} // namespace

nb::object cast_date_fallback(nb::handle value, nb::handle default_value) {
  PyObject **kept = kept_fallback_text(value.ptr(), default_value.ptr());
  nb::object text = kept && *kept ? nb::borrow(*kept) : fallback_text(value, default_value);
  if (kept && !*kept) *kept = nb::object(text).release().ptr(); // kept for the process
  static PyObject *log_name, *warning_name;
  nb::object log = checked(PyObject_GetAttr(loaded_module(modules::FUNCTION_FRAMEWORK).ptr(),
                                            kept_interned(log_name, "log")));
  PyObject *call[] = {log.ptr(), text.ptr()};
  checked(PyObject_VectorcallMethod(kept_interned(warning_name, "warning"), call,
                                    2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  return nb::borrow(default_value);
}

} // namespace tamblix::framework

namespace nb = nanobind;

TAMBLIX_BINDINGS(framework, 5) {
  namespace fw = tamblix::framework;
  m.def("cast_np_array", &fw::cast_np_array, nb::arg("value").none(),
        "The value as an array: none gives an empty array, a list a new array, an array "
        "itself, anything else a one-element array.");
  m.def("cast_int", &fw::cast_int, nb::arg("value").none(), nb::arg("default").none() = nb::none(),
        "to_int(value, default=default).");
  m.def("cast_string", &fw::cast_string, nb::arg("value").none(),
        nb::arg("default").none() = nb::none(),
        "`default` for none, otherwise the value's text form.");
  m.def("cast_date", &fw::cast_date, nb::arg("value").none(),
        nb::arg("default").none() = nb::none(), nb::arg("only_date").none() = false,
        "A Date or DateTime from text in the default formats or from a date value; "
        "otherwise a logged warning and `default`.");
}
