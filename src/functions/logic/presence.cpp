// exists and is_empty: whether a value is there at all, and whether it counts
// as empty (none, an empty text, mapping or list, or a float that is not
// finite), element by element over arrays.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#include "common/array_layout.h"
#include "common/bool_arrays.h"
#include "common/float_bits.h"
#include "common/missing_texts.h"
#include "common/python_calls.h"
#include "common/sliced_pass.h"
#include "framework/families.h"
#include "functions/logic/logic_support.h"

namespace tamblix::functions::logic {
namespace {

using framework::Apply;
using framework::Arguments;

nb::object exists_body(Arguments args) {
  return nb::bool_(!args[0].is_none());
}

// out[i] = mark(address of entry i) for every entry of the one-dimensional
// array `arr` read as `layout`, a slice of `slice` entries at a time; `mark`
// gives a bool, or an optional one that is empty to decline.  False when it
// declined or the array changed.
template <class Mark>
bool marked_in_slices(PyArrayObject *arr, const ArrayLayout &layout, npy_intp slice,
                      npy_bool *out, Mark mark) {
  const char *data = layout.data();
  const npy_intp stride = layout.stride(0);
  return passed_in_slices(arr, layout, slice, [&](npy_intp start, npy_intp stop) {
    for (npy_intp i = start; i < stop; ++i) {
      const auto marked = mark(data + i * stride);
      if constexpr (std::is_same_v<decltype(marked), const bool>) {
        out[i] = marked;
      } else {
        if (!marked) return false;
        out[i] = *marked;
      }
    }
    return true;
  });
}

// The object stored at `entry` of an object array (an unset entry reads as
// none), borrowed from the array.
PyObject *stored_at(const char *entry) {
  PyObject *stored;
  std::memcpy(&stored, entry, sizeof stored);
  return stored ? stored : Py_None;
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
  if (PyArray_NDIM(arr) == 1 && has_texts_missing_as_none(arr)) {
    mark_present_texts(arr, out);
    return result;
  }
  if (PyArray_NDIM(arr) != 1 || PyArray_TYPE(arr) != NPY_OBJECT) {
    std::fill(out, out + n, NPY_TRUE);
    return result;
  }
  const ArrayLayout layout(arr);
  const bool marked = marked_in_slices(arr, layout, WORD_SLICE, out, [](const char *entry) {
    return stored_at(entry) != Py_None;
  });
  return marked ? result : nb::object();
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
inline std::optional<bool> plainly_empty(PyObject *value) {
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

// Whether a float of type Float, read where it is stored, is not finite.
template <class Float> bool stored_not_finite(const char *entry) {
  Float x;
  std::memcpy(&x, entry, sizeof x);
  return !std::isfinite(x);
}

bool stored_half_not_finite(const char *entry) {
  std::uint16_t bits;
  std::memcpy(&bits, entry, sizeof bits);
  return !half_is_finite(bits);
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

// One-dimensional arrays of numbers, booleans and texts, and object arrays
// whose entries are all plain, are tested without a Python call per entry, a
// slice at a time; anything else, and an array that changed while its answer
// was made, declines to the element loop.  Entries of a text array are empty
// when every code point is zero (NumPy drops trailing zeros when it reads an
// entry).
nb::object is_empty_shortcut(nb::handle array, Arguments) {
  PyArrayObject *arr = array_of(array);
  if (PyArray_NDIM(arr) != 1 || !PyArray_ISNOTSWAPPED(arr)) return nb::object();
  const ArrayLayout layout(arr);
  npy_intp n = layout.extent(0);
  const int type = layout.descr()->type_num;
  if (type == NPY_DOUBLE && PyArray_ISCARRAY_RO(arr)) {
    nb::object result = checked(PyArray_SimpleNew(1, &n, NPY_BOOL));
    const auto *in = reinterpret_cast<const double *>(layout.data());
    npy_bool *out = bool_data(result);
    const bool marked =
        passed_in_slices(arr, layout, WORD_SLICE, [&](npy_intp start, npy_intp stop) {
          mark_not_finite_doubles(in + start, out + start, stop - start);
          return true;
        });
    return marked ? result : nb::object();
  }
  nb::object result = false_array(n);
  if (!layout.holds(arr)) return nb::object();
  if (PyTypeNum_ISBOOL(type) || PyTypeNum_ISINTEGER(type)) return result;
  npy_bool *out = bool_data(result);
  const auto marked = [&](npy_intp slice, auto mark) {
    return marked_in_slices(arr, layout, slice, out, mark) ? result : nb::object();
  };
  switch (type) {
  case NPY_HALF:
    return marked(WORD_SLICE, [](const char *entry) { return stored_half_not_finite(entry); });
  case NPY_FLOAT:
    return marked(WORD_SLICE, [](const char *entry) { return stored_not_finite<float>(entry); });
  case NPY_DOUBLE:
    return marked(WORD_SLICE, [](const char *entry) { return stored_not_finite<double>(entry); });
  case NPY_LONGDOUBLE:
    return marked(WORD_SLICE,
                  [](const char *entry) { return stored_not_finite<long double>(entry); });
  case NPY_UNICODE: {
    const auto width = static_cast<std::size_t>(PyDataType_ELSIZE(layout.descr()));
    return marked(slice_of_units(static_cast<std::int64_t>(width) / BYTES_PER_UNIT),
                  [width](const char *entry) {
                    return std::all_of(entry, entry + width, [](char b) { return b == 0; });
                  });
  }
  case NPY_OBJECT:
    return marked(WORD_SLICE, [](const char *entry) { return plainly_empty(stored_at(entry)); });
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
