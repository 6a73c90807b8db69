#include "common/gil.h"

#include <chrono>
#include <thread>

namespace tamblix {

void take_back_gil(PyThreadState *state) noexcept {
  // Only the host can tell the thread that finalises the interpreter, which
  // takes the GIL back as usual, from the others (Py_IsFinalizing, and
  // _Py_IsFinalizing before 3.13, are true for both): it ends the others from
  // inside PyEval_RestoreThread, having let the GIL go again.  Under glibc
  // that is a forced unwind, caught here before it reaches a C++ frame;
  // parked inside the handler, the thread never ends it, so the runtime never
  // sees it swallowed.  Elsewhere the thread ends without unwinding, and from
  // 3.14 the host parks it itself.  A try block costs nothing until a throw.
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    for (;;)
      std::this_thread::sleep_for(std::chrono::hours(24));
  }
}

} // namespace tamblix
