#include "functions/math/aggregate_support.h"

#include "common/python_calls.h"
#include "framework/coercion.h"
#include "framework/modules.h"

namespace tamblix::functions::math {

Py_ssize_t host_length(nb::handle value) {
  const Py_ssize_t length = PyObject_Length(value.ptr());
  if (length < 0) throw nb::python_error();
  return length;
}

nb::object host_float(nb::handle value) {
  return checked(PyNumber_Float(value.ptr()));
}

nb::object host_int(nb::handle value) {
  return checked(PyNumber_Long(value.ptr()));
}

nb::object host_text(nb::handle value) {
  return checked(PyObject_Str(value.ptr()));
}

nb::object call_numpy(const char *name, std::initializer_list<nb::handle> args,
                      nb::handle kwargs) {
  nb::object function = framework::numpy_function(name);
  nb::object positional = checked(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  Py_ssize_t i = 0;
  for (nb::handle arg : args)
    PyTuple_SET_ITEM(positional.ptr(), i++, nb::borrow(arg).release().ptr());
  PyObject *kw = kwargs.is_valid() ? kwargs.ptr() : nullptr;
  return checked(PyObject_Call(function.ptr(), positional.ptr(), kw));
}

nb::object math_module_global(const char *name) {
  return framework::loaded_module("tamblix.sdk.engines.expression.functions.math").attr(name);
}

} // namespace tamblix::functions::math
