#include "functions/list/group_labels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/open_set.h"
#include "common/python_calls.h"
#include "common/trailing_nuls.h"
#include "functions/list/list_support.h"

namespace tamblix::functions::list {
namespace {

// Fixed-width text labels, keyed by their characters without the trailing
// NULs (as NumPy compares them), in an open-addressing table of the distinct
// labels: one probe per entry in the common case.
class TextCodes {
public:
  // The group number of `text` (`length` characters), a new one when unseen.
  npy_intp code_of(const char32_t *text, npy_intp length) {
    const std::uint64_t hash = code_points_hash(text, static_cast<std::size_t>(length));
    for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      Slot &s = slots_[slot];
      if (!s.text) {
        s = {text, length, hash, count_};
        if (++count_ * 2 > static_cast<npy_intp>(slots_.size())) grow();
        return count_ - 1;
      }
      if (s.hash == hash && s.length == length && same_text(s.text, text, length)) return s.code;
    }
  }
  npy_intp count() const { return count_; }

private:
  struct Slot {
    const char32_t *text = nullptr;
    npy_intp length = 0;
    std::uint64_t hash = 0;
    npy_intp code = 0;
  };

  static bool same_text(const char32_t *a, const char32_t *b, npy_intp length) {
    for (npy_intp i = 0; i < length; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot &s : old) {
      if (!s.text) continue;
      std::size_t slot = s.hash & mask_;
      while (slots_[slot].text)
        slot = (slot + 1) & mask_;
      slots_[slot] = s;
    }
  }

  std::vector<Slot> slots_ = std::vector<Slot>(64);
  std::size_t mask_ = 63;
  npy_intp count_ = 0;
};

// Labels as 64-bit words (the values of integers, the bits of floats), in an
// open-addressing table of the distinct words, kept at most half full.
class WordCodes {
public:
  npy_intp code_of(std::uint64_t word) {
    for (std::size_t slot = first_slot(word);; slot = (slot + 1) & mask_) {
      Slot &s = slots_[slot];
      if (s.word == word && s.code >= 0) return s.code; // the common case first
      if (s.code < 0) {
        s = {word, count_};
        if (++count_ * 2 > static_cast<npy_intp>(slots_.size())) grow();
        return count_ - 1;
      }
    }
  }
  npy_intp count() const { return count_; }

private:
  struct Slot {
    std::uint64_t word = 0;
    npy_intp code = -1; // -1: free
  };

  // Fibonacci hashing: the top bits of the word times 2**64 / phi, which
  // depend on every bit of the word (the bits of floats vary at the top,
  // those of integers at the bottom).
  std::size_t first_slot(std::uint64_t word) const {
    return static_cast<std::size_t>((word * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    --shift_;
    for (const Slot &s : old) {
      if (s.code < 0) continue;
      std::size_t slot = first_slot(s.word);
      while (slots_[slot].code >= 0)
        slot = (slot + 1) & mask_;
      slots_[slot] = s;
    }
  }

  std::vector<Slot> slots_ = std::vector<Slot>(64);
  std::size_t mask_ = 63;
  unsigned shift_ = 64 - 6; // 2**6 slots
  npy_intp count_ = 0;
};

// Integers whose range is narrow: a table of group numbers over the range, no
// hashing at all.
Grouping group_narrow_integers(const std::int64_t *labels, npy_intp n, std::int64_t lowest,
                               std::uint64_t span) {
  Grouping g;
  g.codes.resize(static_cast<std::size_t>(n));
  std::vector<npy_intp> code_at(span + 1, -1);
  for (npy_intp i = 0; i < n; ++i) {
    npy_intp &code =
        code_at[static_cast<std::uint64_t>(labels[i]) - static_cast<std::uint64_t>(lowest)];
    if (code < 0) code = g.groups++;
    g.codes[i] = code;
  }
  return g;
}

template <class Key> Grouping group_words(npy_intp n, Key key) {
  Grouping g;
  g.codes.resize(static_cast<std::size_t>(n));
  WordCodes codes;
  for (npy_intp i = 0; i < n; ++i)
    g.codes[i] = codes.code_of(key(i));
  g.groups = codes.count();
  return g;
}

Grouping group_integers(const std::int64_t *labels, npy_intp n) {
  const auto [lowest, highest] = std::minmax_element(labels, labels + n);
  const std::uint64_t span =
      static_cast<std::uint64_t>(*highest) - static_cast<std::uint64_t>(*lowest);
  // The table takes no more room than the group numbers themselves.
  constexpr std::uint64_t NARROW = std::uint64_t{1} << 12;
  if (span < std::max<std::uint64_t>(NARROW, static_cast<std::uint64_t>(n)))
    return group_narrow_integers(labels, n, *lowest, span);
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

bool integer_type(int type) { return PyTypeNum_ISBOOL(type) || PyTypeNum_ISINTEGER(type); }

} // namespace

bool numeric_labels(nb::handle groups) {
  if (!PyArray_CheckExact(groups.ptr()) || PyArray_NDIM(array_of(groups)) != 1) return false;
  const int type = PyArray_TYPE(array_of(groups));
  return integer_type(type) || type == NPY_HALF || type == NPY_FLOAT || type == NPY_DOUBLE;
}

Grouping group_numbers(PyArrayObject *labels) {
  // Read as contiguous int64 (uint64 wraps, keeping distinct values apart)
  // or float64 (which holds every narrower float exactly), copied only when
  // the labels are not that already.
  const bool integers = integer_type(PyArray_TYPE(labels));
  nb::object words = checked(PyArray_FromAny(
      reinterpret_cast<PyObject *>(labels), PyArray_DescrFromType(integers ? NPY_INT64 : NPY_DOUBLE),
      1, 1, NPY_ARRAY_IN_ARRAY | NPY_ARRAY_FORCECAST, nullptr));
  const npy_intp n = PyArray_DIM(labels, 0);
  const void *data = PyArray_DATA(array_of(words));
  if (integers) return group_integers(static_cast<const std::int64_t *>(data), n);
  return group_floats(static_cast<const double *>(data), n);
}

Grouping group_texts(PyArrayObject *labels) {
  const npy_intp n = PyArray_DIM(labels, 0);
  Grouping g;
  g.codes.resize(static_cast<std::size_t>(n));
  const auto width = static_cast<std::size_t>(PyArray_ITEMSIZE(labels)) / sizeof(char32_t);
  TextCodes codes;
  for (npy_intp i = 0; i < n; ++i) {
    const auto *text = static_cast<const char32_t *>(PyArray_GETPTR1(labels, i));
    g.codes[i] = codes.code_of(text, static_cast<npy_intp>(length_without_nuls(text, width)));
  }
  g.groups = codes.count();
  return g;
}

Grouping group_objects(nb::handle labels, npy_intp n) {
  Grouping g;
  g.codes.resize(static_cast<std::size_t>(n));
  nb::dict seen;
  // Entries are read again at every step: hashing and comparing run Python code.
  for (npy_intp i = 0; i < n; ++i) {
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
