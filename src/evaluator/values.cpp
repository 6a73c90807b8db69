#include "evaluator/values.h"

#include <algorithm>
#include <cstring>

#include "common/limits.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "common/raised_exception.h"
#include "evaluator/state.h"
#include "operators/value_size.h"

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

// Whether two str hold the same text (one representation per text).
bool same_text(PyObject *a, PyObject *b) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(a);
  if (length != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return false;
  return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b),
                     static_cast<std::size_t>(length) * PyUnicode_KIND(a)) == 0;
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

// The element kind that the array constructor gives a value on its own: an
// array its own, a host scalar the kind that the constructor reads it as, and
// anything else (none, big integers, dates, ...) the general object kind.
nb::object element_descr(PyObject *item) {
  if (PyArray_Check(item))
    return nb::borrow(
        reinterpret_cast<PyObject *>(PyArray_DESCR(reinterpret_cast<PyArrayObject *>(item))));
  if (PyArray_IsScalar(item, Generic))
    return checked(reinterpret_cast<PyObject *>(PyArray_DescrFromScalar(item)));
  if (PyUnicode_Check(item)) {
    PyArray_Descr *descr = PyArray_DescrNewFromType(NPY_UNICODE);
    if (!descr) throw nb::python_error();
    nb::object owner = nb::steal(reinterpret_cast<PyObject *>(descr));
    Py_ssize_t length = std::max<Py_ssize_t>(PyUnicode_GET_LENGTH(item), 1);
    check_value_size(length); // also keeps the element size within NumPy's range
    PyDataType_SET_ELSIZE(descr, static_cast<npy_intp>(length) * 4);
    return owner;
  }
  int type = NPY_OBJECT;
  if (PyBool_Check(item)) {
    type = NPY_BOOL;
  } else if (PyFloat_Check(item)) {
    type = NPY_DOUBLE;
  } else if (PyLong_Check(item)) {
    int overflow = 0;
    PyLong_AsLongLongAndOverflow(item, &overflow);
    if (PyErr_Occurred()) PyErr_Clear();
    if (!overflow) type = NPY_INT64;
  }
  return checked(reinterpret_cast<PyObject *>(PyArray_DescrFromType(type)));
}

// The characters per element of the array that the constructor builds from
// `values` (numbers become text as wide as NumPy writes them: a float 32
// characters, ...); 0 when the result holds no fixed-width text.
std::int64_t text_width(nb::handle values) {
  nb::object common;
  Py_ssize_t count = PyList_GET_SIZE(values.ptr());
  for (Py_ssize_t i = 0; i < count; ++i) {
    nb::object descr = element_descr(PyList_GET_ITEM(values.ptr(), i));
    if (!common) {
      common = descr;
      continue;
    }
    PyArray_Descr *promoted = PyArray_PromoteTypes(reinterpret_cast<PyArray_Descr *>(common.ptr()),
                                                   reinterpret_cast<PyArray_Descr *>(descr.ptr()));
    if (!promoted) {
      PyErr_Clear(); // kinds without a common one: the constructor reports them
      return 0;
    }
    common = nb::steal(reinterpret_cast<PyObject *>(promoted));
  }
  if (!common) return 0;
  auto *descr = reinterpret_cast<PyArray_Descr *>(common.ptr());
  if (descr->type_num == NPY_UNICODE) return PyDataType_ELSIZE(descr) / 4;
  if (descr->type_num == NPY_STRING) return PyDataType_ELSIZE(descr);
  return 0;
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
  // What the constructor would build: the elements of every array element and
  // one per scalar, times the text width of the result when texts are
  // involved.  Variable-width text takes its elements' own lengths, and any
  // text beside it as many characters as it holds.
  std::int64_t elements = 0, characters = 0;
  bool texts = false, variable_width = false;
  Py_ssize_t count = PyList_GET_SIZE(values.ptr());
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject *item = PyList_GET_ITEM(values.ptr(), i);
    std::int64_t text = -1;
    if (PyArray_Check(item)) {
      auto *array = reinterpret_cast<PyArrayObject *>(item);
      elements += PyArray_SIZE(array);
      texts = texts || PyArray_TYPE(array) == NPY_UNICODE || PyArray_TYPE(array) == NPY_STRING;
      variable_width = variable_width || PyArray_DESCR(array)->kind == 'T';
      text = operators::text_array_characters(item);
    } else {
      elements += 1;
      texts = texts || PyUnicode_Check(item);
      if (PyUnicode_Check(item)) text = PyUnicode_GET_LENGTH(item);
    }
    if (text > 0) characters = saturating_size_sum(characters, text);
  }
  check_value_size(elements);
  if (variable_width)
    check_value_size(characters);
  else if (texts)
    check_value_size(saturating_size_product(elements, text_width(values)));
  return checked(PyObject_CallOneArg(state().np_array.ptr(), values.ptr()));
}

nb::object fresh_copy(nb::handle array) {
  return checked(PyArray_NewCopy(reinterpret_cast<PyArrayObject *>(array.ptr()), NPY_CORDER));
}

} // namespace tamblix::evaluator
