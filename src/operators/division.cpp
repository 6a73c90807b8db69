// `/`, `//` and `%`: one NumPy call with the divide-by-zero condition ignored
// (invalid, overflow and underflow keep the caller's settings), then every
// result that is not a finite number becomes 0.0.  A result that is not an
// array leaves as a host float; an array result is corrected in place.
#include "common/float_errors.h"
#include "operators/internal.h"
#include "operators/numpy_refs.h"
#include "operators/value_size.h"

#include <cmath>

namespace tamblix::operators {

namespace {

PyObject *ufunc_of(Division op) {
  const NumpyRefs &np = numpy_refs();
  switch (op) {
  case Division::true_divide:
    return np.true_divide;
  case Division::floor_divide:
    return np.floor_divide;
  case Division::remainder:
    return np.remainder;
  }
  return nullptr;
}

// The step NumPy's object loop takes for one of the three division ufuncs;
// none for any other function.
EntryOperation entry_division(nb::handle div_func) {
  const NumpyRefs &np = numpy_refs();
  PyObject *f = div_func.ptr();
  if (f == np.true_divide) return {PyNumber_TrueDivide, -1, Arithmetic::true_divide};
  if (f == np.floor_divide) return {PyNumber_FloorDivide};
  if (f == np.remainder) return {PyNumber_Remainder};
  return {};
}

bool is_integral_dtype(int type_num) {
  return PyTypeNum_ISBOOL(type_num) || PyTypeNum_ISINTEGER(type_num);
}

// Contiguous native float64: every non-finite entry set to 0.0 in one pass.
bool zero_non_finite_doubles(PyArrayObject *array) {
  if (PyArray_TYPE(array) != NPY_DOUBLE || !PyArray_ISCARRAY(array) || !PyArray_ISNOTSWAPPED(array))
    return false;
  double *data = static_cast<double *>(PyArray_DATA(array));
  for (npy_intp i = 0, n = PyArray_SIZE(array); i < n; ++i)
    if (!std::isfinite(data[i])) data[i] = 0.0;
  return true;
}

// result[np.isfinite(result.astype(float)) == False] = 0.0
void zero_non_finite(nb::handle result) {
  auto *array = reinterpret_cast<PyArrayObject *>(result.ptr());
  if (PyArray_CheckExact(result.ptr())) {
    if (is_integral_dtype(PyArray_TYPE(array))) return; // holds no non-finite entry
    if (zero_non_finite_doubles(array)) return;
  }
  nb::object as_float = checked(PyObject_CallMethodOneArg(
      result.ptr(), nb::str("astype").ptr(), reinterpret_cast<PyObject *>(&PyFloat_Type)));
  PyObject *args[] = {as_float.ptr()};
  nb::object finite = checked(PyObject_Vectorcall(numpy_refs().isfinite, args, 1, nullptr));
  nb::object mask = checked(PyObject_RichCompare(finite.ptr(), Py_False, Py_EQ));
  nb::object zero = checked(PyFloat_FromDouble(0.0));
  if (PyObject_SetItem(result.ptr(), mask.ptr(), zero.ptr()) < 0) throw nb::python_error();
}

// float(result) if np.isfinite(result) else 0.0
nb::object scalar_as_float(nb::handle result) {
  // A host float or NumPy float64 (which is laid out as a host float).
  if (PyFloat_CheckExact(result.ptr()) || PyArray_IsScalar(result.ptr(), Double)) {
    double value = PyFloat_AS_DOUBLE(result.ptr());
    return checked(PyFloat_FromDouble(std::isfinite(value) ? value : 0.0));
  }
  PyObject *args[] = {result.ptr()};
  nb::object finite = checked(PyObject_Vectorcall(numpy_refs().isfinite, args, 1, nullptr));
  return truth(finite) ? checked(PyNumber_Float(result.ptr())) : checked(PyFloat_FromDouble(0.0));
}

} // namespace

nb::object fix_div_by_zero(nb::handle div_func, nb::handle left, nb::handle right) {
  check_broadcast_size(left, right);
  nb::object result;
  {
    FloatErrorState ignored({{"divide", "ignore"}});
    result = on_held(left, right, entry_division(div_func), [&](PyObject *a, PyObject *b) {
      PyObject *args[] = {a, b};
      return PyObject_Vectorcall(div_func.ptr(), args, 2, nullptr);
    });
  }
  if (!PyArray_Check(result.ptr())) return scalar_as_float(result);
  zero_non_finite(result);
  return result;
}

nb::object divide_in_place(Division op, nb::handle left, nb::handle right) {
  binaryfunc in_place = op == Division::true_divide    ? PyNumber_InPlaceTrueDivide
                        : op == Division::floor_divide ? PyNumber_InPlaceFloorDivide
                                                       : PyNumber_InPlaceRemainder;
  nb::object result;
  {
    FloatErrorState ignored({{"divide", "ignore"}});
    result = checked(in_place(left.ptr(), right.ptr()));
  }
  zero_non_finite(result);
  return result;
}

nb::object divide(Division op, nb::handle left, nb::handle right) {
  double quotient;
  if (divide_host_numbers(op, left, right, quotient)) return checked(PyFloat_FromDouble(quotient));
  return fix_div_by_zero(ufunc_of(op), left, right);
}

} // namespace tamblix::operators
