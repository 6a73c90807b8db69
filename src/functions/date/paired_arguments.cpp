/*
 * Pairs two arguments for element calls. A Side wraps a list, an array or one spread value.
 * common_length fixes the length both sides share and stores it, with the mismatch message, in
 * each side. paired_calls then reads both sides at each position and calls through OwnName.
 * common_length must run before any at, since at compares the sequence's current size with the
 * agreed length. OwnName looks its module-level name up again at every call, so a rebinding made
 * during the walk takes effect from the next element.
 */
#include "functions/date/paired_arguments.h"

#include "common/numpy.h"
#include "common/python_calls.h"
#include "framework/call_scope.h"
#include "framework/errors.h"
#include "framework/modules.h"
#include "functions/date/date_support.h"

namespace tamblix::functions::date {

bool is_instance(nb::handle value, nb::handle type) {
  const int answer = PyObject_IsInstance(value.ptr(), type.ptr());
  // PyObject_IsInstance gives -1 with the exception set; it becomes a C++ exception here rather
  // than a true result.
  if (answer < 0) throw nb::python_error();
  return answer;
}

bool is_sequence(nb::handle value) {
  // The exact checks come first so that plain lists and arrays answer without isinstance, which
  // may run Python code.
  if (PyList_CheckExact(value.ptr()) || PyArray_CheckExact(value.ptr())) return true;
  return is_instance(value, reinterpret_cast<PyObject *>(&PyList_Type)) ||
         is_instance(value, reinterpret_cast<PyObject *>(&PyArray_Type));
}

Side::Side(nb::handle value, bool spread) : value_(nb::borrow(value)), spread_(spread) {
  // Only a non-spread exact array gets a followed view; lists and subclasses are read through the
  // other paths of at.
  if (!spread && PyArray_CheckExact(value.ptr())) entries_.emplace(value);
}

Py_ssize_t Side::length() const {
  const Py_ssize_t size = PyObject_Length(value_.ptr());
  if (size < 0) throw nb::python_error();
  return size;
}

nb::object Side::at(Py_ssize_t index) {
  // A spread side gives the same object at every index and never checks a length.
  if (spread_) return value_;
  if (entries_) {
    entries_->follow();
    if (entries_->length() != agreed_) framework::raise_error(PyExc_ValueError, mismatch_);
    return entries_->item(index);
  }
  if (PyList_CheckExact(value_.ptr())) { // its size and item read with no code run between
    if (PyList_GET_SIZE(value_.ptr()) != agreed_)
      framework::raise_error(PyExc_ValueError, mismatch_);
    // PyList_GET_ITEM gives a borrowed reference, so the item is borrowed into a new one before
    // any later code can drop it from the list.
    return nb::borrow(PyList_GET_ITEM(value_.ptr(), index));
  }
  if (length() != agreed_) framework::raise_error(PyExc_ValueError, mismatch_);
  // Other code may change the sequence while the item is read: a read past its
  // new end is the mismatch too.
  PyObject *item = PySequence_GetItem(value_.ptr(), index);
  // Only an IndexError is looked at: if the length has moved it is reported as the mismatch, and
  // any other IndexError is raised again unchanged.
  if (!item && PyErr_ExceptionMatches(PyExc_IndexError)) {
    nb::python_error error; // taken, so that the length can be asked
    if (length() != agreed_) framework::raise_error(PyExc_ValueError, mismatch_);
    throw error;
  }
  // A null item with any other error set reaches checked.
  return checked(item);
}

Py_ssize_t common_length(Side &first, Side &second, const char *mismatch) {
  const Py_ssize_t size = first.is_spread() ? second.length() : first.length();
  // For example, lists of 3 and 4 items raise `mismatch`, while a spread value facing a list of 5
  // gives 5.
  if (!first.is_spread() && !second.is_spread() && second.length() != size)
    framework::raise_error(PyExc_ValueError, mismatch);
  // Both sides get the same length and message, so at on either side checks against it.
  for (Side *side : {&first, &second}) {
    side->agreed_ = size;
    side->mismatch_ = mismatch;
  }
  return size;
}

PyObject *OwnName::name() const {
  return kept_interned(name_, member_);
}

nb::object OwnName::current() const {
  return checked(PyObject_GetAttr(
      framework::loaded_module("tamblix.sdk.engines.expression.functions.date").ptr(), name()));
}

bool OwnName::holds_own() const {
  PyObject *dict = PyModule_GetDict(
      framework::loaded_module("tamblix.sdk.engines.expression.functions.date").ptr());
  // The module dict is read directly, with a borrowed result and null without an error when the
  // name is absent, so no module attribute hook runs.
  PyObject *held = PyDict_GetItemWithError(dict, name());
  if (!held && PyErr_Occurred()) throw nb::python_error();
  const framework::NativeFunction *native = held ? framework::as_native_function(held) : nullptr;
  return native && native->descriptor().body == body_;
}

nb::object OwnName::call(nb::handle a, nb::handle b, nb::handle c, nb::handle d) const {
  nb::object held = current();
  const nb::handle args[] = {a, b, c, d};
  const framework::NativeFunction *native = framework::as_native_function(held);
  // Equal body pointers mean the name still holds this function, so the body runs directly with
  // the four arguments.
  if (native && native->descriptor().body == body_) return body_(framework::Arguments(args, 4));
  return framework::call_formula_function(held, args, 4);
}

nb::object paired_calls(const OwnName &own, Side &first, Side &second, Py_ssize_t size,
                        nb::handle third, nb::handle fourth) {
  std::vector<nb::object> results;
  results.reserve(static_cast<std::size_t>(size));
  framework::CallScope scope;
  for (Py_ssize_t i = 0; i < size; ++i) {
    nb::object a = first.at(i), b = second.at(i);
    // An invalid element ends the walk, and the results gathered so far make the array.
    if (!a.is_valid() || !b.is_valid()) break;
    results.push_back(own.call(a, b, third, fourth));
  }
  return array_of_results(results);
}

} // namespace tamblix::functions::date
