#include "operators/one_value_membership.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/array_layout.h"
#include "common/interrupts.h"
#include "common/numpy.h"
#include "common/same_text.h"
#include "operators/sought_entry.h"

namespace tamblix::operators {
namespace {

// A search goes a piece of entries at a time, with a poll before each piece
// that counts a quarter of a check's worth of work.
struct Pieces {
  npy_intp steps;
  std::int32_t work;
};

constexpr std::int32_t PIECE_WORK = WORK_BETWEEN_CHECKS / 4;

// Steps that read an object's type and value through its pointer, and how
// far ahead of a step its object is fetched.
constexpr std::int32_t OBJECTS_PER_UNIT = 4;
constexpr npy_intp OBJECTS_AHEAD = 8;

// Pieces of steps that each compare `bytes` bytes: `per_unit` steps to a unit
// while their bytes weigh less than that.
Pieces pieces_of(std::size_t bytes, std::int32_t per_unit) {
  if (const std::int32_t units = units_of_bytes(bytes)) {
    const std::int32_t steps = std::max(1, PIECE_WORK / units);
    return {steps, steps * units};
  }
  const auto by_bytes =
      static_cast<std::int32_t>(BYTES_PER_UNIT / std::max<std::size_t>(bytes, 1));
  return {static_cast<npy_intp>(PIECE_WORK) * std::min(per_unit, by_bytes), PIECE_WORK};
}

// Runs `look(start, end)` over the entries a piece at a time, the array
// compared with its reading after each poll (which may run Python code): true
// once a piece finds, false when none does; nothing when `look` declines or
// the array changed.
template <class Look>
std::optional<bool> searched(PyArrayObject *array, const ArrayLayout &read, Pieces pieces,
                             Look look) {
  const npy_intp n = read.extent(0);
  for (npy_intp start = 0; start < n; start += pieces.steps) {
    poll_interrupts(pieces.work);
    if (!read.holds(array)) return std::nullopt;
    const std::optional<bool> found = look(start, std::min(n, start + pieces.steps));
    if (found != false) return found;
  }
  return false;
}

template <class Word> Word word_at(const char *at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether an entry from `start` to `end` holds `bits` in the bits `kept` (or,
// with AnyOther, does not).  The baseline target has no 64-bit comparison to
// vectorise a contiguous run with: an AVX2 clone is chosen at load time where
// the processor has it.  Its loops start on 32 bytes: the vector loop, some 25
// bytes, ran a third slower where it happened to cross a cache line.
template <class Word, bool AnyOther>
__attribute__((target_clones("avx2", "default"),
               optimize("tree-vectorize", "vect-cost-model=dynamic", "align-loops=32"))) bool
any_word(const char *data, npy_intp stride, npy_intp start, npy_intp end, Word bits, Word kept) {
  unsigned char found = 0;
  if (stride == sizeof(Word))
    for (npy_intp i = start; i < end; ++i)
      found |= ((word_at<Word>(data + i * npy_intp{sizeof(Word)}) & kept) == bits) != AnyOther;
  else
    for (npy_intp i = start; i < end; ++i)
      found |= ((word_at<Word>(data + i * stride) & kept) == bits) != AnyOther;
  return found;
}

template <class Word>
std::optional<bool> words_searched(PyArrayObject *array, const ArrayLayout &read,
                                   const SoughtEntry &sought) {
  const char *data = read.data();
  const npy_intp stride = read.stride(0);
  Word bits = 0; // the leading bytes, then zeros
  std::memcpy(&bits, sought.bytes.data(), sought.bytes.size());
  const auto kept = static_cast<Word>(
      sought.ignored.empty() ? ~Word{0} : ~word_at<Word>(sought.ignored.data()));
  const Pieces pieces = pieces_of(sizeof(Word), READS_PER_UNIT);
  if (sought.any_other)
    return searched(array, read, pieces, [&](npy_intp start, npy_intp end) {
      return std::optional<bool>(any_word<Word, true>(data, stride, start, end, bits, kept));
    });
  return searched(array, read, pieces, [&](npy_intp start, npy_intp end) {
    return std::optional<bool>(any_word<Word, false>(data, stride, start, end, bits, kept));
  });
}

// Whether `bytes` bytes from `at` are all zero.
bool zeros(const char *at, std::size_t bytes) {
  return bytes == 0 || (at[0] == 0 && std::memcmp(at, at + 1, bytes - 1) == 0);
}

// Entries of another width (texts) that hold `leading`, then zeros to `width`
// bytes.  Those whose first eight bytes agree are compared whole.
bool any_entry(const char *data, npy_intp stride, npy_intp start, npy_intp end,
               const std::string &leading, std::size_t width) {
  const auto holds = [&](const char *at) {
    return std::memcmp(at, leading.data(), leading.size()) == 0 &&
           zeros(at + leading.size(), width - leading.size());
  };
  if (width < sizeof(std::uint64_t)) {
    for (npy_intp i = start; i < end; ++i)
      if (holds(data + i * stride)) return true;
    return false;
  }
  std::uint64_t head = 0;
  std::memcpy(&head, leading.data(), std::min(leading.size(), sizeof head));
  for (npy_intp i = start; i < end; ++i) {
    const char *at = data + i * stride;
    if (word_at<std::uint64_t>(at) == head && holds(at)) return true;
  }
  return false;
}

std::optional<bool> typed_entries_hold(nb::handle value, PyArrayObject *array) {
  const ArrayLayout read(array);
  const SoughtEntry sought = sought_entry(value, read.descr());
  if (sought.outcome != SoughtEntry::Outcome::bytes)
    return sought.outcome == SoughtEntry::Outcome::absent ? std::optional<bool>(false)
                                                          : std::nullopt;
  const auto width = static_cast<std::size_t>(PyDataType_ELSIZE(read.descr()));
  switch (width) {
  case 1:
    return words_searched<std::uint8_t>(array, read, sought);
  case 2:
    return words_searched<std::uint16_t>(array, read, sought);
  case 4:
    return words_searched<std::uint32_t>(array, read, sought);
  case 8:
    return words_searched<std::uint64_t>(array, read, sought);
  default: {
    const char *data = read.data();
    const npy_intp stride = read.stride(0);
    return searched(array, read, pieces_of(width, READS_PER_UNIT),
                    [&](npy_intp start, npy_intp end) {
                      return std::optional<bool>(
                          any_entry(data, stride, start, end, sought.bytes, width));
                    });
  }
  }
}

// --- object arrays ----------------------------------------------------------
// The set holds the stored objects themselves: an entry is found where it is
// the value itself or compares equal to it.  Entries of the kinds below hash
// and compare as the host does without running Python code; any other entry
// (a subclass with its own __eq__, an unhashable list) is left to the set.

bool plain_entry(PyObject *entry) {
  return !entry || entry == Py_None || PyUnicode_CheckExact(entry) || PyLong_CheckExact(entry) ||
         PyFloat_CheckExact(entry) || PyBool_Check(entry);
}

// The host's equality of two exact numbers (ints, floats, bools), which runs
// no Python code.
bool host_equal(PyObject *a, PyObject *b) {
  const int equal = PyObject_RichCompareBool(a, b, Py_EQ);
  if (equal < 0) throw nb::python_error();
  return equal != 0;
}

// A plain entry that is not `value` itself against a number `value`: equal
// by value, exactly (an int beyond what a double holds equals no float).
bool equal_number(PyObject *entry, PyObject *value, const Number &number) {
  if (PyFloat_CheckExact(entry)) {
    if (number.real) return PyFloat_AS_DOUBLE(entry) == *number.real;
    return !number.integer && host_equal(entry, value); // beyond 64 bits
  }
  if (!PyLong_Check(entry)) return false; // text or None
  const std::optional<__int128> integer =
      PyBool_Check(entry) ? std::optional<__int128>(entry == Py_True) : integer_of(entry);
  if (integer) return number.integer == *integer;
  return !number.integer && host_equal(entry, value);
}

std::optional<bool> objects_hold(nb::handle sought, PyArrayObject *array) {
  PyObject *value = sought.ptr();
  const bool text = PyUnicode_CheckExact(value);
  std::optional<Number> number;
  if (PyLong_CheckExact(value) || PyFloat_CheckExact(value) || PyBool_Check(value))
    number = number_of(value);
  if (!text && !number && value != Py_None) return std::nullopt;

  const ArrayLayout read(array);
  const char *data = read.data();
  const npy_intp stride = read.stride(0), n = read.extent(0);
  const std::size_t compared =
      text ? static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)) * PyUnicode_KIND(value) : 0;
  bool found = false;
  const std::optional<bool> all_plain = searched(
      array, read, pieces_of(compared, OBJECTS_PER_UNIT), [&](npy_intp start, npy_intp end) {
        for (npy_intp i = start; i < end; ++i) {
          // The objects lie anywhere in memory: the one some entries ahead is
          // fetched while this one is looked at.
          if (i + OBJECTS_AHEAD < n)
            __builtin_prefetch(word_at<PyObject *>(data + (i + OBJECTS_AHEAD) * stride));
          PyObject *entry = word_at<PyObject *>(data + i * stride);
          if (!plain_entry(entry)) return std::optional<bool>();
          if (found || entry == value) {
            found = true;
          } else if (!entry || entry == Py_None) {
            found = value == Py_None;
          } else if (text) {
            found = PyUnicode_CheckExact(entry) && same_text(entry, value);
          } else if (number) {
            found = equal_number(entry, value, *number);
          }
        }
        return std::optional<bool>(false); // every entry must be seen plain
      });
  if (!all_plain) return std::nullopt;
  return found;
}

} // namespace

std::optional<bool> one_value_in(nb::handle value, nb::handle entries) {
  if (!PyArray_CheckExact(entries.ptr())) return std::nullopt;
  auto *array = reinterpret_cast<PyArrayObject *>(entries.ptr());
  if (PyArray_NDIM(array) != 1) return std::nullopt;
  if (PyArray_TYPE(array) == NPY_OBJECT) return objects_hold(value, array);
  if (!takes_entries_of(PyArray_TYPE(array))) return std::nullopt;
  return typed_entries_hold(value, array);
}

} // namespace tamblix::operators
