// Letting the GIL go around native work that touches no Python object, and
// taking it back, for every place in the engine that does so.
//
// A thread that asks for the GIL back once the interpreter has begun to exit
// is ended by the host: CPython 3.11 to 3.13 call pthread_exit, which under
// glibc unwinds the thread's C++ frames with an exception of its own; a
// destructor there touching Python without the GIL, or a catch-all (ours or
// the bindings' dispatch) that does not rethrow it, crashes the process at
// exit.  CPython 3.14 instead leaves such a thread hanging until the process
// ends.  Taking the GIL back through `take_back_gil` does what 3.14 does on
// every version: a daemon thread inside a long formula is parked for good,
// its frames never unwound.  NumPy and Python code that a formula calls take
// the GIL back themselves, outside this.
#pragma once

#include <Python.h>

namespace tamblix {

// Takes back the GIL let go by PyEval_SaveThread (in place of
// PyEval_RestoreThread and Py_END_ALLOW_THREADS).  Never returns in a thread
// the host ends because the interpreter is exiting.
void take_back_gil(PyThreadState *state) noexcept;

// Lets the GIL go for its scope (in place of Py_BEGIN_ALLOW_THREADS and
// nb::gil_scoped_release).
class GilReleased {
public:
  GilReleased() noexcept : state_(PyEval_SaveThread()) {}
  ~GilReleased() { take_back_gil(state_); }
  GilReleased(const GilReleased &) = delete;
  GilReleased &operator=(const GilReleased &) = delete;

private:
  PyThreadState *state_;
};

} // namespace tamblix
