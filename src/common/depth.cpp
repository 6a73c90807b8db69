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
std::uintptr_t stack_floor() {
  thread_local std::uintptr_t floor = [] {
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
  }();
  return floor;
}

// The levels open on this thread.  They are counted here against the host's
// recursion limit because Py_EnterRecursiveCall counts them differently in each
// version: CPython 3.11 together with the Python frames under the same limit,
// 3.12 and 3.13 against a fixed limit of C calls, 3.14 by the machine stack.
thread_local int open_levels = 0;

[[noreturn]] void refuse() {
  PyErr_SetString(PyExc_RecursionError,
                  "maximum recursion depth exceeded while evaluating a formula");
  throw nanobind::python_error();
}

} // namespace

DepthGuard::DepthGuard() {
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here < stack_floor() || open_levels >= Py_GetRecursionLimit()) refuse();
  if (Py_EnterRecursiveCall(" while evaluating a formula")) throw nanobind::python_error();
  ++open_levels;
}

DepthGuard::~DepthGuard() {
  --open_levels;
  Py_LeaveRecursiveCall();
}

} // namespace tamblix
