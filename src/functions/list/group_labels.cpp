#include "functions/list/group_labels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/interrupts.h"
#include "common/keyed_table.h"
#include "common/polled_extremes.h"
#include "common/python_calls.h"
#include "common/sliced_copy.h"
#include "common/trailing_nuls.h"
#include "functions/list/list_support.h"

namespace tamblix::functions::list {
namespace {

// The group numbers of distinct labels, numbered by first appearance.
template <class Label, class Hash> class GroupNumbers {
public:
  // The group number of `label`, a new one when unseen.
  __attribute__((always_inline)) npy_intp code_of(const Label &label) {
    // Kept plus one: a free slot reads 0.
    const auto [kept, added] = table_.insert(label, groups_ + 1);
    groups_ += added;
    return kept - 1;
  }
  npy_intp count() const { return groups_; }
  void prefetch(const Label &label) const { table_.prefetch(label); }

private:
  KeyedTable<Label, npy_intp, Hash> table_;
  npy_intp groups_ = 0;
};

// Integers whose range is narrow, `lowest` to `lowest + span`, numbered in
// place in `g`'s codes, which hold them: a table of group numbers over the
// range, no hashing at all.
void number_narrow_integers(Grouping &g, npy_intp n, std::int64_t lowest, std::uint64_t span) {
  UnfilledVector<npy_intp> code_at(span + 1);
  polled_steps(static_cast<npy_intp>(span) + 1, READS_PER_UNIT,
               [&](npy_intp k) { code_at[k] = -1; });
  // Counted apart from g, in a register: a new group then stores nothing
  // that the next one must load again.
  npy_intp groups = 0;
  polled_steps(n, READS_PER_UNIT, [&](npy_intp i) {
    npy_intp &code =
        code_at[static_cast<std::uint64_t>(g.codes[i]) - static_cast<std::uint64_t>(lowest)];
    if (code < 0) code = groups++;
    g.codes[i] = code;
  });
  g.groups = groups;
}

template <class Key> Grouping group_words(npy_intp n, Key key) {
  Grouping g;
  g.codes.resize(static_cast<std::size_t>(n));
  GroupNumbers<std::uint64_t, WordHash> codes;
  polled_steps(n, PROBES_PER_UNIT, [&](npy_intp i) { g.codes[i] = codes.code_of(key(i)); });
  g.groups = codes.count();
  return g;
}

// The labels may be the caller's array, which another thread may fill
// meanwhile (NumPy lets the GIL go while it copies, and a poll lets any
// thread run): narrow ones are numbered from a copy made in the pass that
// finds their range, in the room their group numbers then take, so that every
// label read lies in that range.
Grouping group_integers(const std::int64_t *labels, npy_intp n) {
  static_assert(sizeof(npy_intp) == sizeof(std::int64_t));
  Grouping g;
  g.codes.resize(static_cast<std::size_t>(n));
  const std::pair<std::int64_t, std::int64_t> extremes =
      copied_extremes(labels, reinterpret_cast<std::int64_t *>(g.codes.data()), n);
  const std::int64_t lowest = extremes.first, highest = extremes.second;
  const std::uint64_t span =
      static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest);
  // The table takes at most twice the room of the group numbers themselves.
  constexpr std::uint64_t NARROW = std::uint64_t{1} << 12;
  if (span < std::max<std::uint64_t>(NARROW, static_cast<std::uint64_t>(n))) {
    number_narrow_integers(g, n, lowest, span);
    return g;
  }
  return group_words(n, [labels](npy_intp i) { return static_cast<std::uint64_t>(labels[i]); });
}

// Floats by their bits, every NaN as one label ("nan"); 0.0 and -0.0 apart.
Grouping group_floats(const double *labels, npy_intp n) {
  return group_words(n, [labels](npy_intp i) {
    constexpr std::uint64_t NAN_KEY = 0x7FF8000000000000ULL;
    if (std::isnan(labels[i])) return NAN_KEY;
    std::uint64_t bits;
    std::memcpy(&bits, &labels[i], sizeof bits);
    return bits;
  });
}

// The labels read as contiguous int64 (uint64 wraps, keeping distinct values
// apart) or float64 (which holds every narrower float exactly), copied only
// when they are not that already: a large copy is cast a slice at a time.
nb::object label_words(PyArrayObject *labels, int type) {
  // Most labels are that already (asking NumPy whether two types are
  // equivalent costs a look through its casts).
  if (PyArray_TYPE(labels) == type && PyArray_ISCARRAY_RO(labels))
    return nb::borrow(reinterpret_cast<PyObject *>(labels));
  PyArray_Descr *word = PyArray_DescrFromType(type);
  const nb::object held = nb::steal(reinterpret_cast<PyObject *>(word));
  if (!PyArray_ISCARRAY_RO(labels) || !PyArray_EquivTypes(PyArray_DESCR(labels), word))
    if (nb::object cast = cast_in_slices(reinterpret_cast<PyObject *>(labels), word);
        cast.is_valid())
      return cast;
  Py_INCREF(word); // taken by the conversion
  return checked(PyArray_FromAny(reinterpret_cast<PyObject *>(labels), word, 1, 1,
                                 NPY_ARRAY_IN_ARRAY | NPY_ARRAY_FORCECAST, nullptr));
}

bool integer_type(int type) { return PyTypeNum_ISBOOL(type) || PyTypeNum_ISINTEGER(type); }

} // namespace

bool numeric_labels(nb::handle groups) {
  if (!PyArray_CheckExact(groups.ptr()) || PyArray_NDIM(array_of(groups)) != 1) return false;
  const int type = PyArray_TYPE(array_of(groups));
  return integer_type(type) || type == NPY_HALF || type == NPY_FLOAT || type == NPY_DOUBLE;
}

Grouping group_numbers(PyArrayObject *labels) {
  const bool integers = integer_type(PyArray_TYPE(labels));
  const nb::object words = label_words(labels, integers ? NPY_INT64 : NPY_DOUBLE);
  // The conversion may let other threads run: its result is what is read.
  const npy_intp n = PyArray_DIM(array_of(words), 0);
  const void *data = PyArray_DATA(array_of(words));
  if (integers) return group_integers(static_cast<const std::int64_t *>(data), n);
  return group_floats(static_cast<const double *>(data), n);
}

// Fixed-width text labels, keyed by their characters without the trailing
// NULs (as NumPy compares them).  Entries of one width whose texts are equal
// are equal whole (the rest is NULs), so narrow entries are keyed whole, their
// lengths not looked for.  Where they lie is read once: a signal handler that
// reshapes the array in place leaves its memory where it is (only
// `resize(refcheck=False)` moves it, which NumPy leaves unsafe for every view
// of the array alike).  Once the table outgrows the cache, the slot of the
// label some rows ahead is fetched at each step.
Grouping group_texts(PyArrayObject *labels) {
  const npy_intp n = PyArray_DIM(labels, 0);
  const auto *data = static_cast<const char *>(PyArray_DATA(labels));
  const npy_intp stride = PyArray_STRIDE(labels, 0);
  const auto width = static_cast<std::size_t>(PyArray_ITEMSIZE(labels)) / sizeof(char32_t);
  const HashKey &key = process_hash_key();
  // Inlined at each use, as a call costs about as much as a short label's hash.
  const auto label = [&](npy_intp i) __attribute__((always_inline)) {
    const auto *text = reinterpret_cast<const char32_t *>(data + i * stride);
    const std::size_t length =
        width <= HashedText::SHORT ? width : length_without_nuls_filled_first(text, width);
    return HashedText(text, length, key);
  };
  Grouping g;
  g.codes.resize(static_cast<std::size_t>(n));
  GroupNumbers<HashedText, HashedText::Stored> codes;
  // Rows a stretch at a time while the table fits in the cache, the rest in
  // a loop that fetches slots ahead (one loop for both would cost the small
  // tables): the table only grows.
  constexpr npy_intp STRETCH = 1 << 12;
  const std::size_t label_bytes = width * sizeof(char32_t);
  npy_intp start = 0;
  for (; start < n && static_cast<std::size_t>(codes.count()) < KEYS_PAST_THE_CACHE;
       start += STRETCH) {
    const npy_intp rows = std::min(STRETCH, n - start);
    polled_key_steps(rows, label_bytes, [&](npy_intp k) {
      g.codes[start + k] = codes.code_of(label(start + k));
    });
  }
  steps_looking_ahead(codes, start, n, label_bytes, label,
                      [&](npy_intp i, const HashedText &text) { g.codes[i] = codes.code_of(text); });
  g.groups = codes.count();
  return g;
}

Grouping group_objects(nb::handle labels, npy_intp n) {
  Grouping g;
  g.codes.resize(static_cast<std::size_t>(n));
  nb::dict seen;
  // Entries are read again at every step: hashing and comparing run Python code.
  for (npy_intp i = 0; i < n; ++i) {
    poll_interrupts();
    nb::object key = checked(PySequence_GetItem(labels.ptr(), i));
    PyObject *known = PyDict_GetItemWithError(seen.ptr(), key.ptr()); // borrowed
    if (!known && PyErr_Occurred()) throw nb::python_error();
    if (known) {
      g.codes[i] = PyLong_AsSsize_t(known);
      continue;
    }
    seen[key] = nb::int_(g.groups);
    g.codes[i] = g.groups++;
  }
  return g;
}

} // namespace tamblix::functions::list
