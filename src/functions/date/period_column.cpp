/*
 * Reads period counts from a one-dimensional NumPy array without running Python code. of accepts
 * only exact, aligned, native-order arrays of a readable element type and of the expected length,
 * and keeps the array with its descriptor. read checks the descriptor, dimension and index again
 * at every call, because the array may have changed between reads. It then dispatches on the
 * element type to helpers that turn booleans, integers of each width, floats, and exact ints or
 * floats in object arrays into a count clamped to ±MAX_ORDINAL, or answer None or Unread.
 */
#include "functions/date/period_column.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "common/numpy.h"
#include "platform/dates/civil.h"

namespace tamblix::functions::date {
namespace {

using dates::MAX_ORDINAL;

// A float period: none unless finite, else cut toward zero.  Counts beyond the
// calendar's days in either direction all fail alike.
PeriodColumn::Period read_double(double number, std::int64_t &count) {
  if (!std::isfinite(number)) return PeriodColumn::Period::None;
  // The comparisons are done in double, so the cast to int64 only happens for values strictly
  // inside the limits. For example 1e300 gives MAX_ORDINAL, and -2.7 is cut to -2.
  const double limit = static_cast<double>(MAX_ORDINAL);
  count = number >= limit    ? MAX_ORDINAL
          : number <= -limit ? -MAX_ORDINAL
                             : static_cast<std::int64_t>(number);
  return PeriodColumn::Period::Count;
}

template <typename Integer> std::int64_t saturated_integer(const char *at) {
  Integer number;
  // The raw bytes are copied into a typed local rather than read through a cast pointer.
  std::memcpy(&number, at, sizeof number);
  // Signed values clamp both ways. Unsigned values only need the upper bound, taken in uint64 so
  // that a value such as UINT64_MAX gives MAX_ORDINAL rather than wrapping negative.
  if constexpr (std::is_signed_v<Integer>)
    return std::clamp<std::int64_t>(number, -MAX_ORDINAL, MAX_ORDINAL);
  else
    return static_cast<std::int64_t>(std::min<std::uint64_t>(number, MAX_ORDINAL));
}

// An integer element of `size` bytes; false for a size no integer type has.
bool read_integer(const char *at, int size, bool is_unsigned, std::int64_t &count) {
  switch (size) {
  case 1:
    count = is_unsigned ? saturated_integer<std::uint8_t>(at) : saturated_integer<std::int8_t>(at);
    return true;
  case 2:
    count =
        is_unsigned ? saturated_integer<std::uint16_t>(at) : saturated_integer<std::int16_t>(at);
    return true;
  case 4:
    count =
        is_unsigned ? saturated_integer<std::uint32_t>(at) : saturated_integer<std::int32_t>(at);
    return true;
  case 8:
    count =
        is_unsigned ? saturated_integer<std::uint64_t>(at) : saturated_integer<std::int64_t>(at);
    return true;
  // An integer element type of any other width is left Unread.
  default:
    return false;
  }
}

template <typename Float> PeriodColumn::Period read_float(const char *at, std::int64_t &count) {
  Float number;
  std::memcpy(&number, at, sizeof number);
  return read_double(static_cast<double>(number), count);
}

PeriodColumn::Period read_object(PyObject *element, std::int64_t &count) {
  // A null slot in an object array is left to the element call.
  if (!element) return PeriodColumn::Period::Unread;
  if (element == Py_None) return PeriodColumn::Period::None;
  // Only exact ints and floats are read here, since a subclass could run Python code in its
  // conversion.
  if (PyLong_CheckExact(element)) {
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(element, &overflow);
    // The overflow flag's sign gives the direction: an int beyond the long long range saturates to
    // ±MAX_ORDINAL like any other large count.
    count = overflow ? (overflow > 0 ? MAX_ORDINAL : -MAX_ORDINAL)
                     : std::clamp<std::int64_t>(number, -MAX_ORDINAL, MAX_ORDINAL);
    return PeriodColumn::Period::Count;
  }
  if (PyFloat_CheckExact(element)) return read_double(PyFloat_AS_DOUBLE(element), count);
  return PeriodColumn::Period::Unread;
}

bool readable_type(int type) {
  switch (type) {
  // Half and long double floats, and every non-numeric type other than objects, are refused here,
  // so `of` gives nothing for them.
  case NPY_BOOL:
  case NPY_FLOAT:
  case NPY_DOUBLE:
  case NPY_OBJECT:
    return true;
  default:
    return PyTypeNum_ISINTEGER(type);
  }
}

} // namespace

std::optional<PeriodColumn> PeriodColumn::of(nb::handle array, Py_ssize_t size) {
  if (!PyArray_CheckExact(array.ptr())) return std::nullopt;
  auto *arr = reinterpret_cast<PyArrayObject *>(array.ptr());
  // Each condition is one the raw reads in `read` rely on: one axis, the agreed length, aligned
  // and native-order elements, and a known element type.
  if (PyArray_NDIM(arr) != 1 || PyArray_DIM(arr, 0) != size || !PyArray_ISALIGNED(arr) ||
      !PyArray_ISNOTSWAPPED(arr) || !readable_type(PyArray_TYPE(arr)))
    return std::nullopt;
  // The descriptor is kept so that `read` can tell when the array's element type has been replaced
  // since.
  return PeriodColumn(array, reinterpret_cast<PyObject *>(PyArray_DESCR(arr)));
}

PeriodColumn::Period PeriodColumn::read(Py_ssize_t index, std::int64_t &count) const {
  auto *arr = reinterpret_cast<PyArrayObject *>(array_.ptr());
  // A new descriptor, a reshape, or an array shrunk below `index` makes the element Unread rather
  // than read with a stale layout.
  if (reinterpret_cast<PyObject *>(PyArray_DESCR(arr)) != descr_.ptr() || PyArray_NDIM(arr) != 1 ||
      index >= PyArray_DIM(arr, 0))
    return Period::Unread;
  const char *at = static_cast<const char *>(PyArray_GETPTR1(arr, index));
  switch (PyArray_TYPE(arr)) {
  case NPY_OBJECT:
    // The object pointer is borrowed from the array, and read_object runs no Python code while
    // using it.
    return read_object(*reinterpret_cast<PyObject *const *>(at), count);
  case NPY_FLOAT:
    return read_float<float>(at, count);
  case NPY_DOUBLE:
    return read_float<double>(at, count);
  case NPY_BOOL:
    // A boolean counts as 0 or 1.
    count = *at != 0;
    return Period::Count;
  default:
    // The element's byte width and signedness choose the integer reader.
    return read_integer(at, PyArray_ITEMSIZE(arr), PyTypeNum_ISUNSIGNED(PyArray_TYPE(arr)), count)
               ? Period::Count
               : Period::Unread;
  }
}

} // namespace tamblix::functions::date
