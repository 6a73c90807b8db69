/*
 * Turns the C++ exception being handled into the pending Python error: it is rethrown and matched
 * by kind, so a Python error is restored whole, nanobind's built-in kinds get their Python types,
 * and anything else becomes a RuntimeError or SystemError.
 */
#include "common/exceptions.h"

#include <new>
#include <stdexcept>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace tamblix {
namespace {

// next_overload is reported as a TypeError; any kind not listed becomes a RuntimeError.
PyObject *python_type(nb::exception_type type) {
  switch (type) {
  case nb::exception_type::stop_iteration:
    return PyExc_StopIteration;
  case nb::exception_type::index_error:
    return PyExc_IndexError;
  case nb::exception_type::key_error:
    return PyExc_KeyError;
  case nb::exception_type::value_error:
    return PyExc_ValueError;
  case nb::exception_type::type_error:
  case nb::exception_type::next_overload:
    return PyExc_TypeError;
  case nb::exception_type::buffer_error:
    return PyExc_BufferError;
  case nb::exception_type::import_error:
    return PyExc_ImportError;
  case nb::exception_type::attribute_error:
    return PyExc_AttributeError;
  default:
    return PyExc_RuntimeError;
  }
}

} // namespace

void restore_current_exception() noexcept {
  try {
    // Rethrowing lets the clauses below pick by type; bad_alloc must stay ahead of std::exception,
    // from which it derives.
    throw;
  } catch (nb::python_error &error) {
    error.restore();
  } catch (const nb::builtin_exception &error) {
    PyErr_SetString(python_type(error.type()), error.what());
  } catch (const std::bad_alloc &) {
    PyErr_NoMemory();
  } catch (const std::exception &error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unknown native exception");
  }
}

} // namespace tamblix
