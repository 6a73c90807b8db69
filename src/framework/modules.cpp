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
  struct Key {
    const char *known; // the name's text, kept with the key
    const char *given; // where a caller last gave it (names are mostly literals)
    PyObject *key;
  };
  static Key keys[32] = {};
  // Where the name was last given first: one comparison instead of a scan of
  // names that share long prefixes (the text is still compared, as a pointer
  // may since hold another name).
  for (const Key &entry : keys)
    if (entry.given == name && std::strcmp(entry.known, name) == 0) return entry.key;
  for (Key &entry : keys) {
    if (entry.known && std::strcmp(entry.known, name) == 0) {
      entry.given = name;
      return entry.key;
    }
    if (entry.known) continue;
    nanobind::object made = checked(PyUnicode_InternFromString(name));
    const char *text = PyUnicode_AsUTF8(made.ptr()); // lives as long as the key
    if (!text) throw nanobind::python_error();
    entry = {text, name, made.release().ptr()};
    return entry.key;
  }
  return nullptr; // more names than kept: an ordinary look-up
}

} // namespace

nanobind::object module_if_loaded(const char *name) {
  nanobind::object key;
  if (PyObject *kept = module_key(name))
    key = nanobind::borrow(kept);
  else
    key = nanobind::str(name);
  // sys.modules itself: a module found there has been imported (the import
  // machinery's own look-up would also ask the module's spec, at some cost).
  PyObject *module = PyDict_GetItemWithError(PyImport_GetModuleDict(), key.ptr());
  if (module) return nanobind::borrow(module);
  if (PyErr_Occurred()) throw nanobind::python_error();
  return nanobind::object();
}

nanobind::module_ loaded_module(const char *name) {
  if (nanobind::object module = module_if_loaded(name); module.is_valid())
    return nanobind::borrow<nanobind::module_>(module);
  return nanobind::module_::import_(name);
}

void log_deprecated(const char *module_name, const char *text) {
  loaded_module(module_name).attr("log").attr("deprecated")(text);
}

} // namespace tamblix::framework
