#include "framework/float_row_coercion.h"

#include <cmath>
#include <limits>
#include <vector>

#include "common/followed_entries.h"
#include "common/python_calls.h"
#include "framework/modules.h"

namespace tamblix::framework {

using namespace nb::literals;

namespace {

// Entries of a row read counting one unit: a header and a value read.
constexpr std::int32_t READS_OF_ENTRIES = 8;

// The entries of the row that are neither floats nor None, held, with their
// positions; and which kinds of floats and None the row holds.  pandas'
// coercion tells its result's element type from the kinds it met (a float, a
// NaN, a None), and converts every entry by itself: the other entries with
// one of each kind met give the same element type, and the same value for
// each of them.
struct OtherEntries {
  std::vector<npy_intp> positions;
  nb::list entries;
  bool number = false, nan = false, none = false;

  // The entries pandas is given, in an array of our own: the others and one
  // of each kind met.
  nb::object given() const {
    const npy_intp n = static_cast<npy_intp>(positions.size()) + number + nan + none;
    nb::object array = checked(PyArray_SimpleNew(1, const_cast<npy_intp *>(&n), NPY_OBJECT));
    auto *slots = reinterpret_cast<PyObject **>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(array.ptr())));
    npy_intp filled = 0;
    for (nb::handle entry : entries)
      slots[filled++] = nb::borrow(entry).release().ptr();
    if (number) slots[filled++] = nb::float_(0.0).release().ptr();
    if (nan) slots[filled++] = nb::float_(std::numeric_limits<double>::quiet_NaN()).release().ptr();
    if (none) slots[filled++] = nb::none().release().ptr();
    return array;
  }
};

bool is_float_row(const nb::object &array, npy_intp n) {
  if (!PyArray_CheckExact(array.ptr())) return false;
  auto *a = reinterpret_cast<PyArrayObject *>(array.ptr());
  return PyArray_TYPE(a) == NPY_DOUBLE && PyArray_NDIM(a) == 1 && PyArray_DIM(a, 0) == n &&
         PyArray_ISCARRAY_RO(a) && PyArray_ISNOTSWAPPED(a);
}

} // namespace

nb::object coerced_float_row(nb::handle value) {
  if (!is_object_row(value.ptr())) return nb::object();
  auto *array = reinterpret_cast<PyArrayObject *>(value.ptr());
  npy_intp n = PyArray_DIM(array, 0);
  if (n == 0) return nb::object();
  // Allocating may let other code run: the layout is read after it.
  nb::object out = checked(PyArray_SimpleNew(1, &n, NPY_DOUBLE));
  auto *to = static_cast<double *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(out.ptr())));
  const ArrayLayout layout(array);
  if (layout.dims() != 1 || layout.extent(0) != n) return nb::object();
  OtherEntries others;
  const bool read_all = walked_entries(array, layout, READS_OF_ENTRIES, [&](npy_intp i, PyObject *entry) {
    if (PyFloat_CheckExact(entry)) {
      to[i] = PyFloat_AS_DOUBLE(entry);
      (std::isnan(to[i]) ? others.nan : others.number) = true;
    } else if (entry == Py_None) {
      to[i] = std::numeric_limits<double>::quiet_NaN();
      others.none = true;
    } else {
      // Held by the list: pandas' code reads it after this walk.
      others.entries.append(nb::handle(entry));
      others.positions.push_back(i);
    }
    return true;
  });
  if (!read_all || !(others.number || others.nan || others.none)) return nb::object();
  if (others.positions.empty()) return out;
  const std::size_t count = others.positions.size();
  nb::object coerced = loaded_module("pandas").attr("to_numeric")(others.given(), "errors"_a = "coerce");
  const npy_intp given = static_cast<npy_intp>(count) + others.number + others.nan + others.none;
  if (!is_float_row(coerced, given)) return nb::object();
  const auto *from = static_cast<const double *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(coerced.ptr())));
  for (std::size_t k = 0; k < count; ++k)
    to[others.positions[k]] = from[k];
  return out;
}

} // namespace tamblix::framework
