#include "framework/modules.h"

#include <cstring>
#include <utility>

#include "common/python_calls.h"

namespace tamblix::framework {
namespace {

// The key of a module name in sys.modules, made once per name: an interned str
// keeps its hash, so a look-up hashes nothing.  Module names are few; the keys
// are kept for the process.
PyObject *module_key(const char *name) {
  static std::pair<const char *, PyObject *> keys[32] = {};
  for (auto &[known, key] : keys) {
    if (known && std::strcmp(known, name) == 0) return key;
    if (known) continue;
    nanobind::object made = checked(PyUnicode_InternFromString(name));
    const char *text = PyUnicode_AsUTF8(made.ptr()); // lives as long as the key
    if (!text) throw nanobind::python_error();
    key = made.release().ptr();
    known = text;
    return key;
  }
  return nullptr; // more names than kept: an ordinary look-up
}

} // namespace

nanobind::module_ loaded_module(const char *name) {
  nanobind::object key;
  if (PyObject *kept = module_key(name))
    key = nanobind::borrow(kept);
  else
    key = nanobind::str(name);
  // sys.modules itself: a module found there has been imported (the import
  // machinery's own look-up would also ask the module's spec, at some cost).
  PyObject *module = PyDict_GetItemWithError(PyImport_GetModuleDict(), key.ptr());
  if (module) return nanobind::borrow<nanobind::module_>(module);
  if (PyErr_Occurred()) throw nanobind::python_error();
  return nanobind::module_::import_(name);
}

} // namespace tamblix::framework
