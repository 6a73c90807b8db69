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

// Sorts `keyed` by key, stably: a pass for each 11 bits of the key that some
// two keys differ in, from the lowest, each placing the entries by their
// counts as a pass over them had them.
void radix_sort(KeyedEntries &keyed) {
  constexpr int BITS = 11, PASSES = (64 + BITS - 1) / BITS;
  constexpr std::size_t DIGITS = std::size_t(1) << BITS;
  const auto n = static_cast<std::int64_t>(keyed.size());
  const auto digit = [](std::uint64_t key, int pass) {
    return static_cast<std::size_t>(key >> (pass * BITS)) & (DIGITS - 1);
  };
  std::vector<std::size_t> counts(PASSES * DIGITS);
  polled_steps(n, READS_PER_UNIT / PASSES, [&](std::int64_t i) {
    for (int pass = 0; pass < PASSES; ++pass)
      ++counts[pass * DIGITS + digit(keyed[i].key, pass)];
  });
  KeyedEntries placed(keyed.size());
  for (int pass = 0; pass < PASSES; ++pass) {
    std::size_t *const starts = counts.data() + pass * DIGITS;
    if (n == 0 || starts[digit(keyed[0].key, pass)] == keyed.size()) continue;
    std::size_t start = 0;
    for (std::size_t d = 0; d < DIGITS; ++d)
      start += std::exchange(starts[d], start);
    polled_steps(n, READS_PER_UNIT,
                 [&](std::int64_t i) { placed[starts[digit(keyed[i].key, pass)]++] = keyed[i]; });
    keyed.swap(placed);
  }
}

// Puts `entries` in the order of their keys, ascending, or descending, equal
// entries in input order either way.  Unless `keys_decide` (equal keys only of
// equal entries), each run of equal keys is then ordered by `compare(a, b)`,
// whose sign tells how entry a stands to entry b.
template <class Compare>
void sort_by_keys(KeyedEntries &keyed, std::vector<PyObject *> &entries, bool descending,
                  bool keys_decide, Compare compare) {
  const auto n = static_cast<std::int64_t>(keyed.size());
  if (descending)
    polled_steps(n, READS_PER_UNIT, [&](std::int64_t i) { keyed[i].key = ~keyed[i].key; });
  radix_sort(keyed);
  if (!keys_decide) {
    // The first and the last place of each run of equal keys.
    std::vector<std::int64_t> runs;
    polled_steps(n, READS_PER_UNIT, [&](std::int64_t i) {
      const bool as_next = i + 1 < n && keyed[i].key == keyed[i + 1].key;
      const bool as_previous = i > 0 && keyed[i - 1].key == keyed[i].key;
      if (as_next != as_previous) runs.push_back(i);
    });
    const int direction = descending ? -1 : 1;
    const auto before = [&](const Keyed &a, const Keyed &b) {
      return compare(a.entry, b.entry) * direction < 0;
    };
    for (std::size_t r = 0; r < runs.size(); r += 2) {
      const auto first = keyed.begin() + runs[r], end = keyed.begin() + runs[r + 1] + 1;
      // A run of equal entries, as repeated values make, is in order already.
      if (!std::is_sorted(first, end, before)) std::stable_sort(first, end, before);
    }
  }
  polled_steps(n, READS_PER_UNIT, [&](std::int64_t k) { entries[k] = keyed[k].entry; });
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

// The first code points of a text packed into a word, the first in the
// highest bits and zeros past the text's end, so that two words compare as the
// texts they begin (the shorter of two texts, one of which begins the other,
// comes first): `bits` bits a code point, as many as fit.
struct Prefix {
  int bits;
  Py_ssize_t points;

  // Room enough for the code points of every text in `texts`.
  static Prefix for_texts(const std::vector<PyObject *> &texts) {
    int widest = PyUnicode_1BYTE_KIND;
    polled_steps(static_cast<std::int64_t>(texts.size()), READS_PER_UNIT,
                 [&](std::int64_t i) { widest = std::max<int>(widest, PyUnicode_KIND(texts[i])); });
    const int bits = widest == PyUnicode_1BYTE_KIND   ? 8
                     : widest == PyUnicode_2BYTE_KIND ? 16
                                                      : 21; // the highest code point is 0x10FFFF
    return {bits, 64 / bits};
  }

  std::uint64_t of(PyObject *text) const {
    const Py_ssize_t length = std::min(PyUnicode_GET_LENGTH(text), points);
    return with_units(text, [&](auto units) {
      std::uint64_t word = 0;
      for (Py_ssize_t j = 0; j < length; ++j)
        word |= std::uint64_t(units[j]) << (64 - bits * (j + 1));
      return word;
    });
  }
};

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

// The host's order of two texts whose first `from` code points are equal, and
// the bytes it reads.
int compare_texts(PyObject *a, PyObject *b, Py_ssize_t from, std::size_t &read) {
  const Py_ssize_t a_length = PyUnicode_GET_LENGTH(a), b_length = PyUnicode_GET_LENGTH(b);
  read = static_cast<std::size_t>(std::min(a_length, b_length) - from) *
         std::max(PyUnicode_KIND(a), PyUnicode_KIND(b));
  return with_units(a, [&](auto a_units) {
    return with_units(
        b, [&](auto b_units) { return compare_units(a_units, a_length, b_units, b_length, from); });
  });
}

void sort_texts(std::vector<PyObject *> &texts, bool descending) {
  const Prefix prefix = Prefix::for_texts(texts);
  KeyedEntries keyed(texts.size());
  polled_steps(static_cast<std::int64_t>(texts.size()), READS_PER_UNIT, [&](std::int64_t i) {
    keyed[i] = {prefix.of(texts[i]), texts[i]};
  });
  ComparisonWork work;
  sort_by_keys(keyed, texts, descending, false, [&](PyObject *a, PyObject *b) {
    // Equal keys hold the same first code points, up to the shorter text's end.
    const Py_ssize_t from =
        std::min({prefix.points, PyUnicode_GET_LENGTH(a), PyUnicode_GET_LENGTH(b)});
    std::size_t read = 0;
    const int order = compare_texts(a, b, from, read);
    work.count(read);
    return order;
  });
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

void sort_numbers(std::vector<PyObject *> &numbers, bool descending) {
  KeyedEntries keyed(numbers.size());
  bool all_exact = true;
  polled_steps(static_cast<std::int64_t>(numbers.size()), READS_PER_UNIT, [&](std::int64_t i) {
    keyed[i] = {ordered_bits(rounded_value(numbers[i])), numbers[i]};
    all_exact = all_exact && exactly_rounded(numbers[i]);
  });
  ComparisonWork work;
  sort_by_keys(keyed, numbers, descending, all_exact, [&](PyObject *a, PyObject *b) {
    work.count(0);
    return compare_numbers_closely(a, b);
  });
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
