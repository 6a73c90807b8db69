// Sorting and distinct values of arrays of any element type.
//
// np_sort orders by the entries' own less-than, stably, with the missing
// entries (none, NaN, NaT) gathered at one end and never compared.  np_unique
// keeps the first occurrence of every value, values that compare equal being
// one (1, 1.0 and True), all NaN one value.  Both read an array of two or more
// dimensions flattened and give a new one-dimensional array of the input's
// element type.
#include <Python.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/bindings.h"
#include "common/limits.h"
#include "common/numpy.h"

namespace tamblix::services {
namespace {

namespace nb = nanobind;
using namespace nb::literals;

PyArrayObject *as_array(const nb::object &array) {
  return reinterpret_cast<PyArrayObject *>(array.ptr());
}

// `value` as a one-dimensional array: arrays of other dimensions are
// flattened, other values go through the array constructor first.
nb::object flat_array(nb::handle value) {
  PyObject *array = PyArray_FromAny(value.ptr(), nullptr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr);
  if (!array) throw nb::python_error();
  nb::object owned = nb::steal(array);
  if (PyArray_NDIM(as_array(owned)) == 1) return owned;
  PyObject *flat = PyArray_Ravel(as_array(owned), NPY_CORDER);
  if (!flat) throw nb::python_error();
  return nb::steal(flat);
}

// New reference to entry i of an array of any element type.
nb::object item(PyArrayObject *array, npy_intp i) {
  PyObject *entry = PyArray_GETITEM(array, static_cast<char *>(PyArray_GETPTR1(array, i)));
  if (!entry) throw nb::python_error();
  return nb::steal(entry);
}

bool is_object_array(PyArrayObject *array) {
  return PyArray_TYPE(array) == NPY_OBJECT;
}

// None, a NaN float or complex, or NaT.
bool is_missing(PyObject *entry) {
  if (entry == Py_None) return true;
  if (PyFloat_Check(entry)) return std::isnan(PyFloat_AS_DOUBLE(entry));
  if (PyComplex_Check(entry)) {
    Py_complex c = PyComplex_AsCComplex(entry);
    return std::isnan(c.real) || std::isnan(c.imag);
  }
  if (PyArray_IsScalar(entry, Floating)) {
    double value = PyFloat_AsDouble(entry);
    if (value == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return std::isnan(value);
  }
  if (PyArray_IsScalar(entry, ComplexFloating)) {
    Py_complex c = PyComplex_AsCComplex(entry);
    if (c.real == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return std::isnan(c.real) || std::isnan(c.imag);
  }
  if (PyArray_IsScalar(entry, Datetime) || PyArray_IsScalar(entry, Timedelta)) {
    npy_datetime value;
    PyArray_ScalarAsCtype(entry, &value);
    return value == NPY_DATETIME_NAT;
  }
  return false;
}

bool less(PyObject *a, PyObject *b) {
  int result = PyObject_RichCompareBool(a, b, Py_LT);
  if (result < 0) throw nb::python_error();
  return result == 1;
}

// Stable bottom-up merge sort by the entries' own `<`.  Every comparison has
// the entry that came first in the input on the left, so the first pair that
// cannot be compared fails as `earlier < later`.  Ascending takes the later
// entry only when it is strictly smaller; descending takes it when the earlier
// one is strictly smaller, so equal entries keep their input order both ways.
void merge_sort(std::vector<PyObject *> &entries, bool descending) {
  std::vector<PyObject *> buffer(entries.size());
  const std::size_t n = entries.size();
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t start = 0; start < n; start += 2 * width) {
      std::size_t middle = std::min(start + width, n), end = std::min(start + 2 * width, n);
      std::size_t i = start, j = middle, k = start;
      while (i < middle && j < end) {
        bool take_later;
        if (descending)
          take_later = less(entries[i], entries[j]);
        else
          take_later = !less(entries[i], entries[j]) && less(entries[j], entries[i]);
        buffer[k++] = take_later ? entries[j++] : entries[i++];
      }
      while (i < middle)
        buffer[k++] = entries[i++];
      while (j < end)
        buffer[k++] = entries[j++];
    }
    entries.swap(buffer);
  }
}

nb::object new_object_array(const std::vector<PyObject *> &entries) {
  npy_intp size = static_cast<npy_intp>(entries.size());
  PyObject *out = PyArray_SimpleNew(1, &size, NPY_OBJECT);
  if (!out) throw nb::python_error();
  nb::object result = nb::steal(out);
  auto *data = static_cast<PyObject **>(PyArray_DATA(as_array(result)));
  for (npy_intp i = 0; i < size; ++i) {
    Py_INCREF(entries[i]);
    Py_XSETREF(data[i], entries[i]);
  }
  return result;
}

nb::object sort_objects(const nb::object &array, bool descending, bool missing_first) {
  PyArrayObject *a = as_array(array);
  npy_intp size = PyArray_SIZE(a);
  // Strong references: a comparison may run code that changes the array.
  std::vector<nb::object> owned;
  owned.reserve(static_cast<std::size_t>(size));
  std::vector<PyObject *> present, missing;
  for (npy_intp i = 0; i < size; ++i) {
    owned.push_back(item(a, i));
    (is_missing(owned.back().ptr()) ? missing : present).push_back(owned.back().ptr());
  }
  merge_sort(present, descending);
  std::vector<PyObject *> &first = missing_first ? missing : present;
  std::vector<PyObject *> &last = missing_first ? present : missing;
  first.insert(first.end(), last.begin(), last.end());
  return new_object_array(first);
}

nb::object reversed(const nb::object &array) {
  return array[nb::slice(nb::none(), nb::none(), nb::int_(-1))];
}

// Arrays of a fixed element type: NumPy's stable sort, which orders by the
// same `<`, with the NaN or NaT entries set apart first.
nb::object sort_typed(const nb::object &array, bool descending, bool missing_first) {
  nb::module_ numpy = nb::module_::import_("numpy");
  char kind = PyArray_DESCR(as_array(array))->kind;
  nb::object present = array, missing = array[nb::slice(0, 0, 1)];
  if (kind == 'f' || kind == 'c' || kind == 'm' || kind == 'M') {
    nb::object mask = numpy.attr(kind == 'm' || kind == 'M' ? "isnat" : "isnan")(array);
    present = array[numpy.attr("logical_not")(mask)];
    missing = array[mask];
  }
  // Sorting the reversed entries and reversing back keeps equal entries in
  // input order under a descending sort.
  if (descending) present = reversed(present);
  PyObject *order = PyArray_ArgSort(as_array(present), 0, NPY_STABLESORT);
  if (!order) throw nb::python_error();
  nb::object order_owned = nb::steal(order);
  PyObject *taken = PyArray_TakeFrom(as_array(present), order, 0, nullptr, NPY_RAISE);
  if (!taken) throw nb::python_error();
  nb::object sorted = nb::steal(taken);
  if (descending) sorted = reversed(sorted);
  nb::tuple parts =
      missing_first ? nb::make_tuple(missing, sorted) : nb::make_tuple(sorted, missing);
  PyObject *joined = PyArray_Concatenate(parts.ptr(), 0);
  if (!joined) throw nb::python_error();
  return nb::steal(joined);
}

bool choose(nb::handle value, const char *name, const char *yes, const char *no) {
  nb::str text = nb::str(value);
  if (text.equal(nb::str(yes))) return true;
  if (text.equal(nb::str(no))) return false;
  PyErr_Format(PyExc_ValueError, "%s must be '%s' or '%s', not %R", name, no, yes, value.ptr());
  throw nb::python_error();
}

nb::object np_sort(nb::handle value, nb::handle order, nb::handle na_position) {
  bool descending = choose(order, "order", "desc", "asc");
  bool missing_first = choose(na_position, "na_position", "first", "last");
  nb::object array = flat_array(value);
  check_value_size(PyArray_SIZE(as_array(array)));
  return is_object_array(as_array(array)) ? sort_objects(array, descending, missing_first)
                                          : sort_typed(array, descending, missing_first);
}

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

// Open-addressing set of machine words, kept at most half full.
class WordSet {
public:
  // True when `word` was not in the set yet.
  bool insert(std::uint64_t word) {
    if (2 * (count_ + 1) > words_.size()) grow();
    if (!place(word)) return false;
    ++count_;
    return true;
  }

private:
  static std::uint64_t mix(std::uint64_t x) { // splitmix64 finaliser
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  }

  bool place(std::uint64_t word) {
    std::size_t mask = words_.size() - 1;
    for (std::size_t slot = mix(word) & mask;; slot = (slot + 1) & mask) {
      if (!used_[slot]) {
        used_[slot] = true;
        words_[slot] = word;
        return true;
      }
      if (words_[slot] == word) return false;
    }
  }

  void grow() {
    std::vector<std::uint64_t> old_words = std::move(words_);
    std::vector<bool> old_used = std::move(used_);
    std::size_t slots = std::max<std::size_t>(16, 2 * old_words.size());
    words_.assign(slots, 0);
    used_.assign(slots, false);
    for (std::size_t i = 0; i < old_words.size(); ++i)
      if (old_used[i]) place(old_words[i]);
  }

  std::vector<std::uint64_t> words_;
  std::vector<bool> used_;
  std::size_t count_ = 0;
};

std::vector<npy_intp> first_occurrences_of_bytes(PyArrayObject *array) {
  npy_intp size = PyArray_SIZE(array);
  npy_intp width = PyArray_ITEMSIZE(array);
  PyObject *copy = PyArray_NewCopy(array, NPY_CORDER);
  if (!copy) throw nb::python_error();
  nb::object owned = nb::steal(copy);
  char *data = static_cast<char *>(PyArray_DATA(as_array(owned)));
  if (PyArray_TYPE(array) == NPY_FLOAT) make_canonical<float>(data, size);
  if (PyArray_TYPE(array) == NPY_DOUBLE) make_canonical<double>(data, size);
  std::vector<npy_intp> firsts;
  if (width == 1 || width == 2 || width == 4 || width == 8) {
    // Short items compare as one machine word.
    WordSet seen;
    for (npy_intp i = 0; i < size; ++i) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + i * width, static_cast<std::size_t>(width));
      if (seen.insert(word)) firsts.push_back(i);
    }
    return firsts;
  }
  std::unordered_set<std::string_view> seen;
  for (npy_intp i = 0; i < size; ++i)
    if (seen.emplace(data + i * width, static_cast<std::size_t>(width)).second) firsts.push_back(i);
  return firsts;
}

nb::object np_unique(nb::handle value) {
  nb::object array = flat_array(value);
  PyArrayObject *a = as_array(array);
  check_value_size(PyArray_SIZE(a));
  std::vector<npy_intp> firsts =
      compares_by_bytes(a) ? first_occurrences_of_bytes(a) : first_occurrences_of_objects(a);
  npy_intp count = static_cast<npy_intp>(firsts.size());
  PyObject *positions = PyArray_SimpleNew(1, &count, NPY_INTP);
  if (!positions) throw nb::python_error();
  nb::object owned = nb::steal(positions);
  if (count > 0)
    std::memcpy(PyArray_DATA(as_array(owned)), firsts.data(), firsts.size() * sizeof(npy_intp));
  PyObject *taken = PyArray_TakeFrom(a, positions, 0, nullptr, NPY_RAISE);
  if (!taken) throw nb::python_error();
  return nb::steal(taken);
}

} // namespace
} // namespace tamblix::services

TAMBLIX_BINDINGS(algorithms, 50) {
  using namespace nanobind::literals;
  m.def("np_sort", &tamblix::services::np_sort, "array"_a.none(), "order"_a.none() = "asc",
        "na_position"_a.none() = "last",
        "A new array of the entries sorted by their own `<`, stably, ascending (\"asc\")\n"
        "or descending (\"desc\"); none, NaN and NaT entries are placed \"first\" or\n"
        "\"last\" in input order and never compared. Entries that cannot be compared\n"
        "raise the comparison's TypeError.");
  m.def("np_unique", &tamblix::services::np_unique, "array"_a.none(),
        "A new array of the distinct entries in order of first appearance; entries that\n"
        "compare equal are one value (1, 1.0 and True), and so are all NaN entries.");
}
