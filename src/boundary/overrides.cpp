// Which operations of an engine are replaced: by its class, by its instance
// dictionary, or through the module-level names of `base` they read.
#include "boundary/engine_state.h"
#include "common/instance_values.h"
#include "common/python_calls.h"
#include "common/type_version.h"
#include "common/watched_names.h"
#include "evaluator/state.h"

namespace tamblix::boundary::facade {

EngineState state;

namespace {

// What a class does to its engines: which operations it replaces, and
// whether it has an attribute named `parser`.
struct ClassFacts {
  unsigned replaced = 0;
  bool has_parser = false;
};

// The facts of a class, remembered per type version: any change to a class
// (or its bases) gives it a new version tag.
struct ClassEntry {
  PyTypeObject *type = nullptr;
  unsigned int version = 0;
  ClassFacts facts;
};
std::array<ClassEntry, 4> class_cache;
unsigned class_cache_next = 0;

ClassFacts facts_of_class(PyTypeObject *type) {
  if (type->tp_getattro != PyObject_GenericGetAttr) return {~0u, true};
  const unsigned int version = type_version(type);
  for (const ClassEntry &entry : class_cache)
    if (entry.type == type && version != 0 && entry.version == version) return entry.facts;
  ClassFacts facts;
  for (unsigned i = 0; i < OPERATION_COUNT; ++i)
    if (_PyType_Lookup(type, state.names[i]) != state.methods[i]) facts.replaced |= 1u << i;
  facts.has_parser = _PyType_Lookup(type, state.parser_name) != nullptr;
  // The lookups give the class a tag when it had none.
  if (const unsigned int found = type_version(type)) {
    class_cache[class_cache_next] = {type, found, facts};
    class_cache_next = (class_cache_next + 1) % class_cache.size();
  }
  return facts;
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

WatchedNames detail::base_names;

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

// Whether the only attribute of an instance is the parser `__init__` set, told
// without making its __dict__: it holds one value, the parser, and the lookup
// of `parser` finds it (the class has no such attribute, so that can only be
// the instance's own).
bool holds_only_its_parser(PyObject *self, const ClassFacts &facts) {
  if (facts.has_parser || !holds_only(self, state.parse)) return false;
  PyObject *found = PyObject_GenericGetAttr(self, state.parser_name);
  if (found) {
    Py_DECREF(found);
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
  PyErr_Clear();
  return false;
}

} // namespace

unsigned replaced_operations(nb::handle self) {
  const ClassFacts facts = facts_of_class(Py_TYPE(self.ptr()));
  unsigned replaced = facts.replaced | replaced_globals();
  if (Py_TYPE(self.ptr())->tp_dictoffset == 0) return replaced;
  // The first call on a new engine (often its only one) is answered without
  // making its __dict__; later calls make it once and read it, which costs
  // less than the look without it.
  if (self.ptr() == state.constructed) {
    state.constructed = nullptr;
    if (holds_only_its_parser(self.ptr(), facts)) return replaced;
  }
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
