// Which operations of an engine are replaced: by its class, by its instance
// dictionary, or through the module-level names of `base` they read.
#include "boundary/engine_state.h"
#include "boundary/watched_module.h"

namespace tamblix::boundary::facade {

EngineState state;

namespace {

// Which operations a class replaces, remembered per type version: any change
// to a class (or its bases) gives it a new version tag.
struct ReplacedEntry {
  PyTypeObject *type = nullptr;
  unsigned int version = 0;
  unsigned replaced = 0;
};
std::array<ReplacedEntry, 4> replaced_cache;
unsigned replaced_cache_next = 0;

bool valid_version(PyTypeObject *type) {
#ifdef Py_TPFLAGS_VALID_VERSION_TAG
  if (!(type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG)) return false;
#endif
  return type->tp_version_tag != 0;
}

unsigned replaced_by_class(PyTypeObject *type) {
  if (type->tp_getattro != PyObject_GenericGetAttr) return ~0u;
  for (const ReplacedEntry &entry : replaced_cache)
    if (entry.type == type && valid_version(type) && entry.version == type->tp_version_tag)
      return entry.replaced;
  unsigned replaced = 0;
  for (unsigned i = 0; i < OPERATION_COUNT; ++i)
    if (_PyType_Lookup(type, state.names[i]) != state.methods[i]) replaced |= 1u << i;
  if (valid_version(type)) {
    replaced_cache[replaced_cache_next] = {type, type->tp_version_tag, replaced};
    replaced_cache_next = (replaced_cache_next + 1) % replaced_cache.size();
  }
  return replaced;
}

// The namespace of the module `base` and the native originals of its names,
// looked up on first use (the module imports this extension).
//
// The module `base` is watched (boundary/watched_module.h), so that its names
// are compared with the originals again only after a change.
void resolve_globals() {
  nb::module_ module = nb::borrow<nb::module_>(state.module);
  nb::module_ base = nb::module_::import_(BASE_MODULE);
  watch_module(base);
  nb::list held;
  held.append(base.attr("__dict__"));
  held.append(base);
  for (unsigned i = 0; i < GLOBAL_COUNT; ++i) {
    if (!GLOBALS[i].native_module) continue;
    nb::object original = nb::module_::import_(GLOBALS[i].native_module).attr(GLOBALS[i].name);
    held.append(original);
    state.originals[i] = original.ptr();
  }
  module.attr("_base_globals") = held;
  state.base_globals = held[0].ptr();
  state.base_module = base.ptr();
}

// The operations whose module-level names in `base` are not the originals.
unsigned replaced_globals() {
  if (!state.base_globals) resolve_globals();
  const bool watched = is_watched(state.base_module);
  if (watched && state.checked_changes == watched_changes()) return state.replaced_globals;
  unsigned replaced = 0;
  for (unsigned i = REMOVE_QUOTE_TYPES; i < GLOBAL_COUNT; ++i)
    if (!(replaced & GLOBALS[i].readers) && !is_original(Global(i), base_global(Global(i))))
      replaced |= GLOBALS[i].readers;
  if (watched) {
    state.checked_changes = watched_changes();
    state.replaced_globals = replaced;
  }
  return replaced;
}

} // namespace

// The current value of a name of the module `base`.  Owned: the caller may run
// Python code (a comparison, a call) that rebinds the name.
nb::object base_global(Global name) {
  if (!state.base_globals) resolve_globals();
  DictRead &read = state.global_reads[name];
  if (read.valid_for(state.base_globals)) return nb::borrow(read.value);
  PyObject *value = PyDict_GetItemWithError(state.base_globals, state.global_names[name]);
  if (!value) {
    if (!PyErr_Occurred())
      PyErr_Format(PyExc_NameError, "name '%s' is not defined", GLOBALS[name].name);
    throw nb::python_error();
  }
  read.remember(state.base_globals, value);
  return nb::borrow(value);
}

bool is_original(Global name, nb::handle candidate) {
  PyObject *value = candidate.ptr();
  if (state.originals[name]) return value == state.originals[name];
  // REMOVE_QUOTE_TYPES: any exact frozenset of the two quoted kinds.
  if (value == state.quote_types) return true;
  if (!PyFrozenSet_CheckExact(value) || PySet_GET_SIZE(value) != 2) return false;
  for (const char *kind : {"str_var", "string"}) {
    int found = PySet_Contains(value, nb::str(kind).ptr());
    if (found < 0) throw nb::python_error();
    if (!found) return false;
  }
  nb::borrow<nb::module_>(state.module).attr("_quote_types") = nb::borrow(value);
  state.quote_types = value;
  return true;
}

namespace {

// The operations that an instance dict replaces.
unsigned replaced_by_instance(PyObject *dict) {
  const Py_ssize_t size = PyDict_GET_SIZE(dict);
  if (size == 0 || (size == 1 && PyDict_Contains(dict, state.parser_name) == 1)) return 0;
  unsigned replaced = 0;
  for (unsigned i = 0; i < OPERATION_COUNT; ++i) {
    int found = PyDict_Contains(dict, state.names[i]);
    if (found < 0) throw nb::python_error();
    if (found) replaced |= 1u << i;
  }
  return replaced;
}

// The answer for the last instance dict, valid while that dict is unchanged.
DictRead last_instance;
unsigned last_instance_replaced = 0;

} // namespace

unsigned replaced_operations(nb::handle self) {
  unsigned replaced = replaced_by_class(Py_TYPE(self.ptr())) | replaced_globals();
  if (Py_TYPE(self.ptr())->tp_dictoffset == 0) return replaced;
  PyObject **slot = _PyObject_GetDictPtr(self.ptr());
  if (slot && *slot && last_instance.valid_for(*slot)) return replaced | last_instance_replaced;
  nb::object dict = nb::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
  if (!dict) throw nb::python_error();
  const std::uint64_t version = dict_version(dict.ptr());
  const unsigned by_instance = replaced_by_instance(dict.ptr());
  if (dict_version(dict.ptr()) == version) {
    last_instance.remember(dict.ptr(), nullptr);
    last_instance_replaced = by_instance;
  }
  return replaced | by_instance;
}

} // namespace tamblix::boundary::facade
