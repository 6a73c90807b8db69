#include "common/interrupts.h"

#include <Python.h>

#include <nanobind/nanobind.h>

namespace tamblix::detail {

void check_signals() {
  work_until_check = WORK_BETWEEN_CHECKS;
  ++checks_made;
  if (PyErr_CheckSignals() < 0) throw nanobind::python_error();
}

} // namespace tamblix::detail
