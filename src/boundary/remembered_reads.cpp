// What a solve reads at every call and keeps while it cannot have changed:
// the setting of the referenced kinds, and the names a formula references.
#include "boundary/engine_state.h"
#include "common/python_calls.h"
#include "common/type_version.h"

namespace tamblix::boundary::facade {

namespace {

// The class version of `object` when its attributes are plain reads of its own
// dict (generic attribute access, a valid version tag); 0 otherwise.
unsigned int plain_attributes_version(PyObject *object) {
  PyTypeObject *type = Py_TYPE(object);
  return type->tp_getattro == PyObject_GenericGetAttr ? type_version(type) : 0;
}

// The settings object's own dict, or null.
PyObject *own_dict(PyObject *object) {
  PyObject **slot = _PyObject_GetDictPtr(object);
  return slot ? *slot : nullptr;
}

} // namespace

// A value found in the object's own dict, with no class
// attribute of that name, stays valid while the object, its class and its
// dict are unchanged, and is then taken without the attribute lookup.
nb::object read_kinds() {
  // Owned: reading the setting may run Python code that rebinds base.settings.
  nb::object settings_owner = base_global(SETTINGS);
  PyObject *settings = settings_owner.ptr();
  const unsigned int version = plain_attributes_version(settings);
  if (version != 0 && settings == state.settings_object && version == state.settings_type_version) {
    PyObject *dict = own_dict(settings);
    if (dict && state.setting_read.valid_for(dict)) return nb::borrow(state.setting_read.value);
  }
  nb::object kinds = checked(PyObject_GetAttr(settings, state.setting_name));
  state.settings_object = nullptr;
  if (version != 0 && plain_attributes_version(settings) == version &&
      !_PyType_Lookup(Py_TYPE(settings), state.setting_name)) {
    PyObject *dict = own_dict(settings);
    if (dict && PyDict_GetItemWithError(dict, state.setting_name) == kinds.ptr()) {
      watch_dict(dict);
      state.settings_object = settings;
      state.settings_type_version = version;
      state.setting_read.remember(dict, kinds.ptr());
    }
    if (PyErr_Occurred()) throw nb::python_error();
  }
  return kinds;
}

// Names handed out stay as they are: the last names are refilled for another
// formula only when nobody else holds them (and they stayed in place).
std::shared_ptr<const ReferencedNames> remembered_names(const parser::FormulaPtr &formula,
                                                        const KindMask &mask) {
  const bool same = state.names_formula_address == formula.get() &&
                    !state.names_formula.expired() && state.names_mask == mask;
  if (!same) {
    std::shared_ptr<ReferencedNames> names = std::move(state.referenced);
    if (names && names.use_count() == 1 && names->texts.capacity() <= ReferencedNames::FEW &&
        names->nodes.capacity() <= ReferencedNames::FEW) {
      names->texts.clear();
      names->nodes.clear();
    } else {
      names = std::make_shared<ReferencedNames>();
    }
    if (referenced_texts(*formula, mask, names->texts, &names->nodes))
      state.referenced = std::move(names);
    state.names_formula = formula;
    state.names_formula_address = formula.get();
    state.names_mask = mask;
  }
  return state.referenced;
}

} // namespace tamblix::boundary::facade
