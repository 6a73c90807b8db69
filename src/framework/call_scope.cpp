#include "framework/call_scope.h"

namespace tamblix::framework {

CallScope::CallScope()
    : counted_(!call_values.open || pthread_equal(call_values.owner, pthread_self())) {
  if (!counted_) return;
  if (!call_values.open++) call_values.owner = pthread_self();
}

CallScope::~CallScope() {
  if (!counted_ || --call_values.open) return;
  // Each slot is emptied before its value goes: a finalizer that the release
  // runs may make calls of its own.
  for (PyObject *&value : call_values.kept)
    Py_CLEAR(value);
}

} // namespace tamblix::framework
