/*
 * Reads the miscellaneous module's names afresh at each call, and turns a failed mask subscript
 * into a ValueError when the array changed since it was held.
 */
#include "functions/miscellaneous/misc_support.h"

#include <string>

#include "framework/errors.h"
#include "framework/modules.h"

namespace tamblix::functions::miscellaneous {

nb::object misc_global(const char *name) {
  return framework::loaded_module("tamblix.sdk.engines.expression.functions.miscellaneous")
      .attr(name);
}

void log_deprecated(const char *text) {
  misc_global("log").attr("deprecated")(text);
}

bool is_native(nb::handle bound, const char *submodule, const char *name) {
  const std::string module = std::string("tamblix._native.") + submodule;
  // Compared by identity, so any rebinding of the name counts as replaced, even to a function that
  // behaves the same.
  return framework::loaded_module(module.c_str()).attr(name).ptr() == bound.ptr();
}

void check_unchanged(const HeldArray &held, const char *name) {
  if (!held.unchanged())
    framework::raise_error(PyExc_ValueError,
                           std::string("The array ") + name + " changed during the call.");
}

void raise_subscript_error(const HeldArray &held, const char *name) {
  // Only an IndexError from a changed array is rewritten; any other error, or one from an
  // unchanged array, passes through at the throw below.
  if (PyErr_ExceptionMatches(PyExc_IndexError) && !held.unchanged()) {
    // Cleared so that check_unchanged's ValueError is the error raised in place of the IndexError.
    PyErr_Clear();
    check_unchanged(held, name);
  }
  throw nb::python_error();
}

nb::object masked(const HeldArray &held, nb::handle array, nb::handle mask, const char *name) {
  PyObject *kept = PyObject_GetItem(array.ptr(), mask.ptr());
  if (!kept) raise_subscript_error(held, name);
  return nb::steal(kept);
}

} // namespace tamblix::functions::miscellaneous
