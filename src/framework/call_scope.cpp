#include "framework/call_scope.h"

namespace tamblix::framework {
namespace {

struct CallValues {
  int open = 0;
  pthread_t owner{};                                         // while open
  PyObject *kept[static_cast<int>(KeptForCall::count)] = {}; // owned
};
CallValues values;

// Whether the calling thread's call holds the scopes.
bool owned_here() {
  return values.open && pthread_equal(values.owner, pthread_self());
}

} // namespace

CallScope::CallScope() : counted_(!values.open || owned_here()) {
  if (!counted_) return;
  if (!values.open++) values.owner = pthread_self();
}

CallScope::~CallScope() {
  if (!counted_ || --values.open) return;
  // Each slot is emptied before its value goes: a finalizer that the release
  // runs may make calls of its own.
  for (PyObject *&value : values.kept)
    Py_CLEAR(value);
}

KeptValues kept_for_call() {
  return KeptValues(owned_here() ? values.kept : nullptr);
}

} // namespace tamblix::framework
