#include "framework/float_row_coercion.h"

#include <cmath>
#include <limits>
#include <vector>

#include "common/exact_scalars.h"
#include "common/followed_entries.h"
#include "common/python_calls.h"
#include "framework/modules.h"

namespace tamblix::framework {

using namespace nb::literals;

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// The entries of the row that are neither floats nor None, held, with their
// positions; and which kinds of floats and None the row holds.  pandas'
// coercion tells its result's element type from the kinds it met (a float, a
// NaN, a None), and converts every entry by itself: the other entries with
// one of each kind met give the same element type, and the same value for
// each of them.
struct OtherEntries {
  std::vector<npy_intp> positions;
  std::vector<nb::object> entries; // held: pandas' code reads them after the walk
  bool number = false, nan = false, none = false;

  // The entries pandas is given, in an array of our own: the others and one
  // of each kind met.
  nb::object given() {
    npy_intp n = static_cast<npy_intp>(entries.size()) + number + nan + none;
    nb::object array = checked(PyArray_SimpleNew(1, &n, NPY_OBJECT));
    auto *slots =
        static_cast<PyObject **>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(array.ptr())));
    polled_steps(static_cast<std::int64_t>(entries.size()), READS_PER_UNIT, [&](std::int64_t k) {
      slots[k] = entries[static_cast<std::size_t>(k)].release().ptr();
    });
    npy_intp filled = static_cast<npy_intp>(entries.size());
    if (number) slots[filled++] = nb::float_(0.0).release().ptr();
    if (nan) slots[filled++] = nb::float_(NOT_A_NUMBER).release().ptr();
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
  OtherEntries others;
  nb::object out = walked_into_floats(value, [&](npy_intp i, PyObject *entry, double &to) {
    if (PyFloat_CheckExact(entry)) {
      to = PyFloat_AS_DOUBLE(entry);
      (std::isnan(to) ? others.nan : others.number) = true;
    } else if (entry == Py_None) {
      to = NOT_A_NUMBER;
      others.none = true;
    } else {
      // An entry of a host class, whose code pandas runs, sends the whole
      // array to pandas as a copy: its code runs once.
      if (!exact_host_scalar(entry) && !PyArray_CheckAnyScalarExact(entry)) return false;
      others.entries.push_back(nb::borrow(entry));
      others.positions.push_back(i);
    }
    return true;
  });
  if (!out.is_valid() || !(others.number || others.nan || others.none)) return nb::object();
  if (others.positions.empty()) return out;
  const std::size_t count = others.positions.size();
  nb::object given = others.given();
  nb::object coerced = loaded_module("pandas").attr("to_numeric")(given, "errors"_a = "coerce");
  if (!is_float_row(coerced, PyArray_DIM(reinterpret_cast<PyArrayObject *>(given.ptr()), 0)))
    return nb::object();
  const auto *from =
      static_cast<const double *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(coerced.ptr())));
  auto *to = static_cast<double *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(out.ptr())));
  polled_steps(static_cast<std::int64_t>(count), READS_PER_UNIT, [&](std::int64_t k) {
    to[others.positions[static_cast<std::size_t>(k)]] = from[k];
  });
  return out;
}

} // namespace tamblix::framework
