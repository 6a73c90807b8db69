// The classes the value boundary tests against, and exact instance tests.
//
// The four type tables and the classes the conversions need are module
// attributes of tamblix._native.validator; this file keeps its own references
// to them for the process (the pointers it hands out stay valid while the
// interpreter ends, whatever becomes of the attributes).  The stdlib and NumPy classes are
// taken when the submodule is bound; the date classes and lark's Tree are
// imported on first need, because the date library is itself built on this
// extension and cannot be imported while the extension is initialising.
#pragma once

#include <nanobind/nanobind.h>

#include "common/exact_scalars.h"
#include "common/numpy.h"

namespace tamblix::boundary {

namespace nb = nanobind;

struct CoreTypes {
  PyObject *external_scalar = nullptr;    // EXTERNAL_SCALAR_TYPES
  PyObject *external_vectorial = nullptr; // EXTERNAL_VECTORIAL_TYPES
  PyObject *internal_vectorial = nullptr; // INTERNAL_VECTORIAL_TYPES
  PyObject *decimal = nullptr;            // decimal.Decimal
  PyObject *time = nullptr;               // datetime.time
  PyObject *np_array = nullptr;           // numpy.array
  PyObject *np_isfinite = nullptr;        // numpy.isfinite
};

struct LateTypes {
  PyObject *internal_scalar = nullptr; // INTERNAL_SCALAR_TYPES
  PyObject *date_types = nullptr;      // (Date, DateTime)
  PyObject *time_format = nullptr;     // DEFAULT_TIME_FORMAT
  // Date, DateTime and Tree are plain classes (metaclass `type`), so that a
  // failed subtype test of a well-behaved value is conclusive.
  bool plain = false;
};

// Binds the early names into `module` (called once, when the submodule is bound).
void bind_core_types(nb::module_ &module);

const CoreTypes &core_types();

// Imports the date library and lark on first call; throws nb::python_error
// when they cannot be imported (nothing is kept then, so a later call retries).
const LateTypes &late_types();

// The late types as far as they are resolved (all null before the first
// successful late_types()).
const LateTypes &resolved_late_types();

// The module attribute `name` among the late names, resolving them first.
nb::object late_attribute(const nb::str &name);

// isinstance(value, cls), with the answer taken from the type object where it
// is certain to be the same.  Throws nb::python_error on error.  Runs Python
// code (the value's `__class__`, the class's `__instancecheck__`): own what is
// used afterwards.
bool is_instance(PyObject *value, PyObject *cls);

// isinstance(value, table) for a tuple of classes (or anything isinstance
// takes).  Runs Python code, as is_instance does.
bool in_table(PyObject *value, PyObject *table);

// True when an instance of `type` cannot lie about its class (`__class__`): a
// static type with the generic attribute lookup.
inline bool honest_type(PyTypeObject *type) {
  return !(type->tp_flags & Py_TPFLAGS_HEAPTYPE) && type->tp_getattro == PyObject_GenericGetAttr;
}

// exact_host_scalar (common/exact_scalars.h): admitted as a scalar by every
// table of the engine.

// An exact NumPy float64, int64, bool or str scalar: admitted as a scalar by
// the engine's own tables (NumPy's generic is in both), and no container.
inline bool exact_numpy_scalar(PyObject *value) {
  PyTypeObject *type = Py_TYPE(value);
  return type == &PyDoubleArrType_Type || type == &PyLongArrType_Type ||
         type == &PyBoolArrType_Type || type == &PyUnicodeArrType_Type;
}

// An exact ndarray (not a subclass), aligned and in native byte order.
inline bool plain_array(PyObject *value) {
  return PyArray_CheckExact(value) &&
         PyArray_ISBEHAVED_RO(reinterpret_cast<PyArrayObject *>(value));
}

// An exact ndarray of one axis and a built-in element type other than object:
// every item it yields is a NumPy scalar, which every table of the engine
// admits, whatever its byte order or alignment (a subclass may yield others).
inline bool numpy_scalar_items(PyObject *value) {
  if (!PyArray_CheckExact(value)) return false;
  auto *array = reinterpret_cast<PyArrayObject *>(value);
  return PyArray_NDIM(array) == 1 && PyArray_TYPE(array) < NPY_NTYPES_LEGACY &&
         PyArray_TYPE(array) != NPY_OBJECT;
}

} // namespace tamblix::boundary
