// Which operations of an engine are replaced: by its class, by its instance
// dictionary, or through the module-level names of `base` they read.
#include "boundary/engine_state.h"
#include "common/python_calls.h"
#include "common/type_version.h"
#include "common/watched_names.h"
#include "evaluator/state.h"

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

unsigned replaced_by_class(PyTypeObject *type) {
  if (type->tp_getattro != PyObject_GenericGetAttr) return ~0u;
  const unsigned int version = type_version(type);
  for (const ReplacedEntry &entry : replaced_cache)
    if (entry.type == type && version != 0 && entry.version == version) return entry.replaced;
  unsigned replaced = 0;
  for (unsigned i = 0; i < OPERATION_COUNT; ++i)
    if (_PyType_Lookup(type, state.names[i]) != state.methods[i]) replaced |= 1u << i;
  // The lookups give the class a tag when it had none.
  if (const unsigned int found = type_version(type)) {
    replaced_cache[replaced_cache_next] = {type, found, replaced};
    replaced_cache_next = (replaced_cache_next + 1) % replaced_cache.size();
  }
  return replaced;
}

// REMOVE_QUOTE_TYPES counts as the original when it is any exact frozenset of
// the two quoted kinds.
bool same_quote_types(unsigned, nb::handle value) {
  if (!PyFrozenSet_CheckExact(value.ptr()) || PySet_GET_SIZE(value.ptr()) != 2) return false;
  for (const char *kind : {"str_var", "string"}) {
    int found = PySet_Contains(value.ptr(), nb::str(kind).ptr());
    if (found < 0) throw nb::python_error();
    if (!found) return false;
  }
  return true;
}

// The operations whose module-level names in `base` are not the originals.
unsigned replaced_globals() {
  const std::uint64_t replaced_names = watched_base_names().replaced();
  unsigned replaced = 0;
  for (unsigned i = 0; replaced_names >> i; ++i)
    if (replaced_names >> i & 1) replaced |= GLOBALS[i].readers;
  // The native listing also stands for the interpreter's own parse and visitor,
  // which tokenize_expression calls.
  if (evaluator::tokenize_names_replaced()) replaced |= bit(TOKENIZE);
  return replaced;
}

} // namespace

WatchedNames detail::base_names("_facade_names");

WatchedNames &detail::attach_base_names() {
  std::vector<WatchedNames::Name> names;
  for (const GlobalName &global : GLOBALS) {
    nb::object original;
    if (global.original_home)
      original = nb::module_::import_(global.original_home).attr(global.name);
    names.push_back({global.name, original});
  }
  base_names.attach(nb::module_::import_(modules::FACADE).attr("__dict__"), std::move(names),
                    same_quote_types);
  return base_names;
}

namespace {

// The operations that an instance dict replaces.
unsigned replaced_by_instance(PyObject *dict) {
  const Py_ssize_t size = PyDict_GET_SIZE(dict);
  if (size == 0) return 0;
  if (size == 1) {
    // The entry `__init__` makes, under the very name it sets.
    Py_ssize_t position = 0;
    PyObject *key, *value;
    if (PyDict_Next(dict, &position, &key, &value) && key == state.parser_name) return 0;
  }
  unsigned replaced = 0;
  for (unsigned i = 0; i < OPERATION_COUNT; ++i) {
    int found = PyDict_Contains(dict, state.names[i]);
    if (found < 0) throw nb::python_error();
    if (found) replaced |= 1u << i;
  }
  return replaced;
}

// The answer for the last instance dict, valid while that dict keeps its
// version (0: no answer kept; instance dicts have versions on CPython 3.11 only).
PyObject *last_instance = nullptr; // compared only
std::uint64_t last_instance_version = 0;
unsigned last_instance_replaced = 0;

} // namespace

unsigned replaced_operations(nb::handle self) {
  unsigned replaced = replaced_by_class(Py_TYPE(self.ptr())) | replaced_globals();
  if (Py_TYPE(self.ptr())->tp_dictoffset == 0) return replaced;
  PyObject **slot = _PyObject_GetDictPtr(self.ptr());
  if (last_instance_version != 0 && slot && *slot == last_instance &&
      unwatched_dict_version(*slot) == last_instance_version)
    return replaced | last_instance_replaced;
  nb::object dict = slot && *slot ? nb::borrow(*slot)
                                  : checked(PyObject_GenericGetDict(self.ptr(), nullptr));
  const std::uint64_t version = unwatched_dict_version(dict.ptr());
  const unsigned by_instance = replaced_by_instance(dict.ptr());
  if (version != 0 && unwatched_dict_version(dict.ptr()) == version) {
    last_instance = dict.ptr();
    last_instance_version = version;
    last_instance_replaced = by_instance;
  }
  return replaced | by_instance;
}

} // namespace tamblix::boundary::facade
