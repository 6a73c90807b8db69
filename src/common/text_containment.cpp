#include "common/text_containment.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "common/array_layout.h"
#include "common/bool_arrays.h"
#include "common/code_points.h"
#include "common/interrupts.h"
#include "common/keyed_table.h"
#include "common/sliced_copy.h"
#include "common/trailing_nuls.h"

namespace tamblix {
namespace {

// The most code points of a text searched natively (64 MiB widened); a longer
// one is left to the host's test, which reads it as it is.
constexpr Py_ssize_t MOST_CODE_POINTS = Py_ssize_t{1} << 24;

// The host's substring test: the empty text occurs in every text.
bool occurs(std::u32string_view text, std::u32string_view part) {
  return text.find(part) != std::u32string_view::npos;
}

// The entries of a native-order 'U' array, read where they lie; the pass
// polls by the text a step reads and looks at the array again after each
// poll.
nb::object fixed_width_in_text(PyArrayObject *texts, std::u32string_view text) {
  const WatchedLayout watched(texts);
  const ArrayLayout &read = watched.read();
  const npy_intp n = read.extent(0);
  const std::size_t width = static_cast<std::size_t>(PyDataType_ELSIZE(read.descr())) / 4;
  nb::object result = false_array(n);
  npy_bool *out = bool_data(result);
  const bool answered = polled_key_steps_while(
      n, (text.size() + width) * sizeof(char32_t), [&] { return watched.unchanged(); },
      [&](npy_intp i) {
        const auto *entry = reinterpret_cast<const char32_t *>(read.data() + i * read.stride(0));
        out[i] = occurs(text, {entry, length_without_nuls(entry, width)});
      });
  return answered ? result : nb::object();
}

// The entries of an object array, each a str widened into a room of ours.
// Between polls no Python code runs, and the array holds each entry read.
nb::object objects_in_text(PyArrayObject *objects, nb::handle text, std::u32string_view points) {
  const WatchedLayout watched(objects);
  const ArrayLayout &read = watched.read();
  const npy_intp n = read.extent(0);
  nb::object result = false_array(n);
  if (!watched.unchanged()) return nb::object(); // the allocation may have let code run
  npy_bool *out = bool_data(result);
  std::u32string part;
  for (npy_intp i = 0; i < n; ++i) {
    PyObject *entry = *reinterpret_cast<PyObject **>(read.data() + i * read.stride(0));
    if (!entry || !PyUnicode_Check(entry)) {
      // The host's test of this element raises its error (an empty slot is
      // iterated as None).
      const nb::object element = nb::borrow(entry ? entry : Py_None);
      if (PySequence_Contains(text.ptr(), element.ptr()) < 0) throw nb::python_error();
      return nb::object();
    }
    code_points_into(entry, false, part);
    out[i] = occurs(points, part);
    poll_interrupts(key_step_work((points.size() + part.size()) * sizeof(char32_t)) +
                    (i % READS_PER_UNIT == 0));
    if (!watched.unchanged()) return nb::object();
  }
  return result;
}

} // namespace

nb::object texts_in_text(nb::handle texts, nb::handle text) {
  if (!PyArray_CheckExact(texts.ptr()) || !PyUnicode_CheckExact(text.ptr())) return nb::object();
  auto *array = reinterpret_cast<PyArrayObject *>(texts.ptr());
  if (PyArray_NDIM(array) != 1 || PyUnicode_GET_LENGTH(text.ptr()) > MOST_CODE_POINTS ||
      (PyArray_TYPE(array) != NPY_OBJECT && PyArray_TYPE(array) != NPY_UNICODE))
    return nb::object();
  const std::u32string points = code_points(text, false);
  if (PyArray_TYPE(array) == NPY_OBJECT) return objects_in_text(array, text, points);
  // One in the other byte order is read through its cast, made once.
  const nb::object native = in_native_order(texts);
  if (!native.is_valid()) return nb::object();
  auto *read = reinterpret_cast<PyArrayObject *>(native.ptr());
  if (PyArray_NDIM(read) != 1 || PyArray_TYPE(read) != NPY_UNICODE || PyArray_ISBYTESWAPPED(read))
    return nb::object();
  return fixed_width_in_text(read, points);
}

} // namespace tamblix
