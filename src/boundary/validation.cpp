// Admission of values at the boundary: a value is admitted when it is an
// instance of the scalar table, or a container of the vectorial table whose
// items (one level deep) are all instances of the scalar table.
#include "boundary/items.h"
#include "boundary/refused_entry.h"
#include "boundary/types.h"
#include "boundary/validator.h"
#include "boundary/validator_names.h"
#include "common/printed_copy.h"
#include "common/object_arrays.h"
#include "common/python_calls.h"

namespace tamblix::boundary {

namespace {

constexpr const char *VECTORIAL_PREFIX = "Invalid type for vectorial argument ";
constexpr const char *SCALAR_PREFIX = "Invalid type for scalar argument ";

// Raises the refusal of `value`; `entry`, where given, is the item at
// `position` that refused a container, named in a note.
[[noreturn]] void refuse(const char *prefix, nb::handle key, nb::handle value,
                         nb::handle entry = nb::handle(), Py_ssize_t position = 0) {
  nb::str empty("");
  auto text = [&](PyObject *object) {
    nb::object formatted = checked(PyObject_Format(object, empty.ptr()));
    return formatted;
  };
  nb::object key_text = text(key.ptr());
  // NumPy prints an array through its entries' own str and repr, reading the
  // array as it goes: the host's is printed from a copy that holds them.
  nb::object value_text = text(held_to_print(value).ptr());
  nb::object class_text = text(reinterpret_cast<PyObject *>(Py_TYPE(value.ptr())));
  nb::object message = checked(PyUnicode_FromFormat("%s%U, %U, %U", prefix, key_text.ptr(),
                                                      value_text.ptr(), class_text.ptr()));
  nb::object error = checked(PyObject_CallOneArg(PyExc_ValueError, message.ptr()));
  if (entry.is_valid()) note_refused_entry(error, key, position, entry);
  PyErr_SetObject(PyExc_ValueError, error.ptr());
  throw nb::python_error();
}

// One of the engine's own scalar tables, which both hold None, bool, int,
// float, str and NumPy's generic.
bool own_scalar_table(PyObject *table) {
  return table == core_types().external_scalar ||
         (table && table == resolved_late_types().internal_scalar);
}

bool admitted(PyObject *item, PyObject *table, bool own_table) {
  if (own_table) {
    if (exact_host_scalar(item)) return true;
    // Positive subtype tests of classes with metaclass `type` are conclusive.
    // The library's dates, what a date function's array holds, are told first.
    const LateTypes &late = resolved_late_types();
    if (table == late.internal_scalar && late.plain &&
        (Py_TYPE(item) == reinterpret_cast<PyTypeObject *>(PyTuple_GET_ITEM(late.date_types, 0)) ||
         Py_TYPE(item) == reinterpret_cast<PyTypeObject *>(PyTuple_GET_ITEM(late.date_types, 1))))
      return true;
    if (item == Py_None || PyLong_Check(item) || PyFloat_Check(item) || PyUnicode_Check(item) ||
        PyArray_IsScalar(item, Generic))
      return true;
    if (table == late.internal_scalar && late.plain) {
      for (Py_ssize_t i = 6; i < PyTuple_GET_SIZE(table); ++i)
        if (PyObject_TypeCheck(item, reinterpret_cast<PyTypeObject *>(PyTuple_GET_ITEM(table, i))))
          return true;
    }
  }
  return in_table(item, table);
}

void check_items(nb::handle container, PyObject *scalar_types, nb::handle key) {
  PyObject *value = container.ptr();
  const bool own_table = own_scalar_table(scalar_types);
  auto check = [&](nb::handle item, Py_ssize_t position) {
    if (!admitted(item.ptr(), scalar_types, own_table))
      refuse(VECTORIAL_PREFIX, key, container, item, position);
  };

  if (PyTuple_CheckExact(value)) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(value); ++i)
      check(nb::borrow(PyTuple_GET_ITEM(value, i)), i);
    return;
  }
  if (PyList_CheckExact(value)) {
    // The size is read again at every step, as the list iterator does.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i)
      check(nb::borrow(PyList_GET_ITEM(value, i)), i);
    return;
  }
  if (own_table && numpy_scalar_items(value)) return;
  if (own_table && plain_array(value) &&
      PyArray_NDIM(reinterpret_cast<PyArrayObject *>(value)) == 1 &&
      PyArray_TYPE(reinterpret_cast<PyArrayObject *>(value)) == NPY_OBJECT) {
    for_each_object(value, check);
    return;
  }
  nb::object iterator = checked(PyObject_GetIter(value));
  for (Py_ssize_t position = 0; PyObject *next = PyIter_Next(iterator.ptr()); ++position)
    check(nb::steal(next), position);
  if (PyErr_Occurred()) throw nb::python_error();
}

} // namespace

void validate_value(nb::handle value, nb::handle scalar_types, nb::handle vectorial_types,
                    nb::handle key) {
  if (in_table(value.ptr(), vectorial_types.ptr())) {
    check_items(value, scalar_types.ptr(), key);
  } else if (!admitted(value.ptr(), scalar_types.ptr(), own_scalar_table(scalar_types.ptr()))) {
    refuse(SCALAR_PREFIX, key, value);
  }
}

namespace {

// _validate_value as the module `validator` names it now.
void validate_with(const ValidatorNames &names, nb::handle value, nb::handle scalar_types,
                   nb::handle vectorial_types, nb::handle key) {
  if (is_native_validator_function(ValidatorFunction::validate_value, names.validate_value))
    validate_value(value, scalar_types, vectorial_types, key);
  else
    names.validate_value(value, scalar_types, vectorial_types, key);
}

} // namespace

void validate_external_value(nb::handle key, nb::handle value) {
  if (!validator_names_original()) {
    const ValidatorNames names = validator_names();
    validate_with(names, value, names.external_scalar, names.external_vectorial, key);
    return;
  }
  if (exact_host_scalar(value.ptr())) return;
  validate_value(value, core_types().external_scalar, core_types().external_vectorial, key);
}

void validate_external_values(nb::handle dict_values) {
  for_each_item(dict_values, validate_external_value);
}

void validate_internal_value(nb::handle value) {
  if (!validator_names_original()) {
    const ValidatorNames names = validator_names();
    validate_with(names, value, names.internal_scalar, names.internal_vectorial, nb::none());
    return;
  }
  if (exact_host_scalar(value.ptr()) || exact_numpy_scalar(value.ptr())) return;
  validate_value(value, late_types().internal_scalar, core_types().internal_vectorial, Py_None);
}

} // namespace tamblix::boundary
