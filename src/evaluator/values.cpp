#include "evaluator/values.h"

#include <algorithm>
#include <vector>

#include "common/interrupts.h"
#include "common/limits.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "common/raised_exception.h"
#include "common/same_text.h"
#include "evaluator/state.h"
#include "framework/elementwise.h"

namespace tamblix::evaluator {

namespace {

bool all_digits(PyObject *text) {
  Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  if (length == 0) return false;
  int kind = PyUnicode_KIND(text);
  const void *data = PyUnicode_DATA(text);
  for (Py_ssize_t i = 0; i < length; ++i)
    if (!Py_UNICODE_ISDIGIT(PyUnicode_READ(kind, data, i))) return false;
  return true;
}

// Raises KeyError(message) with the pending KeyError of a failed lookup as its
// cause and context, as `raise KeyError(message) from error` does.
[[noreturn]] void raise_not_found(const char *format, nb::handle name) {
  nb::object cause = nb::steal(take_raised_exception());
  nb::object message = checked(PyUnicode_FromFormat(format, name.ptr()));
  nb::object error = checked(PyObject_CallOneArg(PyExc_KeyError, message.ptr()));
  PyException_SetCause(error.ptr(), Py_NewRef(cause.ptr()));
  PyException_SetContext(error.ptr(), cause.release().ptr());
  raise_again(error.release().ptr());
  throw nb::python_error();
}

constexpr const char *VARIABLE_NOT_FOUND = "'Variable not found: '%S'";

// The KeyError(key) of a dict's failed lookup.
void set_key_error(nb::handle key) {
  PyErr_SetObject(PyExc_KeyError, checked(PyTuple_Pack(1, key.ptr())).ptr());
}

// mapping[key], with the dict's own lookup for an exact dict (whose missing
// key raises KeyError(key), as dict.__getitem__ does).
nb::object lookup(nb::handle mapping, nb::handle key, const char *not_found) {
  PyObject *value;
  if (PyDict_CheckExact(mapping.ptr())) {
    value = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
    if (value) return nb::borrow(value);
    if (!PyErr_Occurred()) set_key_error(key);
  } else {
    value = PyObject_GetItem(mapping.ptr(), key.ptr());
    if (value) return nb::steal(value);
  }
  if (PyErr_ExceptionMatches(PyExc_KeyError)) raise_not_found(not_found, key);
  throw nb::python_error();
}

} // namespace

nb::object text_of(nb::handle child) {
  if (PyUnicode_CheckExact(child.ptr())) return nb::borrow(child);
  if (PyUnicode_Check(child.ptr())) return checked(PyUnicode_FromObject(child.ptr()));
  return checked(PyObject_Str(child.ptr()));
}

nb::object number_value(nb::handle text) {
  if (PyUnicode_Check(text.ptr())) {
    if (all_digits(text.ptr())) return checked(PyLong_FromUnicodeObject(text.ptr(), 10));
    return checked(PyFloat_FromString(text.ptr()));
  }
  if (truth(text.attr("isdigit")())) return checked(PyNumber_Long(text.ptr()));
  return checked(PyNumber_Float(text.ptr()));
}

nb::object strip_quotes(nb::handle text) {
  nb::object str = checked(PyObject_Str(text.ptr()));
  Py_ssize_t length = PyUnicode_GET_LENGTH(str.ptr());
  return checked(PyUnicode_Substring(str.ptr(), 1, std::max<Py_ssize_t>(length - 1, 0)));
}

nb::object lookup_variable(nb::handle variables, nb::handle name) {
  return lookup(variables, name, VARIABLE_NOT_FOUND);
}

std::ptrdiff_t find_named(const NamedValues &variables, nb::handle name) {
  for (std::size_t i = 0; i < variables.count; ++i)
    if (variables.names[i].is(name)) return static_cast<std::ptrdiff_t>(i);
  // Both sides are exact str: equal texts are equal keys.
  for (std::size_t i = 0; i < variables.count; ++i)
    if (same_text(variables.names[i].ptr(), name.ptr())) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

void raise_variable_not_found(nb::handle name) {
  set_key_error(name);
  raise_not_found(VARIABLE_NOT_FOUND, name);
}

nb::object lookup_function(nb::handle functions, nb::handle name) {
  return lookup(functions, name, "Function not found: '%S'");
}

nb::object list_literal_array(nb::handle values) {
  // A formula of millions of items makes a list as long: it is measured and
  // made in pieces that poll, over items held here.
  std::vector<nb::object> items;
  items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(values.ptr())));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.ptr()); ++i)
    items.push_back(nb::borrow(PyList_GET_ITEM(values.ptr(), i)));
  BuiltSize size;
  for (const nb::object &item : items) {
    poll_interrupts();
    size.add(item);
  }
  check_value_size(size.size(), size.largest());
  return framework::array_of_values(items);
}

nb::object fresh_copy(nb::handle array) {
  return checked(PyArray_NewCopy(reinterpret_cast<PyArrayObject *>(array.ptr()), NPY_CORDER));
}

} // namespace tamblix::evaluator
