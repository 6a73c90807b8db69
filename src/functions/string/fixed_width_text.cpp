/*
 * Reads one-dimensional '<U' arrays in place through TextColumn and builds the zero-filled text
 * arrays the string functions return. texts_as_text_array is the entry point. A plain text, host
 * integer, float or boolean becomes a NumPy str with its trailing NULs cut. A '<U' column is
 * re-packed at the width of its longest text. An object array is passed to
 * object_texts_as_text_array, which returns an empty object to decline when it holds anything but
 * texts and none. Every new array passes the size ceiling before it is allocated, measured against
 * what it is made from.
 */
#include "functions/string/fixed_width_text.h"

#include <algorithm>
#include <cstring>

#include "common/code_points.h"
#include "common/limits.h"
#include "common/python_calls.h"
#include "common/text_arrays.h"
#include "common/trailing_nuls.h"

namespace tamblix::functions::string {

namespace {

// Only an exact, one-dimensional, aligned, native-order '<U' array qualifies, so its elements can
// be read as char32_t straight from the buffer; subclasses and any other layout are declined.
bool is_text_array(PyObject *value) {
  if (!PyArray_CheckExact(value)) return false;
  auto *array = reinterpret_cast<PyArrayObject *>(value);
  return PyArray_NDIM(array) == 1 && PyArray_TYPE(array) == NPY_UNICODE &&
         PyArray_ISNOTSWAPPED(array) && PyArray_ISALIGNED(array);
}

// With `stripped` the length is counted as NumPy reads a stored text back, trailing NULs dropped;
// without it, the full host length.
std::int64_t length_of(PyObject *text, bool stripped) {
  return stripped ? static_cast<std::int64_t>(length_without_nuls(text))
                  : PyUnicode_GET_LENGTH(text);
}

// A column re-packed at the width of its longest text: one copy when that is
// the column's own width (a text fills it) and its elements lie back to back.
nb::object repacked(const TextColumn &column, nb::handle array) {
  std::size_t width = 0;
  // The scan stops once a text fills the whole element, since none can be longer; with element
  // width 5 and a first text of 5 characters, one element is read.
  for (npy_intp i = 0; i < column.size() && width < column.width(); ++i)
    width = std::max(width, column[i].size());
  // Only a full-width, back-to-back column is already packed; a column of only empty texts (width
  // 0) takes the path below at width 1.
  if (width == column.width() && width > 0 && column.contiguous()) {
    check_size_made_from(size_product(column.size(), static_cast<std::int64_t>(width)), {array});
    return checked(PyArray_NewCopy(reinterpret_cast<PyArrayObject *>(array.ptr()), NPY_CORDER));
  }
  nb::object out = new_text_array(column.size(), static_cast<std::int64_t>(width), {array});
  // new_text_array raises width 0 to 1, so the row step must use the same raised width.
  const std::size_t kept = std::max<std::size_t>(width, 1);
  auto *bytes = PyArray_BYTES(reinterpret_cast<PyArrayObject *>(out.ptr()));
  for (npy_intp i = 0; i < column.size(); ++i)
    std::memcpy(bytes + i * kept * 4, column.raw(i), std::min(kept, column.width()) * 4);
  return out;
}

// The object-array case: texts and none only, or decline.
nb::object object_texts_as_text_array(PyArrayObject *array, nb::handle default_value) {
  const npy_intp n = PyArray_DIM(array, 0);
  std::vector<nb::object> items(static_cast<std::size_t>(n));
  bool any_none = false;
  for (npy_intp i = 0; i < n; ++i) {
    PyObject *item = *static_cast<PyObject **>(PyArray_GETPTR1(array, i));
    // A null slot is read as none.
    if (!item) item = Py_None;
    if (item == Py_None) {
      any_none = true;
    } else if (!is_plain_text(item)) {
      return nb::object();
    }
    items[i] = nb::borrow(item);
  }
  PyObject *fill = default_value.ptr();
  // A text default can be stored in a '<U' array; any other default forces the object-array result
  // below.
  const bool text_default = any_none && PyUnicode_Check(fill);
  if (text_default && !is_plain_text(fill)) return nb::object();
  // With no none to replace, or a text default, the result is a '<U' array.
  if (!any_none || text_default) {
    // Widths count full lengths, but texts read back from an array (when a
    // none is replaced) have lost their trailing NULs.
    std::int64_t width = text_default ? PyUnicode_GET_LENGTH(fill) : 0;
    for (const nb::object &item : items)
      if (!item.is_none()) width = std::max(width, length_of(item.ptr(), any_none));
    nb::object out = new_text_array(
        n, width, {reinterpret_cast<PyObject *>(array), text_default ? fill : Py_None});
    auto *data = reinterpret_cast<PyArrayObject *>(out.ptr());
    for (npy_intp i = 0; i < n; ++i)
      copy_code_points(static_cast<Py_UCS4 *>(PyArray_GETPTR1(data, i)), items[i].is_none() ? nb::handle(fill) : nb::handle(items[i]));
    return out;
  }
  // A default that is no text: the texts (as read back from a text array) and
  // the default itself in an object array.
  nb::object out = checked(PyArray_SimpleNew(1, &PyArray_DIMS(array)[0], NPY_OBJECT));
  auto *data = reinterpret_cast<PyArrayObject *>(out.ptr());
  for (npy_intp i = 0; i < n; ++i) {
    PyObject *item = items[i].ptr();
    nb::object stored;
    if (item == Py_None) {
      stored = nb::borrow(fill);
    } else {
      // The item is kept only when it is an exact str with no trailing NULs; otherwise a substring
      // without them, as a text read back from a '<U' array would be.
      const Py_ssize_t full = PyUnicode_GET_LENGTH(item);
      const std::int64_t kept = length_of(item, true);
      stored = PyUnicode_CheckExact(item) && kept == full
                   ? nb::borrow(item)
                   : checked(PyUnicode_Substring(item, 0, kept));
    }
    PyObject **slot = static_cast<PyObject **>(PyArray_GETPTR1(data, i));
    // Py_XSETREF releases whatever the new array's slot held before taking the new reference.
    Py_XSETREF(*slot, stored.release().ptr());
  }
  return out;
}

} // namespace

TextColumn::TextColumn(nb::handle value) {
  if (!is_text_array(value.ptr())) return;
  auto *array = reinterpret_cast<PyArrayObject *>(value.ptr());
  data_ = PyArray_BYTES(array);
  stride_ = PyArray_STRIDE(array, 0);
  size_ = PyArray_DIM(array, 0);
  width_ = static_cast<std::size_t>(PyArray_ITEMSIZE(array)) / 4;
}

nb::object new_text_array(npy_intp size, std::int64_t width, ValueSize largest_given) {
  // A width of 0, as for only empty texts, still gives one-character elements.
  width = std::max<std::int64_t>(width, 1);
  check_value_size(size_product(size, width), largest_given);
  return zeroed_text_array(1, &size, static_cast<std::size_t>(width));
}

nb::object new_text_array(npy_intp size, std::int64_t width,
                          std::initializer_list<nb::handle> made_from) {
  width = std::max<std::int64_t>(width, 1);
  check_size_made_from(size_product(size, width), made_from);
  return zeroed_text_array(1, &size, static_cast<std::size_t>(width));
}

void store_text(nb::handle array, npy_intp i, Text text) {
  // Only the text's characters are written; the rest of the element keeps the zeros it was made
  // with, so the text must fit the element width.
  auto *out = static_cast<char32_t *>(PyArray_GETPTR1(reinterpret_cast<PyArrayObject *>(array.ptr()), i));
  std::copy(text.begin(), text.end(), out);
}

nb::object text_array_of(const std::vector<nb::object> &texts, nb::handle made_from) {
  std::int64_t width = 0;
  for (const nb::object &t : texts)
    width = std::max<std::int64_t>(width, PyUnicode_GET_LENGTH(t.ptr()));
  nb::object out = new_text_array(static_cast<npy_intp>(texts.size()), width, {made_from});
  auto *data = reinterpret_cast<PyArrayObject *>(out.ptr());
  for (std::size_t i = 0; i < texts.size(); ++i)
    copy_code_points(static_cast<Py_UCS4 *>(PyArray_GETPTR1(data, static_cast<npy_intp>(i))), texts[i]);
  return out;
}

nb::object host_text_of(Text text) {
  return text_of_code_points(reinterpret_cast<const Py_UCS4 *>(text.data()), text.size());
}

nb::object texts_as_text_array(nb::handle value, nb::handle default_value) {
  PyObject *v = value.ptr();
  // Host numbers and booleans go through str, e.g. 1.5 gives '1.5', then the same NUL stripping as
  // a text.
  if (is_plain_text(value) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) || PyBool_Check(v)) {
    // Read back from a text array: a NumPy str without trailing NULs.
    nb::object text = checked(PyObject_Str(v));
    const std::int64_t kept = length_of(text.ptr(), true);
    // A substring is made only when NULs trail; otherwise the str itself is wrapped.
    if (kept < PyUnicode_GET_LENGTH(text.ptr()))
      text = checked(PyUnicode_Substring(text.ptr(), 0, kept));
    return checked(
        PyObject_CallOneArg(reinterpret_cast<PyObject *>(&PyUnicodeArrType_Type), text.ptr()));
  }
  TextColumn column(value);
  if (column.valid()) return repacked(column, value);
  if (!PyArray_CheckExact(value.ptr())) return nb::object();
  auto *array = reinterpret_cast<PyArrayObject *>(value.ptr());
  if (PyArray_NDIM(array) != 1 || PyArray_TYPE(array) != NPY_OBJECT) return nb::object();
  nb::object done = object_texts_as_text_array(array, default_value);
  if (!done.is_valid()) {
    // The text array of the general path is at least as wide as the longest
    // text held: refuse it before it is allocated.
    std::int64_t width = 0;
    for (npy_intp i = 0; i < PyArray_DIM(array, 0); ++i) {
      PyObject *item = *static_cast<PyObject **>(PyArray_GETPTR1(array, i));
      // Only text elements count toward the width, at full length with trailing NULs; other
      // elements add nothing here.
      if (item && PyUnicode_Check(item)) width = std::max(width, length_of(item, false));
    }
    check_size_made_from(size_product(PyArray_DIM(array, 0), width), {value});
  }
  return done;
}

} // namespace tamblix::functions::string
