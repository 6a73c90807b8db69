#include "common/depth.h"

#include <pthread.h>

#include <Python.h>

#include <algorithm>
#include <cstdint>

#include <nanobind/nanobind.h>

namespace tamblix {

namespace {

// Stack kept free below the deepest level (half of a smaller stack): room for
// the formula functions, the host and NumPy that a level may still call.
constexpr std::size_t STACK_RESERVE = 512 * 1024;

// The lowest usable stack address of the calling thread (0 when unknown).
std::uintptr_t find_stack_floor() {
  std::uintptr_t low = 0;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void *address = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0)
      low = reinterpret_cast<std::uintptr_t>(address) + std::min(STACK_RESERVE, size / 2);
    pthread_attr_destroy(&attributes);
  }
  return low;
}

// What a thread's guards share, in one constant-initialised thread-local (one
// look-up of the thread's storage per guard).  The levels open on this thread
// are counted here against the host's recursion limit because
// Py_EnterRecursiveCall counts them differently in each version: CPython 3.11
// together with the Python frames under the same limit, 3.12 and 3.13 against
// a fixed limit of C calls, 3.14 by the machine stack.
struct ThreadDepth {
  int open_levels = 0;
  bool floor_found = false;
  std::uintptr_t stack_floor = 0;
};
thread_local ThreadDepth thread_depth;

[[noreturn]] void refuse() {
  PyErr_SetString(PyExc_RecursionError,
                  "maximum recursion depth exceeded while evaluating a formula");
  throw nanobind::python_error();
}

} // namespace

DepthGuard::DepthGuard() {
  ThreadDepth &depth = thread_depth;
  if (!depth.floor_found) {
    depth.stack_floor = find_stack_floor();
    depth.floor_found = true;
  }
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here < depth.stack_floor || depth.open_levels >= Py_GetRecursionLimit()) refuse();
  if (Py_EnterRecursiveCall(" while evaluating a formula")) throw nanobind::python_error();
  open_levels_ = &depth.open_levels;
  ++*open_levels_;
}

DepthGuard::~DepthGuard() {
  --*open_levels_;
  Py_LeaveRecursiveCall();
}

} // namespace tamblix
