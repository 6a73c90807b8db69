#include "operators/array_membership.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "common/bool_arrays.h"
#include "common/interrupts.h"
#include "common/keyed_table.h"
#include "common/polled_extremes.h"
#include "common/python_calls.h"
#include "common/sliced_copy.h"
#include "common/trailing_nuls.h"
#include "common/unfilled_vector.h"

namespace tamblix::operators {
namespace {

bool one_dimensional_native(PyArrayObject *arr) {
  return PyArray_NDIM(arr) == 1 && PyArray_ISNOTSWAPPED(arr);
}

// Numbers of a one-dimensional array read as int64 (booleans and integers but
// uint64) or float64 (floats up to 64 bits), as a new contiguous array.
struct Numbers {
  nb::object array;
  bool real = false;
  PyArrayObject *held() const { return reinterpret_cast<PyArrayObject *>(array.ptr()); }
  npy_intp size() const { return PyArray_DIM(held(), 0); }
  const std::int64_t *integers() const {
    return static_cast<const std::int64_t *>(PyArray_DATA(held()));
  }
  const double *reals() const { return static_cast<const double *>(PyArray_DATA(held())); }
};

// The element type a one-dimensional array's numbers are read as: int64
// (booleans and integers but uint64) or float64 (floats up to 64 bits);
// nothing for any other array.
std::optional<int> number_type_of(PyArrayObject *arr) {
  if (!one_dimensional_native(arr)) return std::nullopt;
  const int type = PyArray_TYPE(arr);
  if (PyTypeNum_ISBOOL(type) ||
      (PyTypeNum_ISINTEGER(type) && !(PyTypeNum_ISUNSIGNED(type) && PyArray_ITEMSIZE(arr) == 8)))
    return NPY_INT64;
  if (type == NPY_HALF || type == NPY_FLOAT || type == NPY_DOUBLE) return NPY_DOUBLE;
  return std::nullopt;
}

// The numbers of `arr` as a new contiguous array of `wanted`, copied in slices,
// with polls between them, when no cast is needed; nothing when `arr` is no
// longer read as `wanted` (code run by a poll, or by another thread while an
// array was copied, reshaped or retyped it).
std::optional<Numbers> numbers_of(PyArrayObject *arr, int wanted) {
  const bool real = wanted == NPY_DOUBLE;
  if (number_type_of(arr) != wanted) return std::nullopt;
  if (PyArray_TYPE(arr) == wanted)
    if (nb::object copy = copy_in_slices(reinterpret_cast<PyObject *>(arr)); copy.is_valid())
      return Numbers{std::move(copy), real};
  if (number_type_of(arr) != wanted) return std::nullopt;
  return Numbers{checked(PyArray_CastToType(arr, PyArray_DescrFromType(wanted), 0)), real};
}

// Integers that a float64 holds exactly, so that equality as doubles is the
// host's equality of the two numbers (and their hashes agree).
bool exact_as_doubles(const Numbers &numbers) {
  constexpr std::int64_t LIMIT = std::int64_t{1} << 53;
  if (numbers.real) return true;
  bool exact = true;
  polled_steps(numbers.size(), READS_PER_UNIT, [&](npy_intp i) {
    exact &= numbers.integers()[i] <= LIMIT && numbers.integers()[i] >= -LIMIT;
  });
  return exact;
}

double number_at(const Numbers &numbers, npy_intp i) {
  return numbers.real ? numbers.reals()[i] : static_cast<double>(numbers.integers()[i]);
}

// The bits of a number as a set key (0.0 for both zeros, which are equal);
// nothing for NaN.
std::optional<std::uint64_t> number_key(double x) {
  if (std::isnan(x)) return std::nullopt;
  if (x == 0) x = 0.0;
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// Integers against integers: a table of flags over the members' range when
// it is narrow (no hashing at all), a hash set otherwise.  Inlined into each
// caller, where its loops run faster (measured).
__attribute__((always_inline)) inline void
integers_in_integers(const Numbers &left, const Numbers &right, npy_bool *out) {
  const std::int64_t *members = right.integers();
  const npy_intp count = right.size();
  if (count == 0) return;
  const std::pair<std::int64_t, std::int64_t> extremes = polled_extremes(members, count);
  const std::int64_t lowest = extremes.first, highest = extremes.second;
  const std::uint64_t span =
      static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest);
  constexpr std::uint64_t NARROW = std::uint64_t{1} << 16;
  if (span < std::max<std::uint64_t>(NARROW, 8 * static_cast<std::uint64_t>(count))) {
    UnfilledVector<npy_bool> present(span + 1);
    polled_steps(static_cast<npy_intp>(span) + 1, READS_PER_UNIT,
                 [&](npy_intp k) { present[k] = 0; });
    polled_steps(count, READS_PER_UNIT, [&](npy_intp i) {
      present[static_cast<std::uint64_t>(members[i]) - static_cast<std::uint64_t>(lowest)] = 1;
    });
    polled_steps(left.size(), READS_PER_UNIT, [&](npy_intp i) {
      const std::uint64_t offset =
          static_cast<std::uint64_t>(left.integers()[i]) - static_cast<std::uint64_t>(lowest);
      out[i] = offset <= span && present[offset];
    });
    return;
  }
  KeyedSet<std::uint64_t> set(static_cast<std::size_t>(count));
  polled_steps(count, PROBES_PER_UNIT,
               [&](npy_intp i) { set.insert(static_cast<std::uint64_t>(members[i])); });
  polled_steps(left.size(), PROBES_PER_UNIT, [&](npy_intp i) {
    out[i] = set.contains(static_cast<std::uint64_t>(left.integers()[i]));
  });
}

// NumPy numbers compare by value; a NaN equals nothing (each is a new object).
nb::object numbers_in_numbers(PyArrayObject *source, PyArrayObject *target) {
  // Both kinds are known before either copy polls.
  const std::optional<int> left_type = number_type_of(source),
                           right_type = number_type_of(target);
  if (!left_type || !right_type) return {};
  const std::optional<Numbers> left = numbers_of(source, *left_type);
  const std::optional<Numbers> right = left ? numbers_of(target, *right_type) : std::nullopt;
  if (!right) return {};
  nb::object result = false_array(left->size());
  npy_bool *out = bool_data(result);
  if (!left->real && !right->real) {
    integers_in_integers(*left, *right, out);
    return result;
  }
  if (!exact_as_doubles(*left) || !exact_as_doubles(*right)) return {};
  KeyedSet<std::uint64_t> members(static_cast<std::size_t>(right->size()));
  polled_steps(right->size(), PROBES_PER_UNIT, [&](npy_intp i) {
    if (std::optional<std::uint64_t> key = number_key(number_at(*right, i))) members.insert(*key);
  });
  polled_steps(left->size(), PROBES_PER_UNIT, [&](npy_intp i) {
    std::optional<std::uint64_t> key = number_key(number_at(*left, i));
    out[i] = key && members.contains(*key);
  });
  return result;
}

// Dates against dates, or durations against durations, of one unit: NumPy's
// scalars of two of them are equal (and hash alike) exactly when their counts
// of that unit are, but NaT, which equals nothing.
nb::object moments_in_moments(PyArrayObject *source, PyArrayObject *target) {
  const int type = PyArray_TYPE(source);
  if (type != NPY_DATETIME && type != NPY_TIMEDELTA) return {};
  // The source's type and unit, held: the target is compared with them again
  // after the source's copy, which may let other code reshape or retype it.
  const nb::object unit = nb::borrow(reinterpret_cast<PyObject *>(PyArray_DESCR(source)));
  const auto alike = [&](PyArrayObject *arr) {
    return one_dimensional_native(arr) &&
           PyArray_EquivTypes(PyArray_DESCR(arr), reinterpret_cast<PyArray_Descr *>(unit.ptr()));
  };
  if (!alike(source) || !alike(target)) return {};
  // Their counts: a view of the same bytes as int64, copied as numbers are.
  const auto counts = [](PyArrayObject *arr) {
    nb::object view = checked(PyArray_View(arr, PyArray_DescrFromType(NPY_INT64), nullptr));
    return numbers_of(reinterpret_cast<PyArrayObject *>(view.ptr()), NPY_INT64);
  };
  const std::optional<Numbers> left = counts(source);
  if (!left || !alike(target)) return {};
  const std::optional<Numbers> right = counts(target);
  if (!right) return {};
  nb::object result = false_array(left->size());
  npy_bool *out = bool_data(result);
  integers_in_integers(*left, *right, out);
  polled_steps(left->size(), READS_PER_UNIT, [&](npy_intp i) {
    if (left->integers()[i] == NPY_DATETIME_NAT) out[i] = 0;
  });
  return result;
}

// The entries of a text array as NumPy reads them: without their trailing
// NULs.  Where they lie is read once: a signal handler that reshapes the array
// in place leaves its memory where it is (only `resize(refcheck=False)` moves
// it, which NumPy leaves unsafe for every view of the array alike).
class Texts {
public:
  explicit Texts(PyArrayObject *arr)
      : data_(static_cast<const char *>(PyArray_DATA(arr))), stride_(PyArray_STRIDE(arr, 0)),
        width_(static_cast<std::size_t>(PyArray_ITEMSIZE(arr)) / sizeof(char32_t)),
        size_(PyArray_DIM(arr, 0)) {}
  npy_intp size() const { return size_; }
  std::size_t width_bytes() const { return width_ * sizeof(char32_t); }
  __attribute__((always_inline)) HashedText operator[](npy_intp i) const {
    const auto *entry = reinterpret_cast<const char32_t *>(data_ + i * stride_);
    return {entry, length_without_nuls_filled_first(entry, width_), key_};
  }

private:
  const char *data_;
  npy_intp stride_;
  std::size_t width_;
  npy_intp size_;
  const HashKey &key_ = process_hash_key();
};

nb::object texts_in_texts(PyArrayObject *source, PyArrayObject *target) {
  if (!one_dimensional_native(source) || !one_dimensional_native(target) ||
      PyArray_TYPE(source) != NPY_UNICODE || PyArray_TYPE(target) != NPY_UNICODE)
    return {};
  const Texts left(source), right(target);
  KeyedSet<HashedText, HashedText::Stored> members(static_cast<std::size_t>(right.size()));
  polled_key_steps(right.size(), right.width_bytes(),
                   [&](npy_intp i) { members.insert(right[i]); });
  nb::object result = false_array(left.size());
  npy_bool *out = bool_data(result);
  // A set past the cache: each step fetches the slot of a text some rows ahead.
  if (members.size() < KEYS_PAST_THE_CACHE) {
    polled_key_steps(left.size(), left.width_bytes(),
                     [&](npy_intp i) { out[i] = members.contains(left[i]); });
    return result;
  }
  steps_looking_ahead(
      members, 0, left.size(), left.width_bytes(),
      [&](npy_intp i) __attribute__((always_inline)) { return left[i]; },
      [&](npy_intp i, const HashedText &text) { out[i] = members.contains(text); });
  return result;
}

// Whether a pair above may take `arr`, read in native byte order.
bool of_taken_kind(PyArrayObject *arr) {
  const int type = PyArray_TYPE(arr);
  return PyArray_NDIM(arr) == 1 && (PyTypeNum_ISBOOL(type) || PyTypeNum_ISINTEGER(type) ||
                                    PyTypeNum_ISFLOAT(type) || type == NPY_DATETIME ||
                                    type == NPY_TIMEDELTA || type == NPY_UNICODE);
}

} // namespace

nb::object array_in_array(PyArrayObject *left_given, PyArrayObject *right_given) {
  if (!of_taken_kind(left_given) || !of_taken_kind(right_given)) return {};
  // An array in the other byte order is read through its cast, made once.
  const nb::object left_native = in_native_order(reinterpret_cast<PyObject *>(left_given));
  const nb::object right_native =
      left_native.is_valid() ? in_native_order(reinterpret_cast<PyObject *>(right_given))
                             : nb::object();
  if (!right_native.is_valid()) return {};
  auto *left = reinterpret_cast<PyArrayObject *>(left_native.ptr());
  auto *right = reinterpret_cast<PyArrayObject *>(right_native.ptr());
  if (nb::object done = numbers_in_numbers(left, right); done.is_valid()) return done;
  if (nb::object done = moments_in_moments(left, right); done.is_valid()) return done;
  return texts_in_texts(left, right);
}

} // namespace tamblix::operators
