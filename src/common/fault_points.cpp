// The state of the fault-injection build's points (common/fault_points.h) and
// the tests' module `tamblix._native.fault_points`.  Nothing here is built
// into the engine users install.
#ifdef TAMBLIX_FAULT_POINTS

#include "common/fault_points.h"

#include <Python.h>
#include <pythread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/bindings.h"
#include "common/raised_exception.h"

namespace tamblix::fault {

bool armed = false;
const void *watched = nullptr;
bool looked = false;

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

// Whether the engine looked at the watched array in each stretch before a
// point, and what it made from the array that looks at it in turn.
std::vector<std::uint8_t> looks;
std::vector<const char *> sites; // of each point, while an array is watched
std::vector<const void *> made_from_watched;
constexpr std::size_t MOST_MADE = 64;

// The watched array's memory: its pages are kept from being read or written
// until a stretch reads or writes them, which the fault handler notes and lets
// through for the rest of the stretch.
std::uintptr_t region_start = 0, region_end = 0;
volatile sig_atomic_t region_open = 0;
struct sigaction earlier_action;

void close_region() noexcept {
  if (region_start && region_open) {
    mprotect(reinterpret_cast<void *>(region_start), region_end - region_start, PROT_NONE);
    region_open = 0;
  }
}

void open_region() noexcept {
  mprotect(reinterpret_cast<void *>(region_start), region_end - region_start,
           PROT_READ | PROT_WRITE);
  region_open = 1;
}

// A fault in the region is a look; any other is left to the handler before
// ours, which the faulting instruction meets when it runs again.
void on_fault(int, siginfo_t *info, void *) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (region_start && address >= region_start && address < region_end) {
    open_region();
    looked = true;
    return;
  }
  sigaction(SIGSEGV, &earlier_action, nullptr);
}

void watch_region(std::uintptr_t start, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  region_start = start / page * page;
  region_end = (start + size + page - 1) / page * page;
  struct sigaction ours {};
  ours.sa_sigaction = on_fault;
  ours.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&ours.sa_mask);
  sigaction(SIGSEGV, &ours, &earlier_action);
  region_open = 1;
  close_region();
}

void unwatch_region() {
  if (!region_start) return;
  open_region();
  sigaction(SIGSEGV, &earlier_action, nullptr);
  region_start = region_end = 0;
  region_open = 0;
}

bool one_of_made(const void *object) {
  return std::find(made_from_watched.begin(), made_from_watched.end(), object) !=
         made_from_watched.end();
}

bool is_watched(PyObject *object) { return object == watched || one_of_made(object); }

} // namespace

bool reaches_watched(PyObject *object) noexcept {
  if (is_watched(object)) return true;
  if (PyTuple_CheckExact(object)) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(object); ++i)
      if (is_watched(PyTuple_GET_ITEM(object, i))) return true;
  } else if (PyList_CheckExact(object)) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(object); ++i)
      if (is_watched(PyList_GET_ITEM(object, i))) return true;
  } else if (PyDict_CheckExact(object)) {
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(object, &position, &key, &value))
      if (is_watched(value)) return true;
  } else if (PyMethod_Check(object)) {
    return is_watched(PyMethod_GET_SELF(object));
  } else if (PyCFunction_Check(object)) {
    return is_watched(PyCFunction_GET_SELF(object));
  }
  return false;
}

void hold_plain_value(PyObject *object, bool take) noexcept {
  const PyTypeObject *type = Py_TYPE(object);
  if (type != &PyUnicode_Type && type != &PyBytes_Type && type != &PyLong_Type &&
      type != &PyFloat_Type && type != &PyComplex_Type && type != &PyBool_Type && object != Py_None)
    return;
  if (take)
    Py_INCREF(object);
  else
    Py_DECREF(object);
}

void note_made_from_watched(PyObject *made) noexcept {
  if (made_from_watched.size() < MOST_MADE) made_from_watched.push_back(made);
}

void reach(const char *site) noexcept {
  // Points of other threads, of the callable's own calls, and those passed while
  // the GIL is let go are no points of the armed call.
  if (running || PyThread_get_thread_ident() != armed_thread || !PyGILState_Check()) return;
  looks.push_back(looked);
  if (watched) sites.push_back(site);
  looked = false;
  close_region();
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
  // What the change itself read or wrote is no look of the engine's.
  looked = false;
  close_region();
}

} // namespace tamblix::fault

namespace {

namespace nb = nanobind;
namespace fault = tamblix::fault;

void disarm() {
  fault::armed = false;
  fault::watched = nullptr;
  fault::unwatch_region();
  Py_CLEAR(fault::change);
}

} // namespace

TAMBLIX_BINDINGS(fault_points, 90) {
  m.doc() = "Points where other code can run, for the tests' fault injection";
  m.def(
      "arm",
      [](std::uint64_t k, nb::object change, nb::object watch, std::uintptr_t region_start,
         std::size_t region_size) {
        disarm();
        fault::change = change.release().ptr();
        fault::chosen = k;
        fault::reached = 0;
        fault::errors = 0;
        fault::chosen_site = nullptr;
        fault::looks.clear();
        fault::sites.clear();
        fault::made_from_watched.clear();
        fault::looked = false;
        fault::watched = watch.is_none() ? nullptr : watch.ptr();
        if (fault::watched && region_size) fault::watch_region(region_start, region_size);
        fault::armed_thread = PyThread_get_thread_ident();
        fault::armed = true;
      },
      nb::arg("k"), nb::arg("change"), nb::arg("watch") = nb::none(), nb::arg("region_start") = 0,
      nb::arg("region_size") = 0,
      "Counts the points this thread reaches from now on; the k-th calls change() (k = 0: "
      "none).  With `watch`, notes where the engine looks at that array (and at its memory "
      "from region_start on, which must be a mapping of its own).");
  m.def(
      "disarm",
      []() {
        disarm();
        nb::list sites;
        for (const char *site : fault::sites) sites.append(nb::str(site));
        return nb::make_tuple(
            fault::reached, fault::chosen_site ? fault::chosen_site : "", fault::errors,
            nb::bytes(reinterpret_cast<const char *>(fault::looks.data()), fault::looks.size()),
            sites);
      },
      "Stops counting: (points reached, the chosen point's site or '', exceptions the change "
      "raised, a byte for each point: 1 where the engine looked at the watched array since the "
      "point before, and while an array was watched the site of each point).");
}

#endif
