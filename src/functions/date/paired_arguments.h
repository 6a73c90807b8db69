// What date_delta and dates_diff share: their own pairing of two arguments, where
// one value facing a list or an array is spread over its length, and element
// calls through the function's module-level name, read again for every element.
#pragma once

#include <Python.h>

#include <optional>

#include <nanobind/nanobind.h>

#include "common/followed_array.h"

#include "framework/descriptor.h"

namespace tamblix::functions::date {

namespace nb = nanobind;

// isinstance(value, (list, np.ndarray)).  Runs Python code (a `__class__` property).
bool is_sequence(nb::handle value);

// isinstance(value, type).  Runs Python code (a `__class__` property).
bool is_instance(nb::handle value, nb::handle type);

// One side of a pairing: a list or an array, or one value standing for every
// position of the other side (kept once, never repeated in memory).  An array
// is followed along the walk (common/followed_array.h).
class Side {
public:
  static Side sequence(nb::handle value) { return Side(value, false); }
  static Side spread(nb::handle value) { return Side(value, true); }

  bool is_spread() const { return spread_; }
  nb::handle value() const { return value_; }
  // len() of a sequence.  Runs Python code (a list subclass's `__len__`).
  Py_ssize_t length() const;
  // The element at `index`: the spread value, or the sequence's item (along the
  // first axis of an array).  The sequence is looked at again first: ValueError
  // with common_length's `mismatch` once other code (an element call, a signal
  // handler, another thread) has made it longer or shorter than the length the
  // sides agreed on.  Runs Python code.
  nb::object at(Py_ssize_t index);

private:
  friend Py_ssize_t common_length(Side &first, Side &second, const char *mismatch);
  Side(nb::handle value, bool spread);
  nb::object value_;
  bool spread_;
  std::optional<FollowedArray> entries_; // of a plain array
  Py_ssize_t agreed_ = -1;               // the length both sides share
  const char *mismatch_ = nullptr;
};

// The length both sides share: the sequence's for a spread side, otherwise
// ValueError `mismatch` when their lengths differ.  Runs Python code.
Py_ssize_t common_length(Side &first, Side &second, const char *mismatch);

// The date module's own name of a function (`func_<name>`), read again at every
// call: this function's body runs directly while the name still holds it, and
// whatever was put in its place is called otherwise.
class OwnName {
public:
  OwnName(const char *member, framework::Body body) : member_(member), body_(body) {}
  // Whether the name holds the function now.  Runs no Python code.
  bool holds_own() const;
  // Calls what the name holds with four positional arguments.  Runs Python code.
  nb::object call(nb::handle a, nb::handle b, nb::handle c, nb::handle d) const;

private:
  nb::object current() const;
  PyObject *name() const; // the member's name, interned once
  const char *member_;
  framework::Body body_;
  mutable PyObject *name_ = nullptr;
};

// The array of the element calls own(first[i], second[i], third, fourth) for the
// `size` positions, in order.  Runs Python code.
nb::object paired_calls(const OwnName &own, Side &first, Side &second, Py_ssize_t size,
                        nb::handle third, nb::handle fourth);

} // namespace tamblix::functions::date
