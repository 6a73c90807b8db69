// The Python-level side of element-wise application: the call made by the
// wrapper that `vectorize` returns, and `_check_arguments`.
#include <vector>

#include "common/bindings.h"
#include "common/python_calls.h"
#include "framework/argument_count.h"
#include "framework/elementwise.h"

namespace tamblix::framework {
namespace {

// A None kwargs counts as no keyword arguments.
std::size_t dict_size(nb::handle kwargs) {
  return kwargs.is_none() ? 0 : static_cast<std::size_t>(PyDict_Size(kwargs.ptr()));
}

// func(element, *args, **kwargs) through the host's vectorcall.
class PythonCall {
public:
  // The stack is laid out as the element in slot 0, then the positional arguments, then the
  // keyword values in the dict's iteration order, which also orders the names tuple. The stack
  // holds borrowed pointers only, so args and kwargs must outlive every call.
  PythonCall(nb::handle func, nb::handle args, nb::handle kwargs) : func_(func) {
    std::size_t n = static_cast<std::size_t>(PyTuple_GET_SIZE(args.ptr()));
    std::size_t nk = dict_size(kwargs);
    stack_.resize(1 + n + nk);
    for (std::size_t i = 0; i < n; ++i)
      stack_[1 + i] = PyTuple_GET_ITEM(args.ptr(), i);
    positional_ = 1 + n;
    if (nk) {
      names_ = checked(PyTuple_New(static_cast<Py_ssize_t>(nk)));
      PyObject *key, *value;
      Py_ssize_t pos = 0, k = 0;
      while (PyDict_Next(kwargs.ptr(), &pos, &key, &value)) {
        // PyTuple_SET_ITEM steals a reference, so the key gets its own first.
        Py_INCREF(key);
        PyTuple_SET_ITEM(names_.ptr(), k, key);
        stack_[positional_ + k++] = value;
      }
    }
  }

  // Slot 0 is overwritten on each call, so one stack serves every element; the element is only
  // borrowed for the call.
  nb::object operator()(nb::handle element) {
    stack_[0] = element.ptr();
    return checked(PyObject_Vectorcall(func_.ptr(), stack_.data(), positional_,
                                       names_.is_valid() ? names_.ptr() : nullptr));
  }

private:
  nb::handle func_;
  std::vector<PyObject *> stack_;
  // This counts the element's slot, so two positional arguments give 3.
  std::size_t positional_ = 1;
  nb::object names_;
};

// The counts are checked before the stack is built, so for args of length 2 the function must
// accept 3 positional arguments.
nb::object vectorize_call(nb::handle func, nb::handle value, nb::tuple args, nb::dict kwargs) {
  check_arguments_of(func, 1 + args.size(), dict_size(kwargs));
  PythonCall call(func, args, kwargs);
  return apply_elementwise(value, call, call);
}

// An empty args raises the host's IndexError text, as args[0] would.
void check_arguments(nb::tuple args, nb::dict kwargs) {
  if (args.size() == 0) {
    PyErr_SetString(PyExc_IndexError, "tuple index out of range");
    throw nb::python_error();
  }
  // The function's own slot is not counted among its call's arguments.
  check_arguments_of(args[0], args.size() - 1, dict_size(kwargs));
}

} // namespace
} // namespace tamblix::framework

namespace nb = nanobind;

TAMBLIX_BINDINGS(framework, 5) {
  namespace fw = tamblix::framework;
  // None is a function like any other here: the count check refuses it with the
  // host's inspection error.
  m.def("vectorize_call", &fw::vectorize_call, nb::arg("func").none(), nb::arg("value").none(),
        nb::arg("args"), nb::arg("kwargs"),
        "The body of the wrapper that `vectorize` returns: count check, then "
        "func applied to value, or to each element along an array's first axis.");
  m.def("check_arguments", &fw::check_arguments, nb::arg("args"), nb::arg("kwargs"),
        "Count check of a call: args[0] is the function, the rest its call's arguments.");
}
