// What a solve reads at every call and keeps while it cannot have changed:
// how to read the setting of the referenced kinds, and the names a formula
// references.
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

// While the settings object's class is known to have no attribute of the
// setting's name (by its version tag), the value is the entry of the object's
// own dict, read without the attribute lookup.  The entry is read every time:
// from CPython 3.13 an assignment to an attribute kept among the object's
// inline values does not reach the watchers of its dict.
nb::object read_kinds() {
  // Owned: reading the setting may run Python code that rebinds base.settings.
  nb::object settings_owner = base_global(SETTINGS);
  PyObject *settings = settings_owner.ptr();
  const unsigned int version = plain_attributes_version(settings);
  if (version != 0 && version == state.settings_type_version) {
    if (PyObject *dict = own_dict(settings)) {
      if (PyObject *found = PyDict_GetItemWithError(dict, state.setting_name))
        return nb::borrow(found);
      if (PyErr_Occurred()) throw nb::python_error();
    }
  }
  nb::object kinds = checked(PyObject_GetAttr(settings, state.setting_name));
  state.settings_type_version = 0;
  // The lookup gives the class a version tag when it had none.
  if (plain_attributes_version(settings) != 0 &&
      !_PyType_Lookup(Py_TYPE(settings), state.setting_name))
    state.settings_type_version = plain_attributes_version(settings);
  return kinds;
}

// Names handed out stay as they are: the last names are refilled for another
// formula only when nobody else holds them (and they stayed in place).
std::shared_ptr<const ReferencedNames> remembered_names(const parser::FormulaPtr &formula,
                                                        const KindMask &mask) {
  const bool same = state.names_formula == formula->serial() && state.names_mask == mask;
  if (!same) {
    std::shared_ptr<ReferencedNames> names = std::move(state.referenced);
    if (names && names.use_count() == 1 && names->texts.capacity() <= ReferencedNames::FEW &&
        names->nodes.capacity() <= ReferencedNames::FEW) {
      names->clear();
    } else {
      names = std::make_shared<ReferencedNames>();
    }
    // Set whatever the walk found: while it polled, another thread may have
    // remembered the names of another formula.
    const bool found = referenced_texts(*formula, mask, names->texts, &names->nodes);
    if (found) names->index();
    state.referenced = found ? std::move(names) : nullptr;
    state.names_formula = formula->serial();
    state.names_mask = mask;
  }
  return state.referenced;
}

} // namespace tamblix::boundary::facade
