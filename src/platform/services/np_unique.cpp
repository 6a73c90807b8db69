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
#include <type_traits>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/bindings.h"
#include "common/held_array.h"
#include "common/interrupts.h"
#include "common/keyed_table.h"
#include "common/polled_extremes.h"
#include "common/python_calls.h"
#include "common/sliced_copy.h"
#include "common/unfilled_vector.h"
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

// Positions of the first occurrence of each distinct entry of an array no other
// code can reshape or retype, compared as Python values: by hash and equality, all NaN as one; lists and
// arrays by their items; other unhashable entries by a search for an equal one.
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

// An item's bytes as a key, a float made canonical first.
template <class Item> std::uint64_t word_key(const char *at) {
  Item item;
  std::memcpy(&item, at, sizeof item);
  if constexpr (std::is_floating_point_v<Item>) {
    if (item == 0)
      item = 0;
    else if (std::isnan(item))
      item = std::numeric_limits<Item>::quiet_NaN();
  }
  std::uint64_t word = 0;
  std::memcpy(&word, &item, sizeof item);
  return word;
}

// Calls visit(Word()) with the unsigned type of `width` bytes when there is
// one (1, 2, 4 or 8), and tells whether it did.
template <class Visit> bool with_word_of_width(std::size_t width, Visit &&visit) {
  switch (width) {
  case 1: visit(std::uint8_t()); return true;
  case 2: visit(std::uint16_t()); return true;
  case 4: visit(std::uint32_t()); return true;
  case 8: visit(std::uint64_t()); return true;
  default: return false;
  }
}

template <class Item>
std::vector<npy_intp> first_word_occurrences(const char *data, npy_intp size) {
  std::vector<npy_intp> firsts;
  KeyedSet<std::uint64_t> seen;
  polled_steps(size, PROBES_PER_UNIT, [&](npy_intp i) {
    if (seen.insert(word_key<Item>(data + i * sizeof(Item)))) firsts.push_back(i);
  });
  return firsts;
}

// Positions of the first occurrence of each distinct 8-byte integer (of either
// sign: read as int64, distinct values stay apart), over a table of flags
// across their range when it is narrow (no hashing at all): nothing when it is
// not.  The items are the call's own copy.
std::optional<std::vector<npy_intp>> first_narrow_occurrences(const char *data, npy_intp size) {
  if (size == 0) return std::vector<npy_intp>();
  const auto *items = reinterpret_cast<const std::int64_t *>(data);
  const std::pair<std::int64_t, std::int64_t> extremes = polled_extremes(items, size);
  const std::uint64_t lowest = static_cast<std::uint64_t>(extremes.first),
                      span = static_cast<std::uint64_t>(extremes.second) - lowest;
  // The table takes at most the room of the items, or a few pages.
  constexpr std::uint64_t NARROW = std::uint64_t{1} << 14;
  if (span >= std::max<std::uint64_t>(NARROW, static_cast<std::uint64_t>(size))) return std::nullopt;
  UnfilledVector<npy_bool> seen(span + 1);
  polled_steps(static_cast<npy_intp>(span) + 1, READS_PER_UNIT,
               [&](npy_intp k) { seen[k] = 0; });
  std::vector<npy_intp> firsts;
  polled_steps(size, READS_PER_UNIT, [&](npy_intp i) {
    npy_bool &flag = seen[static_cast<std::uint64_t>(items[i]) - lowest];
    if (flag) return;
    flag = 1;
    firsts.push_back(i);
  });
  return firsts;
}

// An item longer than a word, kept with its hash: growing the set hashes no
// item again, and a slot whose hash differs is passed without reading its
// bytes.
struct HashedItem {
  std::string_view bytes;
  std::uint64_t hash = 0;
  bool operator==(const HashedItem &other) const {
    return hash == other.hash && bytes.size() == other.bytes.size() &&
           same_bytes(bytes.data(), other.bytes.data(), bytes.size());
  }
  bool operator<(const HashedItem &other) const { return bytes < other.bytes; }
  struct Stored {
    std::uint64_t operator()(const HashedItem &item) const { return item.hash; }
  };
};

// What a comparison with the item reads, for the set's count of its work.
std::size_t key_bytes(const HashedItem &item) { return item.bytes.size(); }

std::vector<npy_intp> first_item_occurrences(const char *data, npy_intp size, std::size_t width) {
  std::vector<npy_intp> firsts;
  const HashKey &key = process_hash_key();
  KeyedSet<HashedItem, HashedItem::Stored> seen;
  polled_key_steps(size, width, [&](npy_intp i) {
    const char *item = data + i * static_cast<npy_intp>(width);
    if (seen.insert({{item, width}, keyed_bytes_hash(item, width, key)})) firsts.push_back(i);
  });
  return firsts;
}

// Positions of the first occurrence of each distinct item of a one-dimensional
// array laid out side by side: items of a word or less compare as one word
// (floats made canonical), longer ones by their bytes.
std::vector<npy_intp> first_occurrences_of_bytes(PyArrayObject *array) {
  const char *data = PyArray_BYTES(array);
  const npy_intp size = PyArray_DIM(array, 0);
  if (PyArray_TYPE(array) == NPY_FLOAT) return first_word_occurrences<float>(data, size);
  if (PyArray_TYPE(array) == NPY_DOUBLE) return first_word_occurrences<double>(data, size);
  const auto width = static_cast<std::size_t>(PyArray_ITEMSIZE(array));
  if (PyTypeNum_ISINTEGER(PyArray_TYPE(array)) && width == sizeof(std::int64_t) &&
      PyArray_ISALIGNED(array))
    if (std::optional<std::vector<npy_intp>> firsts = first_narrow_occurrences(data, size))
      return std::move(*firsts);
  std::vector<npy_intp> firsts;
  const bool words = with_word_of_width(width, [&](auto word) {
    firsts = first_word_occurrences<decltype(word)>(data, size);
  });
  return words ? firsts : first_item_occurrences(data, size, width);
}

// Copies the items at `positions` (ascending) of `data`, `width` bytes each,
// one after another to `out`, with polls as the bytes add up.  `out` may be
// `data`: an item then moves towards the front, never onto one still to move.
void gather_items(const char *data, const std::vector<npy_intp> &positions, std::size_t width,
                  char *out) {
  const auto count = static_cast<npy_intp>(positions.size());
  const bool words = with_word_of_width(width, [&](auto word) {
    using Word = decltype(word);
    polled_steps(count, READS_PER_UNIT, [&](npy_intp k) {
      std::memmove(out + k * sizeof(Word), data + positions[k] * sizeof(Word), sizeof(Word));
    });
  });
  if (!words)
    for (npy_intp k = 0; k < count; ++k) {
      poll_interrupts(1 + units_of_bytes(width));
      std::memmove(out + k * static_cast<npy_intp>(width),
                   data + positions[k] * static_cast<npy_intp>(width), width);
    }
}

// The items at `positions` (ascending) of a private one-dimensional array laid
// out side by side, as an array of its element type.  Where they are half of
// it or more, the array itself, its items moved to its front and the rest cut
// off: a second array of that size would have all its pages faulted in again.
nb::object items_at(PyArrayObject *array, const std::vector<npy_intp> &positions) {
  npy_intp count = static_cast<npy_intp>(positions.size());
  const auto width = static_cast<std::size_t>(PyArray_ITEMSIZE(array));
  if (2 * count >= PyArray_DIM(array, 0)) {
    gather_items(PyArray_BYTES(array), positions, width, PyArray_BYTES(array));
    if (count < PyArray_DIM(array, 0)) {
      PyArray_Dims shape = {&count, 1};
      checked(PyArray_Resize(array, &shape, 1, NPY_CORDER)); // gives None
    }
    return nb::borrow(reinterpret_cast<PyObject *>(array));
  }
  PyArray_Descr *descr = PyArray_DESCR(array);
  Py_INCREF(descr); // taken by the new array
  nb::object result = checked(
      PyArray_NewFromDescr(&PyArray_Type, descr, 1, &count, nullptr, nullptr, 0, nullptr));
  gather_items(PyArray_BYTES(array), positions, width, PyArray_BYTES(as_array(result)));
  return result;
}

// The distinct items of an array whose equal values have equal bytes (once
// floats are made canonical), read from a private copy: the passes poll, and
// Python code run then could change the array.
nb::object distinct_by_bytes(PyArrayObject *array) {
  const nb::object owned = private_copy(array);
  return items_at(as_array(owned), first_occurrences_of_bytes(as_array(owned)));
}

// The distinct entries of an array whose equal values may differ in their
// bytes.  Reading, hashing and comparing entries runs Python code, which could
// reshape, retype or resize the caller's array: an object array's entries are
// read from a private copy, which owns them, any other's through a view of the
// array as it lies now, which no other code can reshape or retype (and which
// keeps the array from being resized).
nb::object distinct_objects(PyArrayObject *array) {
  const nb::object owned = is_object_array(array)
                               ? private_copy(array)
                               : in_a_row(private_view(reinterpret_cast<PyObject *>(array)));
  std::vector<npy_intp> firsts = first_occurrences_of_objects(as_array(owned));
  npy_intp count = static_cast<npy_intp>(firsts.size());
  nb::object positions = checked(PyArray_SimpleNew(1, &count, NPY_INTP));
  if (count > 0)
    std::memcpy(PyArray_DATA(as_array(positions)), firsts.data(), firsts.size() * sizeof(npy_intp));
  return checked(PyArray_TakeFrom(as_array(owned), positions.ptr(), 0, nullptr, NPY_RAISE));
}

// The distinct entries of an array in the other byte order whose native cast
// compares by bytes, found in the cast (a private array) and given back in the
// array's own byte order; nothing for any other array.
nb::object distinct_swapped(PyArrayObject *array) {
  if (!PyArray_ISBYTESWAPPED(array)) return nb::object();
  const nb::object given = nb::borrow(reinterpret_cast<PyObject *>(PyArray_DESCR(array)));
  const nb::object native = in_native_order(reinterpret_cast<PyObject *>(array));
  if (!native.is_valid() || !compares_by_bytes(as_array(native))) return nb::object();
  nb::object distinct = items_at(as_array(native), first_occurrences_of_bytes(as_array(native)));
  Py_INCREF(given.ptr()); // taken by the cast
  return checked(
      PyArray_CastToType(as_array(distinct), reinterpret_cast<PyArray_Descr *>(given.ptr()), 0));
}

nb::object np_unique(nb::handle value) {
  nb::object array = flat_array(value);
  if (compares_by_bytes(as_array(array))) return distinct_by_bytes(as_array(array));
  if (nb::object distinct = distinct_swapped(as_array(array)); distinct.is_valid()) return distinct;
  return distinct_objects(as_array(array));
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
