// Letting the GIL go around native work that touches no Python object.
//
// A thread that asks for the GIL back once the interpreter has begun to exit
// is ended by the host; common/ended_threads.cpp parks such a thread where it
// stands, here as in NumPy or the host's own code that takes the GIL back.
#pragma once

#include <Python.h>

namespace tamblix {

// Lets the GIL go for its scope (in place of Py_BEGIN_ALLOW_THREADS and
// nb::gil_scoped_release).
class GilReleased {
public:
  GilReleased() noexcept : state_(PyEval_SaveThread()) {}
  ~GilReleased() { PyEval_RestoreThread(state_); }
  GilReleased(const GilReleased &) = delete;
  GilReleased &operator=(const GilReleased &) = delete;

private:
  friend class GilRetaken;
  PyThreadState *state_;
};

// Takes the GIL back for its scope, inside the scope of a GilReleased.
class GilRetaken {
public:
  explicit GilRetaken(GilReleased &released) noexcept : released_(released) {
    PyEval_RestoreThread(released_.state_);
  }
  ~GilRetaken() { released_.state_ = PyEval_SaveThread(); }
  GilRetaken(const GilRetaken &) = delete;
  GilRetaken &operator=(const GilRetaken &) = delete;

private:
  GilReleased &released_;
};

} // namespace tamblix
