#include "common/interrupts.h"

#include <Python.h>

#include <chrono>
#include <ctime>

#include <nanobind/nanobind.h>

#ifdef TAMBLIX_FAULT_POINTS
// Where a handler or another thread runs: the one point of a check.
#define TAMBLIX_POLL_POINT() ::tamblix::fault::point(TAMBLIX_FAULT_SITE(__LINE__))
#else
#define TAMBLIX_POLL_POINT()
#endif

namespace tamblix::detail {
namespace {

#ifdef CLOCK_MONOTONIC_COARSE
// Milliseconds are all the handover needs.  Linux's coarse monotonic clock
// reads them from memory; a precise clock reads the time-stamp counter in order
// (behind a fence), which stalls the polling loop at every check.  It lags by
// up to one of its ticks.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<Clock, duration>;
  static time_point now() noexcept {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
  }
  static duration lag() noexcept {
    timespec tick;
    clock_getres(CLOCK_MONOTONIC_COARSE, &tick);
    return std::chrono::seconds(tick.tv_sec) + std::chrono::nanoseconds(tick.tv_nsec);
  }
};
#else
struct Clock : std::chrono::steady_clock {
  static duration lag() noexcept { return duration::zero(); }
};
#endif

// When the GIL is next offered to the host's other threads.
Clock::time_point next_handover;

// The host's switch interval (sys.getswitchinterval()), 5 ms when unreadable.
Clock::duration switch_interval() noexcept {
  double seconds = 0.005;
  if (PyObject *getter = PySys_GetObject("getswitchinterval")) { // borrowed
    PyObject *value = (PyObject_CallNoArgs)(getter);
    const double read = value ? (PyFloat_AsDouble)(value) : -1.0;
    Py_XDECREF(value);
    if (read > 0) seconds = read;
  }
  PyErr_Clear(); // a host that broke its sys module keeps the default
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A thread waiting for the GIL asks the holder to drop it once it has waited a
// whole switch interval in which the GIL did not change hands, and the
// interpreter's own loop does so at its next check.  Native loops cannot read
// that request without the interpreter's internals: they let the GIL go once
// every two switch intervals instead, which leaves a waiting thread a whole
// interval to ask, and a GIL let go on request goes to the asker (the
// interpreter waits until it has it).  When no thread waits this costs next to
// nothing.
void offer_the_gil() noexcept {
  const Clock::time_point now = Clock::now();
  if (now < next_handover && !every_poll_checks()) return;
  // Not while a Python error is pending: the host's C-API must not see one
  // (reading the interval calls into the host), so the next check offers it.
  if (PyErr_Occurred()) return;
  // (Called past the fault-injection build's macros: the check is one point.)
  (PyEval_RestoreThread)((PyEval_SaveThread)());
  next_handover = Clock::now() + 2 * switch_interval() + Clock::lag();
}

} // namespace

void check_signals() {
  work_until_check = WORK_BETWEEN_CHECKS;
  ++checks_made;
  TAMBLIX_POLL_POINT();
  if ((PyErr_CheckSignals)() < 0) {
    ++handler_errors;
    throw nanobind::python_error();
  }
  offer_the_gil();
}

void hand_over() noexcept {
  work_until_check = WORK_BETWEEN_CHECKS;
  ++checks_made;
  TAMBLIX_POLL_POINT();
  offer_the_gil();
}

} // namespace tamblix::detail
