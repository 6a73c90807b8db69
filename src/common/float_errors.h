// NumPy's floating-point error state set for a scope, natively, as
// `with np.errstate(...)` sets it: the conditions named get their actions, the
// others keep the caller's, and the caller's state comes back on every way out.
#pragma once

#include <initializer_list>

#include <Python.h>

namespace tamblix {

// One keyword of np.errstate: the condition ("all", "divide", "over", "under"
// or "invalid") and its action ("ignore", "warn", "raise", "call", "print" or
// "log").  Both are literals: their strs are made once and kept.
struct FloatErrorSetting {
  const char *condition;
  const char *action;
};

class FloatErrorState {
public:
  // At most one setting a condition, as np.errstate takes each keyword once.
  explicit FloatErrorState(std::initializer_list<FloatErrorSetting> settings);
  ~FloatErrorState();
  FloatErrorState(const FloatErrorState &) = delete;
  FloatErrorState &operator=(const FloatErrorState &) = delete;

private:
  PyObject *token_;
};

// The context variable that holds NumPy's floating-point error state (the one
// np.errstate sets), borrowed and kept for the process.
PyObject *float_error_state_variable();

} // namespace tamblix
