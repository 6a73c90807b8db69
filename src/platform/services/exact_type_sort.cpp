#include "platform/services/exact_type_sort.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include <nanobind/nanobind.h>

#include "common/interrupts.h"
#include "common/unfilled_vector.h"

namespace tamblix::services {
namespace {

namespace nb = nanobind;

// The comparisons' work counted towards polls: each comparison is a step, and
// the code points one reads past the keys count as bytes of text.
class ComparisonWork {
public:
  void count(std::size_t bytes) {
    bytes_ += bytes;
    if (++steps_ < READS_PER_UNIT && bytes_ < BYTES_PER_UNIT) return;
    poll_interrupts(1 + units_of_bytes(bytes_));
    steps_ = 0;
    bytes_ = 0;
  }

private:
  std::int32_t steps_ = 0;
  std::size_t bytes_ = 0;
};

// An entry and its sort key, whose order is the host's order of the entries
// where their keys differ.
struct Keyed {
  std::uint64_t key;
  PyObject *entry;
};

using KeyedEntries = UnfilledVector<Keyed>;

// Sorts [first, end) by key, stably, through `scratch` (room for as many): a
// pass for each 11 bits of the key that some two keys differ in, from the
// lowest, each placing the entries by their counts as a pass over them had
// them.
void radix_sort(Keyed *first, Keyed *end, Keyed *scratch) {
  constexpr int BITS = 11, PASSES = (64 + BITS - 1) / BITS;
  constexpr std::size_t DIGITS = std::size_t(1) << BITS;
  const std::int64_t n = end - first;
  if (n < 2) return;
  const auto digit = [](std::uint64_t key, int pass) {
    return static_cast<std::size_t>(key >> (pass * BITS)) & (DIGITS - 1);
  };
  std::vector<std::size_t> counts(PASSES * DIGITS);
  polled_steps(n, READS_PER_UNIT / PASSES, [&](std::int64_t i) {
    for (int pass = 0; pass < PASSES; ++pass)
      ++counts[pass * DIGITS + digit(first[i].key, pass)];
  });
  Keyed *from = first, *to = scratch;
  for (int pass = 0; pass < PASSES; ++pass) {
    std::size_t *const starts = counts.data() + pass * DIGITS;
    if (starts[digit(from->key, pass)] == static_cast<std::size_t>(n)) continue;
    std::size_t start = 0;
    for (std::size_t d = 0; d < DIGITS; ++d)
      start += std::exchange(starts[d], start);
    polled_steps(n, READS_PER_UNIT,
                 [&](std::int64_t i) { to[starts[digit(from[i].key, pass)]++] = from[i]; });
    std::swap(from, to);
  }
  if (from != first) polled_steps(n, READS_PER_UNIT, [&](std::int64_t i) { first[i] = from[i]; });
}

// The runs of two or more equal keys in [first, end), each as the places of
// its first entry and of the entry after its last.
std::vector<std::pair<std::int64_t, std::int64_t>> equal_key_runs(const Keyed *first,
                                                                  const Keyed *end) {
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  const std::int64_t n = end - first;
  polled_steps(n, READS_PER_UNIT, [&](std::int64_t i) {
    const bool as_next = i + 1 < n && first[i].key == first[i + 1].key;
    const bool as_previous = i > 0 && first[i - 1].key == first[i].key;
    if (as_next && !as_previous) runs.push_back({i, 0});
    if (as_previous && !as_next) runs.back().second = i + 1;
  });
  return runs;
}

// Orders [first, end) stably by `before`, unless it is in order already, as a
// run of equal entries is.
template <class Before> void order_run(Keyed *first, Keyed *end, Before before) {
  if (!std::is_sorted(first, end, before)) std::stable_sort(first, end, before);
}

void put_in_order(std::vector<PyObject *> &entries, const KeyedEntries &keyed) {
  polled_steps(static_cast<std::int64_t>(keyed.size()), READS_PER_UNIT,
               [&](std::int64_t k) { entries[k] = keyed[k].entry; });
}

template <class Keep> bool all_entries(const std::vector<PyObject *> &entries, Keep keep) {
  bool all = true;
  polled_steps(static_cast<std::int64_t>(entries.size()), READS_PER_UNIT,
               [&](std::int64_t i) { all = all && keep(entries[i]); });
  return all;
}

// Texts ----------------------------------------------------------------------

// Calls visit(units) with a text's code units as unsigned integers of its width.
template <class Visit> auto with_units(PyObject *text, Visit &&visit) {
  const void *data = PyUnicode_DATA(text);
  switch (PyUnicode_KIND(text)) {
  case PyUnicode_1BYTE_KIND:
    return visit(static_cast<const Py_UCS1 *>(data));
  case PyUnicode_2BYTE_KIND:
    return visit(static_cast<const Py_UCS2 *>(data));
  default:
    return visit(static_cast<const Py_UCS4 *>(data));
  }
}

template <class A, class B>
int compare_units(const A *a, Py_ssize_t a_length, const B *b, Py_ssize_t b_length,
                  Py_ssize_t from) {
  const Py_ssize_t common = std::min(a_length, b_length);
  if constexpr (sizeof(A) == 1 && sizeof(B) == 1) {
    // Bytes compare as unsigned, as their code points do.
    if (const int order = std::memcmp(a + from, b + from, static_cast<std::size_t>(common - from)))
      return order < 0 ? -1 : 1;
  } else {
    for (Py_ssize_t j = from; j < common; ++j)
      if (a[j] != b[j]) return a[j] < b[j] ? -1 : 1;
  }
  return a_length < b_length ? -1 : a_length > b_length ? 1 : 0;
}

// Runs of texts shorter than this are ordered by comparisons: a radix sort
// costs its counts, whatever the run.
constexpr std::int64_t RADIX_RUN = 2048;
// How many windows of code points keys read, at most, before the rest of a run
// of texts that agree so far is ordered by comparisons.
constexpr int KEYED_WINDOWS = 8;

// Orders texts by their code points, as the host's `<` does, ascending or
// descending, equal texts in input order: by keys that each pack a window of
// code points, one window after the other while a run of texts agrees, then by
// comparisons.
class TextOrder {
public:
  TextOrder(const std::vector<PyObject *> &texts, bool descending)
      : descending_(descending), scratch_(texts.size()) {
    int widest = PyUnicode_1BYTE_KIND;
    polled_steps(static_cast<std::int64_t>(texts.size()), READS_PER_UNIT,
                 [&](std::int64_t i) { widest = std::max<int>(widest, PyUnicode_KIND(texts[i])); });
    bits_ = widest == PyUnicode_1BYTE_KIND   ? 8
            : widest == PyUnicode_2BYTE_KIND ? 16
                                             : 21; // the highest code point is 0x10FFFF
    points_ = 64 / bits_;
  }

  // Orders [first, end), texts whose first `from` code points are the same.
  void order(Keyed *first, Keyed *end, Py_ssize_t from = 0, int windows = KEYED_WINDOWS) {
    const std::int64_t n = end - first;
    if (n < RADIX_RUN || windows == 0) {
      order_run(first, end, [&](const Keyed &a, const Keyed &b) {
        const int order = compare(a.entry, b.entry, from);
        return descending_ ? order > 0 : order < 0;
      });
      return;
    }
    polled_steps(n, READS_PER_UNIT, [&](std::int64_t i) {
      const std::uint64_t key = window(first[i].entry, from);
      first[i].key = descending_ ? ~key : key;
    });
    radix_sort(first, end, scratch_.data());
    const Py_ssize_t next = from + points_;
    for (const auto &[start, stop] : equal_key_runs(first, end)) {
      // Texts of a run that end within the window begin all that go on past
      // it, and those of one length are equal.
      const auto [ended, going_on] = split(first + start, first + stop, next);
      order_run(ended.first, ended.second, [&](const Keyed &a, const Keyed &b) {
        work_.count(0);
        const Py_ssize_t a_length = PyUnicode_GET_LENGTH(a.entry);
        const Py_ssize_t b_length = PyUnicode_GET_LENGTH(b.entry);
        return descending_ ? a_length > b_length : a_length < b_length;
      });
      order(going_on.first, going_on.second, next, windows - 1);
    }
  }

private:
  using Span = std::pair<Keyed *, Keyed *>;

  // Code points `from` onwards of a text packed into a word, the first in the
  // highest bits and zeros past the text's end, so that two words compare as
  // the texts do from there (the shorter of two texts, one of which begins the
  // other, comes first): `bits_` bits a code point, as many as fit.
  std::uint64_t window(PyObject *text, Py_ssize_t from) const {
    const Py_ssize_t end = std::min(PyUnicode_GET_LENGTH(text), from + points_);
    return with_units(text, [&](auto units) {
      std::uint64_t word = 0;
      for (Py_ssize_t j = from; j < end; ++j)
        word |= std::uint64_t(units[j]) << (64 - bits_ * (j - from + 1));
      return word;
    });
  }

  // The host's order of two texts whose first `from` code points are equal.
  int compare(PyObject *a, PyObject *b, Py_ssize_t from) {
    const Py_ssize_t a_length = PyUnicode_GET_LENGTH(a), b_length = PyUnicode_GET_LENGTH(b);
    from = std::min({from, a_length, b_length});
    work_.count(static_cast<std::size_t>(std::min(a_length, b_length) - from) *
                std::max(PyUnicode_KIND(a), PyUnicode_KIND(b)));
    return with_units(a, [&](auto a_units) {
      return with_units(b, [&](auto b_units) {
        return compare_units(a_units, a_length, b_units, b_length, from);
      });
    });
  }

  // Splits [first, end) into the texts that end by code point `next` and the
  // others, each in their order, the ones to come first (the ended ones when
  // ascending) first: tells where each lies.
  std::pair<Span, Span> split(Keyed *first, Keyed *end, Py_ssize_t next) {
    const auto ends = [&](const Keyed &text) { return PyUnicode_GET_LENGTH(text.entry) <= next; };
    Keyed *front = first, *back = scratch_.data();
    polled_steps(end - first, READS_PER_UNIT, [&](std::int64_t i) {
      (ends(first[i]) != descending_ ? *front++ : *back++) = first[i];
    });
    polled_steps(back - scratch_.data(), READS_PER_UNIT,
                 [&](std::int64_t i) { front[i] = scratch_[i]; });
    const Span before{first, front}, after{front, end};
    return descending_ ? std::pair{after, before} : std::pair{before, after};
  }

  bool descending_;
  int bits_;
  Py_ssize_t points_;
  ComparisonWork work_;
  KeyedEntries scratch_;
};

void sort_texts(std::vector<PyObject *> &texts, bool descending) {
  KeyedEntries keyed(texts.size());
  polled_steps(static_cast<std::int64_t>(texts.size()), READS_PER_UNIT,
               [&](std::int64_t i) { keyed[i].entry = texts[i]; });
  TextOrder(texts, descending).order(keyed.data(), keyed.data() + keyed.size());
  put_in_order(texts, keyed);
}

// Numbers --------------------------------------------------------------------

// A number's value rounded to the nearest double (an infinity beyond the
// range of doubles): rounding never reverses an order, so two numbers whose
// roundings differ stand as their roundings do.
double rounded_value(PyObject *number) {
  if (PyFloat_CheckExact(number)) return PyFloat_AS_DOUBLE(number);
  int overflow = 0;
  const long long whole = PyLong_AsLongLongAndOverflow(number, &overflow);
  if (!overflow) return static_cast<double>(whole);
  const double rounded = PyLong_AsDouble(number);
  if (rounded == -1.0 && PyErr_Occurred()) {
    PyErr_Clear(); // OverflowError: beyond every double
    return overflow * std::numeric_limits<double>::infinity();
  }
  return rounded;
}

// Whether a number is its double exactly: a float, or an int of at most 53 bits.
bool exactly_rounded(PyObject *number) {
  constexpr long long EXACT = 1LL << std::numeric_limits<double>::digits;
  if (PyFloat_CheckExact(number)) return true;
  int overflow = 0;
  const long long whole = PyLong_AsLongLongAndOverflow(number, &overflow);
  return !overflow && whole >= -EXACT && whole <= EXACT;
}

// The host's order of an exact int or float and another whose roundings are
// equal: floats then are equal, an int and a float or two ints are compared
// by the host's own comparison of exact ints and floats, which runs no Python
// code and is exact.
int compare_numbers_closely(PyObject *a, PyObject *b) {
  if (PyFloat_CheckExact(a) && PyFloat_CheckExact(b)) return 0;
  for (const int op : {Py_LT, Py_GT}) {
    const int holds = PyObject_RichCompareBool(a, b, op);
    if (holds < 0) throw nb::python_error();
    if (holds) return op == Py_LT ? -1 : 1;
  }
  return 0;
}

// A double's bits as an unsigned word in the order of the doubles (NaN
// aside), both zeros as one.
std::uint64_t ordered_bits(double value) {
  constexpr std::uint64_t SIGN = std::uint64_t(1) << 63;
  std::uint64_t bits;
  const double canonical = value == 0 ? 0.0 : value;
  std::memcpy(&bits, &canonical, sizeof bits);
  return bits & SIGN ? ~bits : bits | SIGN;
}

// Sorted by their roundings (complemented for a descending order), then each
// run of equal roundings by the exact comparison where a rounding was not exact.
void sort_numbers(std::vector<PyObject *> &numbers, bool descending) {
  const auto n = static_cast<std::int64_t>(numbers.size());
  KeyedEntries keyed(numbers.size()), scratch(numbers.size());
  bool all_exact = true;
  polled_steps(n, READS_PER_UNIT, [&](std::int64_t i) {
    const std::uint64_t key = ordered_bits(rounded_value(numbers[i]));
    keyed[i] = {descending ? ~key : key, numbers[i]};
    all_exact = all_exact && exactly_rounded(numbers[i]);
  });
  Keyed *const first = keyed.data();
  radix_sort(first, first + n, scratch.data());
  if (!all_exact) {
    ComparisonWork work;
    const int direction = descending ? -1 : 1;
    for (const auto &[start, stop] : equal_key_runs(first, first + n))
      order_run(first + start, first + stop, [&](const Keyed &a, const Keyed &b) {
        work.count(0);
        return compare_numbers_closely(a.entry, b.entry) * direction < 0;
      });
  }
  put_in_order(numbers, keyed);
}

} // namespace

bool sorted_by_exact_type(std::vector<PyObject *> &entries, bool descending) {
  if (all_entries(entries, [](PyObject *entry) { return PyUnicode_CheckExact(entry); })) {
    sort_texts(entries, descending);
    return true;
  }
  if (all_entries(entries, [](PyObject *entry) {
        return PyLong_CheckExact(entry) || PyFloat_CheckExact(entry);
      })) {
    sort_numbers(entries, descending);
    return true;
  }
  return false;
}

} // namespace tamblix::services
