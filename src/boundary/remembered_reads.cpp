// What a solve reads at every call and keeps while it cannot have changed:
// the setting of the referenced kinds, and the names a formula references.
#include "boundary/engine_state.h"

namespace tamblix::boundary::facade {

namespace {

// The class version of `object` when its attributes are plain reads of its own
// dict (generic attribute access, a valid version tag); 0 otherwise.
unsigned int plain_attributes_version(PyObject *object) {
  PyTypeObject *type = Py_TYPE(object);
  if (type->tp_getattro != PyObject_GenericGetAttr ||
      !PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG))
    return 0;
  return type->tp_version_tag;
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
  PyObject *settings = base_global(SETTINGS);
  const unsigned int version = plain_attributes_version(settings);
  if (version != 0 && settings == state.settings_object && version == state.settings_type_version) {
    PyObject *dict = own_dict(settings);
    if (dict && state.setting_read.valid_for(dict)) return nb::borrow(state.setting_read.value);
  }
  nb::object kinds = nb::steal(PyObject_GetAttr(settings, state.setting_name));
  if (!kinds) throw nb::python_error();
  state.settings_object = nullptr;
  if (version != 0 && plain_attributes_version(settings) == version &&
      !_PyType_Lookup(Py_TYPE(settings), state.setting_name)) {
    PyObject *dict = own_dict(settings);
    if (dict && PyDict_GetItemWithError(dict, state.setting_name) == kinds.ptr()) {
      state.settings_object = settings;
      state.settings_type_version = version;
      state.setting_read.remember(dict, kinds.ptr());
    }
    if (PyErr_Occurred()) throw nb::python_error();
  }
  return kinds;
}

// New names for every formula met, so that names handed out stay as they are.
std::shared_ptr<const ReferencedNames> remembered_names(const parser::FormulaPtr &formula,
                                                        const KindMask &mask) {
  const bool same = state.names_formula_address == formula.get() &&
                    !state.names_formula.expired() && state.names_mask == mask;
  if (!same) {
    auto names = std::make_shared<ReferencedNames>();
    state.referenced.reset();
    if (referenced_texts(*formula, mask, names->texts, &names->nodes))
      state.referenced = std::move(names);
    state.names_formula = formula;
    state.names_formula_address = formula.get();
    state.names_mask = mask;
  }
  return state.referenced;
}

} // namespace tamblix::boundary::facade
