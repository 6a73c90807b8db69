/*
 * Makes a module subclass whose attribute assignments and deletions bump one process-wide counter
 * before doing the usual module update. watch_module switches a module's `__class__` to that
 * subclass, and watched_changes hands out the counter so that readers can tell when any watched
 * module has changed.
 */
#include "boundary/watched_module.h"

namespace tamblix::boundary {

namespace {

PyObject *watched_type = nullptr; // borrowed: the holder module keeps it
std::uint64_t changes = 0;

void change(nb::handle module, nb::handle name, PyObject *value) {
  // Counted before the update runs, so an assignment that then fails still counts as a change.
  ++changes;
  // Calls the base module slot directly, not the subclass's `__setattr__`, which would recurse; a
  // null value deletes the name.
  if (PyModule_Type.tp_setattro(module.ptr(), name.ptr(), value) < 0) throw nb::python_error();
}

} // namespace

void bind_watched_module_type(nb::module_ &holder) {
  nb::dict namespace_;
  namespace_["__module__"] = holder.attr("__name__");
  namespace_["__setattr__"] = nb::cpp_function(
      [](nb::handle module, nb::handle name, nb::handle value) {
        change(module, name, value.ptr());
      },
      nb::is_method(), nb::name("__setattr__"), nb::arg("name"), nb::arg("value").none());
  namespace_["__delattr__"] =
      nb::cpp_function([](nb::handle module, nb::handle name) { change(module, name, nullptr); },
                       nb::is_method(), nb::name("__delattr__"), nb::arg("name"));
  nb::handle type(reinterpret_cast<PyObject *>(&PyType_Type));
  nb::handle module_type(reinterpret_cast<PyObject *>(&PyModule_Type));
  // Calling `type(name, bases, namespace)` makes a new subclass of the module type; `__module__`
  // names the holder as its home.
  holder.attr("_WatchedModule") = type("_WatchedModule", nb::make_tuple(module_type), namespace_);
  watched_type = holder.attr("_WatchedModule").ptr();
}

bool watch_module(nb::handle module) {
  if (is_watched(module.ptr())) return true;
  // An error from this `__class__` assignment is cleared and reported as false.
  if (PyObject_SetAttrString(module.ptr(), "__class__", watched_type) == 0) return true;
  PyErr_Clear();
  return false;
}

bool is_watched(PyObject *module) {
  // An exact type match: a further subclass of the watched class does not count as watched.
  return reinterpret_cast<PyObject *>(Py_TYPE(module)) == watched_type;
}

std::uint64_t watched_changes() {
  return changes;
}

} // namespace tamblix::boundary
