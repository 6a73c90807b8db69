// Distinct values in order of first appearance: values that compare equal
// are one (1, 1.0 and True), and so are all NaN.  The result is a new
// one-dimensional array of the input's element type.
#include <Python.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/bindings.h"
#include "common/interrupts.h"
#include "common/keyed_table.h"
#include "common/python_calls.h"
#include "common/sliced_copy.h"
#include "platform/services/array_entries.h"

namespace tamblix::services {
namespace {

bool is_hashable(nb::handle entry) {
  if (PyObject_Hash(entry.ptr()) != -1) return true;
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
  PyErr_Clear();
  return false;
}

// A hashable stand-in for a list, tuple or array entry: nested tuples of its
// items, an array read by tolist(), so that a list and an array with equal
// items give equal keys.  Nothing when an item is another unhashable kind or
// the nesting is too deep.
std::optional<nb::object> sequence_key(nb::handle entry, int depth = 0) {
  constexpr int MAX_DEPTH = 32;
  if (depth > MAX_DEPTH) return std::nullopt;
  if (PyArray_Check(entry.ptr())) return sequence_key(entry.attr("tolist")(), depth + 1);
  if (!PyList_Check(entry.ptr()) && !PyTuple_Check(entry.ptr()))
    return is_hashable(entry) ? std::optional<nb::object>(nb::borrow(entry)) : std::nullopt;
  nb::list items;
  for (nb::handle item : entry) {
    std::optional<nb::object> key = sequence_key(item, depth + 1);
    if (!key) return std::nullopt;
    items.append(*key);
  }
  return nb::tuple(items);
}

// Positions of the first occurrence of each distinct entry, compared as Python
// values: by hash and equality, all NaN as one; lists and arrays by their
// items; other unhashable entries by a search for an equal one.
std::vector<npy_intp> first_occurrences_of_objects(PyArrayObject *array) {
  npy_intp size = PyArray_SIZE(array);
  std::vector<npy_intp> firsts;
  nb::dict seen, seen_sequences;
  std::vector<nb::object> unhashable;
  bool nan_seen = false;
  // Marks a key new in `keys`, or tells it was there.
  auto first_time = [](nb::dict &keys, nb::handle key) {
    int known = PyDict_Contains(keys.ptr(), key.ptr());
    if (known < 0) throw nb::python_error();
    if (!known && PyDict_SetItem(keys.ptr(), key.ptr(), Py_None) < 0) throw nb::python_error();
    return !known;
  };
  for (npy_intp i = 0; i < size; ++i) {
    poll_interrupts(4);
    nb::object entry = item(array, i);
    if (entry.ptr() != Py_None && is_missing(entry.ptr())) {
      if (!nan_seen) firsts.push_back(i);
      nan_seen = true;
    } else if (is_hashable(entry)) {
      if (first_time(seen, entry)) firsts.push_back(i);
    } else if (std::optional<nb::object> key = sequence_key(entry)) {
      if (first_time(seen_sequences, *key)) firsts.push_back(i);
    } else {
      bool found = false;
      for (const nb::object &kept : unhashable) {
        poll_interrupts(2);
        int equal = PyObject_RichCompareBool(kept.ptr(), entry.ptr(), Py_EQ);
        if (equal < 0) throw nb::python_error();
        if ((found = equal == 1)) break;
      }
      if (!found) {
        unhashable.push_back(entry);
        firsts.push_back(i);
      }
    }
  }
  return firsts;
}

// Element types whose equal values have equal bytes once floats are made
// canonical (-0.0 as 0.0, every NaN as one NaN), in the machine's byte order.
bool compares_by_bytes(PyArrayObject *array) {
  if (!PyArray_ISNOTSWAPPED(array)) return false;
  switch (PyArray_TYPE(array)) {
  case NPY_BOOL:
  case NPY_BYTE:
  case NPY_UBYTE:
  case NPY_SHORT:
  case NPY_USHORT:
  case NPY_INT:
  case NPY_UINT:
  case NPY_LONG:
  case NPY_ULONG:
  case NPY_LONGLONG:
  case NPY_ULONGLONG:
  case NPY_FLOAT:
  case NPY_DOUBLE:
  case NPY_STRING:
  case NPY_UNICODE:
    return true;
  default:
    return false;
  }
}

template <class Float> void make_canonical(char *data, npy_intp size) {
  auto *values = reinterpret_cast<Float *>(data);
  for (npy_intp i = 0; i < size; ++i) {
    if (values[i] == 0)
      values[i] = 0;
    else if (std::isnan(values[i]))
      values[i] = std::numeric_limits<Float>::quiet_NaN();
  }
}

std::vector<npy_intp> first_occurrences_of_bytes(PyArrayObject *array) {
  npy_intp size = PyArray_SIZE(array);
  npy_intp width = PyArray_ITEMSIZE(array);
  nb::object owned = checked(PyArray_NewCopy(array, NPY_CORDER));
  char *data = static_cast<char *>(PyArray_DATA(as_array(owned)));
  // The copy may let another thread retype the array: the copy's type is read.
  if (PyArray_TYPE(as_array(owned)) == NPY_FLOAT) make_canonical<float>(data, size);
  if (PyArray_TYPE(as_array(owned)) == NPY_DOUBLE) make_canonical<double>(data, size);
  std::vector<npy_intp> firsts;
  if (width == 1 || width == 2 || width == 4 || width == 8) {
    // Short items compare as one machine word.
    KeyedSet<std::uint64_t> seen;
    polled_steps(size, PROBES_PER_UNIT, [&](npy_intp i) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + i * width, static_cast<std::size_t>(width));
      if (seen.insert(word)) firsts.push_back(i);
    });
    return firsts;
  }
  KeyedSet<std::string_view, TextHash> seen;
  polled_steps(size, PROBES_PER_UNIT, [&](npy_intp i) {
    if (seen.insert(std::string_view(data + i * width, static_cast<std::size_t>(width))))
      firsts.push_back(i);
  });
  return firsts;
}

nb::object np_unique(nb::handle value) {
  nb::object array = flat_array(value);
  if (is_object_array(as_array(array))) {
    // Hashing and comparing entries runs Python code, which could resize the
    // caller's array: the entries are read from a private copy.
    array = checked(PyArray_NewCopy(as_array(array), NPY_CORDER));
  }
  PyArrayObject *a = as_array(array);
  // Entries in the other byte order compare by the bytes of their cast;
  // what is taken is the array's own.
  const nb::object native = in_native_order(array);
  std::vector<npy_intp> firsts = native.is_valid() && compares_by_bytes(as_array(native))
                                     ? first_occurrences_of_bytes(as_array(native))
                                     : first_occurrences_of_objects(a);
  npy_intp count = static_cast<npy_intp>(firsts.size());
  nb::object positions = checked(PyArray_SimpleNew(1, &count, NPY_INTP));
  if (count > 0)
    std::memcpy(PyArray_DATA(as_array(positions)), firsts.data(), firsts.size() * sizeof(npy_intp));
  return checked(PyArray_TakeFrom(a, positions.ptr(), 0, nullptr, NPY_RAISE));
}

} // namespace
} // namespace tamblix::services

// Registered after np_sort, into the same submodule.
TAMBLIX_BINDINGS(algorithms, 51) {
  using namespace nanobind::literals;
  m.def("np_unique", &tamblix::services::np_unique, "array"_a.none(),
        "A new array of the distinct entries in order of first appearance; entries that\n"
        "compare equal are one value (1, 1.0 and True), and so are all NaN entries.");
}
