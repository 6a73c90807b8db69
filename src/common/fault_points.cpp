// The state of the fault-injection build's points (common/fault_points.h) and
// the tests' module `tamblix._native.fault_points`.  Nothing here is built
// into the engine users install.
#ifdef TAMBLIX_FAULT_POINTS

#include "common/fault_points.h"

#include <Python.h>
#include <pythread.h>

#include <cstdint>

#include <nanobind/nanobind.h>

#include "common/bindings.h"
#include "common/raised_exception.h"

namespace tamblix::fault {

bool armed = false;

namespace {

// The arming thread, the points it reached, the one that runs the callable,
// and the callable (owned while armed).
unsigned long armed_thread = 0;
std::uint64_t reached = 0;
std::uint64_t chosen = 0;
PyObject *change = nullptr;
const char *chosen_site = nullptr;
std::uint64_t errors = 0;
bool running = false;

} // namespace

void reach(const char *site) noexcept {
  // Points of other threads, of the callable's own calls, and those passed while
  // the GIL is let go are no points of the armed call.
  if (running || PyThread_get_thread_ident() != armed_thread || !PyGILState_Check()) return;
  if (++reached != chosen) return;
  chosen_site = site;
  running = true;
  PyObject *pending = take_raised_exception();
  // Called past the macro: the callable's own call is no point.
  if (PyObject *result = (PyObject_CallNoArgs)(change)) {
    Py_DECREF(result);
  } else {
    ++errors;
    PyErr_Clear();
  }
  raise_again(pending);
  running = false;
}

} // namespace tamblix::fault

namespace {

namespace nb = nanobind;
namespace fault = tamblix::fault;

void disarm() {
  fault::armed = false;
  Py_CLEAR(fault::change);
}

} // namespace

TAMBLIX_BINDINGS(fault_points, 90) {
  m.doc() = "Points where other code can run, for the tests' fault injection";
  m.def(
      "arm",
      [](std::uint64_t k, nb::object change) {
        disarm();
        fault::change = change.release().ptr();
        fault::chosen = k;
        fault::reached = 0;
        fault::errors = 0;
        fault::chosen_site = nullptr;
        fault::armed_thread = PyThread_get_thread_ident();
        fault::armed = true;
      },
      nb::arg("k"), nb::arg("change"),
      "Counts the points this thread reaches from now on; the k-th calls change() (k = 0: none).");
  m.def(
      "disarm",
      []() {
        disarm();
        return nb::make_tuple(fault::reached, fault::chosen_site ? fault::chosen_site : "",
                              fault::errors);
      },
      "Stops counting: (points reached, the chosen point's site or '', exceptions the change raised).");
}

#endif
