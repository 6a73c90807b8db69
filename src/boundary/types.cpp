/*
 * Holds the classes the value boundary tests against. bind_core_types fills the core tables once,
 * and late_types fills the date and lark entries on first need; each table is set both as a
 * validator module attribute and as a reference kept for the process. is_instance and in_table
 * answer isinstance from the type objects where the answer is certain, and call
 * PyObject_IsInstance otherwise.
 */
#include "boundary/types.h"
#include "common/module_names.h"
#include "common/python_calls.h"

#include <cstring>

namespace tamblix::boundary {

namespace {

CoreTypes core;
LateTypes late;
PyObject *validator_module = nullptr; // kept for the process

// The names late_attribute resolves on demand; late_types binds each of them.
constexpr const char *LATE_NAMES[] = {"Date", "DateTime", "Tree", "INTERNAL_SCALAR_TYPES",
                                      "DEFAULT_TIME_FORMAT"};

// Binds `value` as module attribute `name` and keeps a reference of its own,
// which stays valid whatever becomes of the attribute.
PyObject *hold(const char *name, nb::handle value) {
  nb::borrow<nb::module_>(validator_module).attr(name) = value;
  return kept_for_process(value);
}

// True only for a class whose metaclass is exactly type, not a subclass of it, so isinstance
// against it is the plain subtype test, unless a value reports another __class__.
bool plain_class(nb::handle cls) {
  return PyType_Check(cls.ptr()) && Py_IS_TYPE(cls.ptr(), &PyType_Type);
}

} // namespace

void bind_core_types(nb::module_ &module) {
  validator_module = kept_for_process(module);
  nb::handle none_type(reinterpret_cast<PyObject *>(Py_TYPE(Py_None)));
  nb::handle generic(reinterpret_cast<PyObject *>(&PyGenericArrType_Type));
  nb::handle ndarray(reinterpret_cast<PyObject *>(&PyArray_Type));
  nb::handle bool_t(reinterpret_cast<PyObject *>(&PyBool_Type));
  nb::handle int_t(reinterpret_cast<PyObject *>(&PyLong_Type));
  nb::handle float_t(reinterpret_cast<PyObject *>(&PyFloat_Type));
  nb::handle str_t(reinterpret_cast<PyObject *>(&PyUnicode_Type));
  nb::handle list_t(reinterpret_cast<PyObject *>(&PyList_Type));
  nb::handle tuple_t(reinterpret_cast<PyObject *>(&PyTuple_Type));

  // The order matters: late_types copies entries 0 to 5 of this tuple into INTERNAL_SCALAR_TYPES
  // and appends Date, DateTime and Tree as entries 6 to 8.
  core.external_scalar = hold("EXTERNAL_SCALAR_TYPES",
                              nb::make_tuple(none_type, bool_t, int_t, float_t, str_t, generic));
  core.external_vectorial =
      hold("EXTERNAL_VECTORIAL_TYPES", nb::make_tuple(list_t, tuple_t, ndarray));
  core.internal_vectorial = hold("INTERNAL_VECTORIAL_TYPES", nb::make_tuple(ndarray));
  core.decimal = hold("Decimal", nb::module_::import_("decimal").attr("Decimal"));
  core.time = hold("time", nb::module_::import_("datetime").attr("time"));
  nb::module_ numpy = nb::module_::import_("numpy");
  core.np_array = hold("_np_array", numpy.attr("array"));
  core.np_isfinite = hold("_np_isfinite", numpy.attr("isfinite"));
}

const CoreTypes &core_types() {
  return core;
}

const LateTypes &resolved_late_types() {
  return late;
}

const LateTypes &late_types() {
  // internal_scalar is bound last, so it is non-null only after a complete run. Every import below
  // comes before any hold, so a failing import binds nothing and the next call retries.
  if (late.internal_scalar) return late;
  nb::module_ dates = nb::module_::import_(modules::DATES);
  nb::object date = dates.attr("Date"), datetime = dates.attr("DateTime");
  nb::object time_format =
      nb::module_::import_(modules::DATE_SETTINGS).attr("DEFAULT_TIME_FORMAT");
  nb::object tree = nb::module_::import_("lark").attr("Tree");
  nb::tuple scalar = nb::borrow<nb::tuple>(core.external_scalar);
  nb::object internal_scalar = nb::make_tuple(scalar[0], scalar[1], scalar[2], scalar[3], scalar[4],
                                              scalar[5], date, datetime, tree);

  hold("Date", date);
  hold("DateTime", datetime);
  hold("Tree", tree);
  late.time_format = hold("DEFAULT_TIME_FORMAT", time_format);
  late.date_types = hold("_date_types", nb::make_tuple(date, datetime));
  // A failed subtype test against these classes can be taken as final only when all three are
  // plain.
  late.plain = plain_class(date) && plain_class(datetime) && plain_class(tree);
  late.internal_scalar = hold("INTERNAL_SCALAR_TYPES", internal_scalar);
  return late;
}

nb::object late_attribute(const nb::str &name) {
  for (const char *late_name : LATE_NAMES) {
    // Any of the five names resolves all of them, then reads the current module attribute back, so
    // a later rebinding of that attribute is what is returned.
    if (std::strcmp(name.c_str(), late_name) == 0) {
      late_types();
      return nb::borrow<nb::module_>(validator_module).attr(name);
    }
  }
  PyErr_Format(PyExc_AttributeError, "module 'tamblix._native.validator' has no attribute '%U'",
               name.ptr());
  throw nb::python_error();
}

bool is_instance(PyObject *value, PyObject *cls) {
  // An exact type match is true for any class, and no Python code runs.
  if (reinterpret_cast<PyObject *>(Py_TYPE(value)) == cls) return true;
  // For a class whose metaclass is `type`, isinstance is the subtype test,
  // falling back to `value.__class__` only when that test fails.
  if (PyType_Check(cls) && Py_IS_TYPE(cls, &PyType_Type)) {
    if (PyType_IsSubtype(Py_TYPE(value), reinterpret_cast<PyTypeObject *>(cls))) return true;
    // A static type with generic attribute lookup reports its real class as __class__, so the
    // failed subtype test is final. A heap type could override __class__, so it goes on to
    // PyObject_IsInstance.
    if (honest_type(Py_TYPE(value))) return false;
  }
  int found = PyObject_IsInstance(value, cls);
  if (found < 0) throw nb::python_error();
  return found;
}

bool in_table(PyObject *value, PyObject *table) {
  // Anything but a tuple, a single class included, goes to isinstance as it is.
  if (!PyTuple_Check(table)) {
    int found = PyObject_IsInstance(value, table);
    if (found < 0) throw nb::python_error();
    return found;
  }
  // Entries are tested in order and the first match stops the loop. A nested tuple entry is not a
  // type, so it passes through is_instance to PyObject_IsInstance.
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(table); ++i)
    if (is_instance(value, PyTuple_GET_ITEM(table, i))) return true;
  return false;
}

} // namespace tamblix::boundary
