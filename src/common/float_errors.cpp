#include "common/float_errors.h"

#include <array>
#include <cstring>

#include "common/python_calls.h"
#include "common/raised_exception.h"

namespace tamblix {

namespace {

// np.errstate's conditions: "all", "divide", "over", "under" and "invalid".
constexpr std::size_t CONDITIONS = 5;

// A name of np.errstate's, interned once.  Eleven exist (five conditions, six
// actions): each has a slot of its own.
PyObject *kept_name(const char *text) {
  struct Slot {
    const char *text;
    PyObject *str;
  };
  static Slot slots[16] = {};
  for (Slot &slot : slots) {
    if (slot.text && std::strcmp(slot.text, text) != 0) continue;
    kept_interned(slot.str, text);
    slot.text = text;
    return slot.str;
  }
  throw nb::value_error("not a setting of NumPy's floating-point error state");
}

// An attribute of NumPy's module of error states, kept in `slot` (a static of
// the caller) for the process.
PyObject *error_state_attribute(PyObject *&slot, const char *name) {
  if (!slot)
    slot = kept_for_process(nb::module_::import_("numpy._core._ufunc_config").attr(name));
  return slot;
}

// NumPy's function that derives a new error state from the current one.
PyObject *make_error_state() {
  static PyObject *function = nullptr;
  return error_state_attribute(function, "_make_extobj");
}

} // namespace

PyObject *float_error_state_variable() {
  static PyObject *variable = nullptr;
  return error_state_attribute(variable, "_extobj_contextvar");
}

FloatErrorState::FloatErrorState(std::initializer_list<FloatErrorSetting> settings) {
  if (settings.size() > CONDITIONS)
    throw nb::value_error("more settings than NumPy's floating-point conditions");
  std::array<PyObject *, CONDITIONS> actions{};
  const std::size_t count = settings.size();
  nb::object conditions = checked(PyTuple_New(static_cast<Py_ssize_t>(count)));
  for (std::size_t i = 0; i < count; ++i) {
    const FloatErrorSetting &setting = settings.begin()[i];
    PyTuple_SET_ITEM(conditions.ptr(), static_cast<Py_ssize_t>(i),
                     Py_NewRef(kept_name(setting.condition)));
    actions[i] = kept_name(setting.action);
  }
  nb::object state =
      checked(PyObject_Vectorcall(make_error_state(), actions.data(), 0, conditions.ptr()));
  token_ = PyContextVar_Set(float_error_state_variable(), state.ptr());
  if (!token_) throw nb::python_error();
}

FloatErrorState::~FloatErrorState() {
  // Keeps the scope's own exception, if any, while the state is restored.
  PyObject *pending = take_raised_exception();
  if (PyContextVar_Reset(float_error_state_variable(), token_) < 0) PyErr_Clear();
  Py_DECREF(token_);
  raise_again(pending);
}

} // namespace tamblix
