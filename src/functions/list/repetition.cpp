// tile, repeat and resize: new arrays of another length built from the
// entries of an array, sized against the value ceiling before NumPy builds them.
#include <algorithm>
#include <cstring>

#include "common/array_layout.h"
#include "common/limits.h"
#include "common/python_calls.h"
#include "framework/coercion.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "functions/list/list_support.h"

namespace tamblix::functions::list {
namespace {

using framework::Apply;
using framework::Arguments;

// Element types whose entries are plain bytes, copied as they are.
bool holds_plain_bytes(PyArrayObject *array) {
  const int type = PyArray_TYPE(array);
  return PyArray_ISNOTSWAPPED(array) &&
         (PyTypeNum_ISBOOL(type) || PyTypeNum_ISNUMBER(type) || type == NPY_UNICODE ||
          type == NPY_STRING || type == NPY_DATETIME || type == NPY_TIMEDELTA);
}

// np.resize(arr, length) for an exact array of plain entries, at least one of
// them, and a positive length: its entries in C order, repeated and cut to the
// length, in a new one-dimensional array of its element type.  Each copy
// doubles what is written, so the copies grow with the logarithm of the
// repeats.  An empty object for anything else.
nb::object resized(nb::handle arr, std::int64_t length) {
  if (!PyArray_CheckExact(arr.ptr()) || length <= 0) return nb::object();
  PyArrayObject *array = array_of(arr);
  if (PyArray_SIZE(array) == 0 || !holds_plain_bytes(array)) return nb::object();
  nb::object source = checked(reinterpret_cast<PyObject *>(PyArray_GETCONTIGUOUS(array)));
  // The copy and the new array may let other threads run, which may reshape or
  // retype the caller's array: the entries are those of `source` as read here.
  const ArrayLayout read(array_of(source));
  const std::size_t item = static_cast<std::size_t>(PyDataType_ELSIZE(read.descr()));
  std::size_t entries = 1;
  for (int axis = 0; axis < read.dims(); ++axis)
    entries *= static_cast<std::size_t>(read.extent(axis));
  Py_INCREF(read.descr()); // stolen by the new array
  npy_intp size = static_cast<npy_intp>(length);
  nb::object out = checked(
      PyArray_NewFromDescr(&PyArray_Type, read.descr(), 1, &size, nullptr, nullptr, 0, nullptr));
  const std::size_t total = static_cast<std::size_t>(length) * item;
  auto *bytes = static_cast<char *>(PyArray_DATA(array_of(out)));
  std::size_t written = std::min(total, entries * item);
  std::memcpy(bytes, read.data(), written);
  while (written < total) {
    const std::size_t step = std::min(written, total - written);
    std::memcpy(bytes + written, bytes, step);
    written += step;
  }
  return out;
}

// The size of np.resize(arr, n): n elements, or the characters of the texts
// taken cyclically from arr when it holds texts.
ValueSize resized_size(nb::handle arr, std::int64_t n) {
  const npy_intp size = PyArray_SIZE(array_of(arr));
  const ValueSize characters = text_characters(arr);
  if (characters < 0 || size == 0 || n <= 0) return std::max<std::int64_t>(n, 0);
  const ValueSize cycled =
      size_sum(size_product(n / size, characters), text_characters(arr, n % size));
  return std::max<ValueSize>(n, cycled);
}

// The count is converted before the array is looked at; NumPy refuses
// negative counts with its own errors.  tile and repeat make `count` copies of
// every element; resize makes `count` elements in all.
template <const char *Name, bool CountIsLength> nb::object repetition_body(Arguments args) {
  nb::object count = framework::host_int(args[1]);
  nb::object arr = as_any_array(args[0]);
  const ValueSize given = value_size(arr);
  if (!CountIsLength) {
    check_repeated_size(count, given, given);
  } else if (const std::int64_t n = framework::clamped_int64(count); n < INT64_MAX) {
    check_value_size(resized_size(arr, n), given);
    nb::object built = resized(arr, n);
    if (built.is_valid()) return built;
  } else {
    check_repeated_size(count, std::max<ValueSize>(text_characters(arr, 1), 1), given);
  }
  return framework::numpy_function(Name)(arr, count);
}

constexpr char TILE[] = "tile";
constexpr char REPEAT[] = "repeat";
constexpr char RESIZE[] = "resize";

const framework::FunctionDescriptor REPETITION_FUNCTIONS[] = {
    {"tile",
     {{"arr"}, {"repeats"}},
     Apply::whole_value,
     repetition_body<TILE, false>,
     "Returns the array repeated the given number of times."},
    {"repeat",
     {{"arr"}, {"repeats"}},
     Apply::whole_value,
     repetition_body<REPEAT, false>,
     "Returns the array with each element repeated the given number of times."},
    {"resize",
     {{"arr"}, {"size"}},
     Apply::whole_value,
     repetition_body<RESIZE, true>,
     "Returns the array resized to the given size, repeating its elements as needed."},
};

TAMBLIX_FORMULA_FAMILY(list, REPETITION_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::list
