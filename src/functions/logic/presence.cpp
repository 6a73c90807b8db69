// exists and is_empty: whether a value is there at all, and whether it counts
// as empty (none, an empty text, mapping or list, or a float that is not
// finite), element by element over arrays.
#include <cmath>
#include <cstdint>
#include <optional>

#include "common/bool_arrays.h"
#include "common/float_bits.h"
#include "common/missing_texts.h"
#include "common/python_calls.h"
#include "framework/families.h"
#include "functions/logic/logic_support.h"

namespace tamblix::functions::logic {
namespace {

using framework::Apply;
using framework::Arguments;

nb::object exists_body(Arguments args) {
  return nb::bool_(!args[0].is_none());
}

// Every row of an array of two or more dimensions, and every element of an
// array that cannot hold none, exists; of a variable-width text array whose
// missing value is none, every entry but the missing ones.  Declined when the
// array changed while its answer was made.
nb::object exists_shortcut(nb::handle array, Arguments) {
  PyArrayObject *arr = array_of(array);
  const npy_intp n = PyArray_DIM(arr, 0);
  nb::object result = false_array(n);
  npy_bool *out = bool_data(result);
  if (!still_of_length(arr, n)) return nb::object();
  const bool one_dimensional = PyArray_NDIM(arr) == 1;
  if (one_dimensional && has_texts_missing_as_none(arr)) {
    mark_present_texts(arr, out);
    return result;
  }
  const bool may_hold_none = one_dimensional && PyArray_TYPE(arr) == NPY_OBJECT;
  for (npy_intp i = 0; i < n; ++i)
    out[i] = !may_hold_none || stored_object(arr, i) != Py_None;
  return result;
}

bool half_is_finite(std::uint16_t bits) {
  return (bits & 0x7c00u) != 0x7c00u;
}

// Whether a float of any width (the host's, or NumPy's 16, 32, 64 or
// extended-bit scalars) is not finite; nothing for any other value.  A NaN is
// one missing value, whatever width it is stored in.
std::optional<bool> float_not_finite(PyObject *value) {
  if (PyFloat_Check(value)) return !std::isfinite(PyFloat_AS_DOUBLE(value));
  if (PyArray_IsScalar(value, Half)) return !half_is_finite(PyArrayScalar_VAL(value, Half));
  if (PyArray_IsScalar(value, Float)) return !std::isfinite(PyArrayScalar_VAL(value, Float));
  if (PyArray_IsScalar(value, LongDouble))
    return !std::isfinite(PyArrayScalar_VAL(value, LongDouble));
  return std::nullopt;
}

// The emptiness test for values whose comparison with the empty values runs
// no Python code; nothing for any other value.  NumPy's own scalars equal none
// of the empty values but the empty text (NumPy 2 would compare a number with
// the empty list element-wise and fail on the empty result).
std::optional<bool> plainly_empty(PyObject *value) {
  PyTypeObject *type = Py_TYPE(value);
  if (value == Py_None) return true;
  if (type == &PyUnicode_Type || type == &PyUnicodeArrType_Type)
    return PyUnicode_GET_LENGTH(value) == 0;
  if (type == &PyDict_Type) return PyDict_GET_SIZE(value) == 0;
  if (type == &PyList_Type) return PyList_GET_SIZE(value) == 0;
  if (type == &PyFloat_Type || PyArray_CheckAnyScalarExact(value))
    return float_not_finite(value).value_or(false);
  if (type == &PyLong_Type || type == &PyBool_Type || type == &PyTuple_Type ||
      type == &PyComplex_Type || type == &PyBytes_Type)
    return false;
  return std::nullopt;
}

// Any other value is compared with each empty value in turn, as the host's
// `in` does with a sequence of them.  Runs Python code (the value's __eq__).
bool compares_empty(nb::handle value) {
  const nb::object empty_values[] = {nb::none(), nb::str(""), nb::dict(), nb::list()};
  for (const nb::object &empty : empty_values) {
    const int equal = PyObject_RichCompareBool(empty.ptr(), value.ptr(), Py_EQ);
    if (equal < 0) throw nb::python_error();
    if (equal) return true;
  }
  return float_not_finite(value.ptr()).value_or(false);
}

nb::object is_empty_body(Arguments args) {
  std::optional<bool> empty = plainly_empty(args[0].ptr());
  return nb::bool_(empty ? *empty : compares_empty(args[0]));
}

template <class Float> void mark_not_finite(PyArrayObject *arr, npy_bool *out) {
  const npy_intp n = PyArray_DIM(arr, 0);
  for (npy_intp i = 0; i < n; ++i)
    out[i] = !std::isfinite(*static_cast<const Float *>(PyArray_GETPTR1(arr, i)));
}

// The same for a contiguous float64 vector, by the exponent bits, in a loop
// that the AVX-512 and AVX2 clones vectorise.
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"),
               optimize("tree-vectorize", "vect-cost-model=dynamic"))) void
mark_not_finite_doubles(const double *in, npy_bool *out, npy_intp n) {
  const auto *bits = reinterpret_cast<const std::uint64_t *>(in);
  for (npy_intp i = 0; i < n; ++i)
    out[i] = !finite_bits(bits[i]);
}

// Entries of a text array are empty when every code point is zero (NumPy
// drops trailing zeros when it reads an entry).
void mark_empty_texts(PyArrayObject *arr, npy_bool *out) {
  const npy_intp n = PyArray_DIM(arr, 0);
  const std::size_t width = static_cast<std::size_t>(PyArray_ITEMSIZE(arr));
  for (npy_intp i = 0; i < n; ++i) {
    const auto *entry = static_cast<const unsigned char *>(PyArray_GETPTR1(arr, i));
    bool all_zero = true;
    for (std::size_t b = 0; b < width && all_zero; ++b)
      all_zero = entry[b] == 0;
    out[i] = all_zero;
  }
}

// One-dimensional arrays of numbers, booleans and texts, and object arrays
// whose entries are all plain, are tested without a Python call per entry;
// anything else, and an array that changed while its answer was made,
// declines to the element loop.
nb::object is_empty_shortcut(nb::handle array, Arguments) {
  PyArrayObject *arr = array_of(array);
  if (PyArray_NDIM(arr) != 1 || !PyArray_ISNOTSWAPPED(arr)) return nb::object();
  npy_intp n = PyArray_DIM(arr, 0);
  if (PyArray_TYPE(arr) == NPY_DOUBLE && PyArray_ISCARRAY_RO(arr)) {
    nb::object result = checked(PyArray_SimpleNew(1, &n, NPY_BOOL));
    mark_not_finite_doubles(static_cast<const double *>(PyArray_DATA(arr)), bool_data(result), n);
    return result;
  }
  nb::object result = false_array(n);
  npy_bool *out = bool_data(result);
  if (!still_of_length(arr, n) || PyArray_NDIM(arr) != 1 || !PyArray_ISNOTSWAPPED(arr))
    return nb::object();
  const int type = PyArray_TYPE(arr);
  if (PyTypeNum_ISBOOL(type) || PyTypeNum_ISINTEGER(type)) return result;
  switch (type) {
  case NPY_HALF:
    for (npy_intp i = 0; i < n; ++i)
      out[i] = !half_is_finite(*static_cast<const std::uint16_t *>(PyArray_GETPTR1(arr, i)));
    return result;
  case NPY_FLOAT:
    mark_not_finite<float>(arr, out);
    return result;
  case NPY_DOUBLE:
    mark_not_finite<double>(arr, out);
    return result;
  case NPY_LONGDOUBLE:
    mark_not_finite<long double>(arr, out);
    return result;
  case NPY_UNICODE:
    mark_empty_texts(arr, out);
    return result;
  case NPY_OBJECT:
    for (npy_intp i = 0; i < n; ++i) {
      std::optional<bool> empty = plainly_empty(stored_object(arr, i));
      if (!empty) return nb::object();
      out[i] = *empty;
    }
    return result;
  default:
    return nb::object();
  }
}

const framework::FunctionDescriptor PRESENCE_FUNCTIONS[] = {
    {"exists", {{"value"}}, Apply::elementwise, exists_body, nullptr, exists_shortcut},
    {"is_empty", {{"value"}}, Apply::elementwise, is_empty_body, nullptr, is_empty_shortcut},
};

TAMBLIX_FORMULA_FAMILY(logic, PRESENCE_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::logic
