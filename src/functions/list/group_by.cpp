// group_by: one aggregate per group label, groups in order of first appearance,
// each reduced by one of nine NumPy functions chosen by name.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nanobind/stl/string.h>

#include "common/array_layout.h"
#include "common/ascii_texts.h"
#include "common/float_bits.h"
#include "common/fresh_memory.h"
#include "common/interrupts.h"
#include "common/python_calls.h"
#include "common/utf8.h"
#include "framework/coercion.h"
#include "framework/errors.h"
#include "framework/families.h"
#include "framework/modules.h"
#include "functions/list/group_labels.h"
#include "functions/list/group_placement.h"
#include "functions/list/group_reductions.h"
#include "functions/list/list_support.h"

namespace tamblix::functions::list {
namespace {

using framework::Apply;
using framework::Arguments;
using namespace nb::literals;

// The labels as texts, none kept: a plain one-dimensional text array already
// holds the texts its str() forms would give, so it is used as it is.  One of
// bytes gives the texts of their bytes objects, which NumPy's cast to texts
// gives too (the same groups, the same refusal) without an object for each.
nb::object converted_labels(nb::handle groups) {
  const bool plain = PyArray_CheckExact(groups.ptr()) && PyArray_NDIM(array_of(groups)) == 1;
  if (plain && PyArray_TYPE(array_of(groups)) == NPY_UNICODE) return nb::borrow(groups);
  if (plain)
    if (nb::object texts = ascii_texts(groups); texts.is_valid()) return texts;
  nb::object array = framework::numpy_function("array");
  return framework::string_vectorize(framework::call_with(array), Py_None, groups);
}

// A plain float64, int64 or boolean vector as it is: its numeric conversion
// only copies it (non-finite floats becoming 0.0, which the scatter below does
// on the way).
bool read_as_it_is(nb::handle values) {
  if (!PyArray_CheckExact(values.ptr())) return false;
  PyArrayObject *a = array_of(values);
  const int type = PyArray_TYPE(a);
  return PyArray_NDIM(a) == 1 && PyArray_ISCARRAY_RO(a) && PyArray_ISNOTSWAPPED(a) &&
         (type == NPY_FLOAT64 || type == NPY_INT64 || type == NPY_BOOL);
}

// "min" and "max" hand back one of the values: booleans stay booleans, as
// they do in a boolean array and in the host's max().
bool picks_a_value(nb::handle agg) {
  if (!PyUnicode_Check(agg.ptr())) return false;
  return PyUnicode_CompareWithASCIIString(agg.ptr(), "min") == 0 ||
         PyUnicode_CompareWithASCIIString(agg.ptr(), "max") == 0;
}

nb::object converted_values(nb::handle values, nb::handle agg) {
  if (read_as_it_is(values)) return nb::borrow(values);
  nb::object array = framework::numpy_function("array");
  return framework::float_vectorize(
      framework::call_with(array), Py_True, nb::float_(0.0), values,
      picks_a_value(agg) ? framework::Booleans::kept : framework::Booleans::widened);
}

[[noreturn]] void raise_unequal_lengths() {
  framework::raise_error(PyExc_ValueError, "`groups` and `values` must have the same length");
}

npy_intp one_axis_length(nb::handle converted) {
  if (!PyArray_Check(converted.ptr()) || PyArray_NDIM(array_of(converted)) != 1)
    framework::raise_error(PyExc_ValueError,
                           "`groups` and `values` must be one-dimensional arrays");
  return PyArray_DIM(array_of(converted), 0);
}

struct Aggregation {
  std::string name;
  nb::object function;
};

// NumPy's function named `agg`, after the checks of the name.
Aggregation aggregation(nb::handle agg) {
  if (!PyUnicode_Check(agg.ptr()))
    framework::raise_error(PyExc_TypeError,
                           "`agg` must be a string naming a NumPy function: e.g., 'mean', 'sum'");
  const std::string name = utf8_of(agg);
  nb::object numpy = framework::loaded_module("numpy");
  const bool permitted = std::any_of(std::begin(REDUCTIONS), std::end(REDUCTIONS),
                                     [&](const char *a) { return name == a; });
  if (!permitted || !nb::hasattr(numpy, name.c_str()))
    framework::raise_error(PyExc_ValueError,
                           "`agg='" + name +
                               "'` is not a valid permitted NumPy function name. Examples: "
                               "'sum', 'mean', 'max', 'min', 'median', 'std'");
  nb::object function = numpy.attr(name.c_str());
  if (!PyCallable_Check(function.ptr()))
    framework::raise_error(PyExc_ValueError, "`np." + name + "` is not callable.");
  return {name, function};
}

// Every entry to its place, through `stored` (the numeric conversion of a
// float column turns non-finite entries into 0.0).
template <class T, class Store>
void scatter(const T *from, T *to, Placement &placement, Store stored) {
  placement.place([&](npy_intp i, npy_intp place) { to[place] = stored(from[i]); });
}

void scatter_bytes(const void *from, void *to, std::size_t width, Placement &placement) {
  const auto *source = static_cast<const char *>(from);
  auto *target = static_cast<char *>(to);
  placement.place([&](npy_intp i, npy_intp place) {
    std::memcpy(target + width * static_cast<std::size_t>(place),
                source + width * static_cast<std::size_t>(i), width);
  });
}

// The values ordered group by group (entry order within a group), and where
// each group starts: each group is then a contiguous view, the same array
// NumPy would build from that group's values.  One pass scatters every entry
// to its place; NumPy's own reductions of numbers run natively over the
// groups, any other function is called on each.
nb::object aggregated(nb::handle values, const Grouping &g, const Aggregation &reduce) {
  const std::size_t n = g.codes.size();
  Placement placement(g);
  nb::object source =
      checked(reinterpret_cast<PyObject *>(PyArray_GETCONTIGUOUS(array_of(values))));
  // The values may be the caller's array, which the grouping's polls may have
  // let another thread or a signal handler reshape or retype: read once, here.
  const ArrayLayout read(array_of(source));
  if (read.dims() != 1 || read.extent(0) != static_cast<npy_intp>(n))
    raise_unequal_lengths();
  PyArray_Descr *element_type = read.descr();
  npy_intp length = static_cast<npy_intp>(n);
  nb::object grouped;
  if (PyDataType_REFCHK(element_type)) {
    // Entries that are references: NumPy's take copies them with their counts.
    nb::object order = checked(PyArray_SimpleNew(1, &length, NPY_INTP));
    auto *positions = static_cast<npy_intp *>(PyArray_DATA(array_of(order)));
    placement.place([&](npy_intp i, npy_intp place) { positions[place] = i; });
    grouped = checked(PyArray_TakeFrom(array_of(source), order.ptr(), 0, nullptr, NPY_RAISE));
  } else {
    Py_INCREF(element_type); // stolen by PyArray_Empty
    grouped = checked(PyArray_Empty(1, &length, element_type, 0));
    // Making `grouped` may let other threads run: the values are read as read above.
    const void *from = read.data();
    void *to = PyArray_DATA(array_of(grouped));
    const int type = element_type->type_num;
    const npy_intp item = PyDataType_ELSIZE(element_type);
    // The scatter writes all over it from its first piece on.
    fault_in(to, static_cast<std::size_t>(length * item));
    if (type == NPY_FLOAT64)
      // Tested on the bits: a floating-point test would load its constants
      // again at every step, as the poll between pieces takes the registers.
      scatter(static_cast<const std::uint64_t *>(from), static_cast<std::uint64_t *>(to),
              placement, [](std::uint64_t bits) { return finite_bits(bits) ? bits : 0; });
    else if (item == 8)
      scatter(static_cast<const std::uint64_t *>(from), static_cast<std::uint64_t *>(to),
              placement, [](std::uint64_t v) { return v; });
    else if (item == 1)
      scatter(static_cast<const std::uint8_t *>(from), static_cast<std::uint8_t *>(to),
              placement, [](std::uint8_t v) { return v; });
    else
      scatter_bytes(from, to, static_cast<std::size_t>(item), placement);
  }
  const UnfilledVector<npy_intp> &starts = placement.starts();
  nb::object native = reduced_natively(reduce.name.c_str(), reduce.function, grouped, starts);
  if (native.is_valid()) return native;
  nb::list results;
  for (npy_intp k = 0; k < g.groups; ++k) {
    poll_interrupts(WORK_BETWEEN_CHECKS / 64); // a call of the host's
    nb::object part = sliced(grouped, nb::int_(starts[k]), nb::int_(starts[k + 1]));
    results.append(reduce.function(part));
  }
  return framework::numpy_function("array")(results);
}

nb::object group_by_body(Arguments args) {
  // Numeric labels need no texts: their values are grouped as their texts would be.
  const bool numeric = numeric_labels(args[0]);
  nb::object labels = numeric ? nb::borrow(args[0]) : converted_labels(args[0]);
  nb::object values = converted_values(args[1], args[2]);
  const npy_intp n = one_axis_length(labels);
  if (one_axis_length(values) != n)
    raise_unequal_lengths();
  // An empty column has no groups: an empty float array, which the boundary
  // hands out like any other (a plain empty list would be refused there).
  if (n == 0) return framework::numpy_function("array")(nb::list(), "dtype"_a = "float64");
  const Aggregation reduce = aggregation(args[2]);
  const Grouping g = numeric ? group_numbers(array_of(labels))
                     : PyArray_TYPE(array_of(labels)) == NPY_UNICODE
                         ? group_texts(array_of(labels))
                         : group_objects(labels, n);
  return aggregated(values, g, reduce);
}

const framework::FunctionDescriptor GROUP_FUNCTIONS[] = {
    {"group_by",
     {{"groups"}, {"values"}, {"agg"}},
     Apply::whole_value,
     group_by_body,
     "Aggregates the values of each group with the NumPy function named, groups in order of "
     "first appearance."},
};

TAMBLIX_FORMULA_FAMILY(list, GROUP_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::list
