/*
 * Matches vectorcall arguments to named parameters, and reads integer arguments saturated to a
 * limit. Parameter names are interned on first use and recorded, so that release_interned_names
 * can drop them. read_arguments matches each keyword first by identity against those objects and
 * then by text, and fills `values` with borrowed references.
 */
#include "platform/dates/arguments.h"

#include <nanobind/nanobind.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/python_calls.h"
#include "common/utf8.h"
#include "platform/dates/errors.h"

namespace tamblix::dates {
namespace {

// Keyword names are short ASCII texts: compare their bytes directly.
bool same_name(PyObject *key, const char *name) {
  // For compact ASCII, strncmp compares the key's length in bytes, and name[length] must end the
  // name: the key "day" (length 3) against "days" compares equal over 3 bytes, but name[3] is 's',
  // so they do not match.
  if (!PyUnicode_IS_COMPACT_ASCII(key)) return PyUnicode_CompareWithASCIIString(key, name) == 0;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(key);
  return std::strncmp(static_cast<const char *>(PyUnicode_DATA(key)), name, length) == 0 &&
         name[length] == '\0';
}

std::vector<InternedName *> &interned_names() {
  static std::vector<InternedName *> names;
  return names;
}

} // namespace

PyObject *interned(InternedName &name) {
  if (name.object == nullptr) {
    name.object = tamblix::interned(name.text).release().ptr();
    // Recorded only once, because `object` is set from then on.
    interned_names().push_back(&name);
  }
  return name.object;
}

void release_interned_names() {
  for (InternedName *name : interned_names())
    Py_CLEAR(name->object);
  interned_names().clear();
}

void read_arguments(const char *function, InternedName *params, size_t count, size_t required,
                    PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject **values) {
  const auto prefix = [function] { return std::string(function) + "() "; };
  if (static_cast<size_t>(nargs) > count)
    raise(PyExc_TypeError, prefix() + "takes at most " + std::to_string(count) +
                               " positional arguments (" + std::to_string(nargs) + " given)");
  for (size_t i = 0; i < count; ++i) {
    // Positional values come first; a keyword naming one of them is then rejected as a repeat
    // below.
    values[i] = i < static_cast<size_t>(nargs) ? args[i] : nullptr;
    // Interned here so that the identity test below can find every parameter.
    interned(params[i]);
  }
  const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject *key = PyTuple_GET_ITEM(kwnames, k);
    size_t index = 0;
    // Keywords are matched by pointer first; only if none matches are the texts compared.
    while (index < count && params[index].object != key)
      ++index;
    if (index == count) {
      index = 0;
      while (index < count && !same_name(key, params[index].text))
        ++index;
    }
    if (index == count)
      raise(PyExc_TypeError,
            prefix() + "got an unexpected keyword argument '" + utf8_of(key) + "'");
    if (values[index])
      raise(PyExc_TypeError,
            prefix() + "got multiple values for argument '" + utf8_of(key) + "'");
    // In the vectorcall layout, keyword values follow the positional ones in `args`.
    values[index] = args[nargs + k];
  }
  // Only the first `required` parameters are checked; the rest are optional.
  for (size_t i = 0; i < required; ++i)
    if (!values[i])
      raise(PyExc_TypeError,
            prefix() + "missing required argument '" + std::string(params[i].text) + "'");
}

// PyNumber_Index accepts anything with __index__, and checked turns its failure into an exception.
// Overflow saturates by sign: with limit 1000, 10**30 gives 1000 and -5000 gives -1000.
std::int64_t bounded_integer(PyObject *value, std::int64_t limit) {
  nanobind::object index = checked(PyNumber_Index(value));
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // -1 is also a valid result, so only a pending error marks a failure.
  if (number == -1 && PyErr_Occurred()) throw nanobind::python_error();
  if (overflow > 0 || number > limit) return limit;
  if (overflow < 0 || number < -limit) return -limit;
  return number;
}

} // namespace tamblix::dates
