#include "common/gil.h"

#include <chrono>
#include <thread>

namespace tamblix {
namespace {

// Py_IsFinalizing is public from 3.13; 3.11 and 3.12 export it as
// _Py_IsFinalizing.  Either reads one flag.
bool interpreter_exiting() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing();
#else
  return _Py_IsFinalizing();
#endif
}

[[noreturn]] void park_for_good() noexcept {
  for (;;)
    std::this_thread::sleep_for(std::chrono::hours(24));
}

} // namespace

void take_back_gil(PyThreadState *state) noexcept {
  if (interpreter_exiting()) park_for_good();
  // The interpreter may begin to exit while this thread waits for the GIL:
  // the host then ends the thread from inside PyEval_RestoreThread (having let
  // the GIL go again).  Under glibc that is a forced unwind, caught here before
  // it reaches a C++ frame; parked inside the handler, the thread never ends
  // it, so the runtime never sees it swallowed.  Elsewhere nothing is thrown.
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    park_for_good();
  }
}

} // namespace tamblix
