#include "operators/member_numbers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "common/bool_arrays.h"
#include "common/keyed_table.h"
#include "common/polled_extremes.h"
#include "common/python_calls.h"
#include "common/sliced_copy.h"
#include "common/unfilled_vector.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamblix::operators {

std::optional<int> number_type_of(PyArrayObject *arr) {
  if (PyArray_NDIM(arr) != 1 || !PyArray_ISNOTSWAPPED(arr)) return std::nullopt;
  const int type = PyArray_TYPE(arr);
  if (PyTypeNum_ISBOOL(type) ||
      (PyTypeNum_ISINTEGER(type) && !(PyTypeNum_ISUNSIGNED(type) && PyArray_ITEMSIZE(arr) == 8)))
    return NPY_INT64;
  if (type == NPY_HALF || type == NPY_FLOAT || type == NPY_DOUBLE) return NPY_DOUBLE;
  return std::nullopt;
}

Numbers::Numbers(std::vector<std::int64_t> integers)
    : integers_(std::move(integers)), data_(integers_.data()),
      size_(static_cast<npy_intp>(integers_.size())) {}

Numbers::Numbers(std::vector<double> reals)
    : reals_(std::move(reals)), data_(reals_.data()), size_(static_cast<npy_intp>(reals_.size())),
      real_(true) {}

Numbers::Numbers(nb::object held, bool real, PyArrayObject *host)
    : held_(std::move(held)), real_(real) {
  auto *array = reinterpret_cast<PyArrayObject *>(held_.ptr());
  if (host) layout_.emplace(host);
  data_ = host ? layout_->read().data() : PyArray_DATA(array);
  size_ = host ? layout_->read().extent(0) : PyArray_DIM(array, 0);
}

std::optional<Numbers> numbers_of(PyArrayObject *arr, int wanted, bool in_place) {
  const bool real = wanted == NPY_DOUBLE;
  if (number_type_of(arr) != wanted) return std::nullopt;
  if (PyArray_TYPE(arr) == wanted) {
    if (in_place && PyArray_ISCARRAY_RO(arr))
      return Numbers(nb::borrow(reinterpret_cast<PyObject *>(arr)), real, arr);
    if (nb::object copy = copy_in_slices(reinterpret_cast<PyObject *>(arr)); copy.is_valid())
      return Numbers(std::move(copy), real, nullptr);
  }
  if (number_type_of(arr) != wanted) return std::nullopt;
  return Numbers(checked(PyArray_CastToType(arr, PyArray_DescrFromType(wanted), 0)), real,
                 nullptr);
}

namespace {

// Numbers that float64s hold exactly; false too when a host's array changed.
bool exact_as_doubles(const Numbers &numbers) {
  if (numbers.real()) return true;
  bool exact = true;
  const bool read = numbers.steps(
      READS_PER_UNIT, [&](npy_intp i) { exact &= exact_as_double(numbers.integers()[i]); });
  return read && exact;
}

// The bits of a number other than NaN as a set key: those of 0.0 for both
// zeros, which are equal (-0.0 + 0.0 is 0.0).
std::uint64_t number_key(double x) {
  x += 0.0;
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// Members that each left integer is compared with, all of them, rather than
// looked up in a hash set, as NumPy's isin compares with each of a few
// members: a few comparisons over a vector of integers cost less than a hash.
constexpr int FEW_INTEGER_MEMBERS = 16;

// Whether each of x[0] ... x[n - 1] equals one of the `Count` members.  The
// baseline target has no 64-bit comparison to vectorise with: an AVX2 clone,
// four integers a comparison, is chosen at load time where the processor has
// it.
template <int Count>
__attribute__((target_clones("avx2", "default"),
               optimize("tree-vectorize", "vect-cost-model=dynamic"))) void
integers_in_few(const std::int64_t *__restrict x, npy_intp n, const std::int64_t *members,
               npy_bool *__restrict out) {
  std::int64_t member[Count];
  for (int j = 0; j < Count; ++j)
    member[j] = members[j];
  for (npy_intp i = 0; i < n; ++i) {
    const std::int64_t value = x[i];
    bool hit = false;
    // Unrolled whole, so that the loop over the integers is the one vectorised.
#pragma GCC unroll 16
    for (int j = 0; j < Count; ++j)
      hit |= value == member[j];
    out[i] = hit;
  }
}

// Calls run(std::integral_constant<int, Count>(), padded) for the least Count of
// 1, 2, 4, 8 and `Most` (at least 8) that takes the `count` members (at most
// `Most`), padded by the first up to Count: a member twice is as good as once.
template <int Most, class Number, class Run>
void with_padded_members(const Number *members, npy_intp count, Run &&run) {
  static_assert(Most >= 8);
  Number padded[Most];
  for (npy_intp j = 0; j < Most; ++j)
    padded[j] = members[j < count ? j : 0];
  if (count == 1) {
    run(std::integral_constant<int, 1>(), padded);
  } else if (count == 2) {
    run(std::integral_constant<int, 2>(), padded);
  } else if (count <= 4) {
    run(std::integral_constant<int, 4>(), padded);
  } else if (count <= 8) {
    run(std::integral_constant<int, 8>(), padded);
  } else {
    run(std::integral_constant<int, Most>(), padded);
  }
}

// The same for `count` members, at most FEW_INTEGER_MEMBERS.
void integers_among_few(const std::int64_t *x, npy_intp n, const std::int64_t *members,
                        npy_intp count, npy_bool *out) {
  with_padded_members<FEW_INTEGER_MEMBERS>(members, count, [&](auto most, const std::int64_t *m) {
    integers_in_few<decltype(most)::value>(x, n, m, out);
  });
}

// Integers against integers: a table of flags over the members' range when
// it is narrow (no hashing at all), each
// compared with a few members, a hash set otherwise.  Inlined into each
// caller, where its loops run faster (measured).
__attribute__((always_inline)) inline bool integers_among(const Numbers &left, const Numbers &right,
                                                          npy_bool *out) {
  const std::int64_t *members = right.integers();
  const npy_intp count = right.size();
  if (count == 0) return true;
  const std::pair<std::int64_t, std::int64_t> extremes = polled_extremes(members, count);
  const std::int64_t lowest = extremes.first, highest = extremes.second;
  const std::uint64_t span =
      static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest);
  constexpr std::uint64_t NARROW = std::uint64_t{1} << 16;
  if (span < std::max<std::uint64_t>(NARROW, 8 * static_cast<std::uint64_t>(count))) {
    UnfilledVector<npy_bool> present(span + 1);
    polled_steps(static_cast<npy_intp>(span) + 1, READS_PER_UNIT,
                 [&](npy_intp k) { present[k] = 0; });
    right.steps(READS_PER_UNIT, [&](npy_intp i) {
      present[static_cast<std::uint64_t>(members[i]) - static_cast<std::uint64_t>(lowest)] = 1;
    });
    // What the loop reads, in locals: a store of an answer could otherwise
    // change any of them, so each would be loaded again at every step.
    return left.ranges(READS_PER_UNIT, [&](npy_intp start, npy_intp end) {
      const std::int64_t *const values = left.integers();
      const npy_bool *const flags = present.data();
      npy_bool *const answers = out;
      const std::uint64_t base = static_cast<std::uint64_t>(lowest), last = span;
      for (npy_intp i = start; i < end; ++i) {
        const std::uint64_t offset = static_cast<std::uint64_t>(values[i]) - base;
        answers[i] = offset <= last && flags[offset];
      }
    });
  }
  if (count <= FEW_INTEGER_MEMBERS)
    return left.ranges(READS_PER_UNIT, [&](npy_intp start, npy_intp end) {
      integers_among_few(left.integers() + start, end - start, members, count, out + start);
    });
  KeyedSet<std::uint64_t> set(static_cast<std::size_t>(count));
  right.steps(PROBES_PER_UNIT,
              [&](npy_intp i) { set.insert(static_cast<std::uint64_t>(members[i])); });
  return left.ranges(PROBES_PER_UNIT, [&](npy_intp start, npy_intp end) {
    const std::int64_t *const values = left.integers();
    npy_bool *const answers = out;
    for (npy_intp i = start; i < end; ++i)
      answers[i] = set.contains(static_cast<std::uint64_t>(values[i]));
  });
}

// Members that each left float is compared with, all of them, rather than
// looked up: a few comparisons over a vector of floats cost less than a hash.
constexpr int FEW_MEMBERS = 8;

// Whether x equals one of the `Count` members.
template <int Count>
__attribute__((always_inline)) inline npy_bool one_of(double x, const double *members) {
  npy_bool hit = 0;
  for (int j = 0; j < Count; ++j)
    hit |= x == members[j];
  return hit;
}

#if defined(__SSE2__)
// Byte k of SPREAD[b] is bit k of b: the answers of eight comparisons as
// booleans.
constexpr std::array<std::uint64_t, 256> SPREAD = [] {
  std::array<std::uint64_t, 256> spread{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned k = 0; k < 8; ++k)
      spread[b] |= static_cast<std::uint64_t>((b >> k) & 1) << (8 * k);
  return spread;
}();
#endif

// Whether each of x[0] ... x[n - 1] equals one of the `Count` members: eight
// floats a step, two a comparison, where the processor compares vectors.
template <int Count>
__attribute__((always_inline)) inline void among(const double *x, npy_intp n,
                                                 const double *members, npy_bool *out) {
  npy_intp i = 0;
#if defined(__SSE2__)
  __m128d member[Count];
  for (int j = 0; j < Count; ++j)
    member[j] = _mm_set1_pd(members[j]);
  for (; i + 8 <= n; i += 8) {
    unsigned hits = 0;
    for (int pair = 0; pair < 4; ++pair) {
      const __m128d two = _mm_loadu_pd(x + i + 2 * pair);
      __m128d hit = _mm_cmpeq_pd(two, member[0]);
      for (int j = 1; j < Count; ++j)
        hit = _mm_or_pd(hit, _mm_cmpeq_pd(two, member[j]));
      hits |= static_cast<unsigned>(_mm_movemask_pd(hit)) << (2 * pair);
    }
    std::memcpy(out + i, &SPREAD[hits], sizeof SPREAD[hits]);
  }
#endif
  for (; i < n; ++i)
    out[i] = one_of<Count>(x[i], members);
}

// The same for `count` members, at most FEW_MEMBERS.
void among_few(const double *x, npy_intp n, const double *members, npy_intp count,
               npy_bool *out) {
  with_padded_members<FEW_MEMBERS>(members, count, [&](auto most, const double *m) {
    among<decltype(most)::value>(x, n, m, out);
  });
}

// NumPy numbers compare by value; a NaN equals nothing (each is a new object).
bool reals_among(const Numbers &left, const Numbers &right, npy_bool *out) {
  if (!exact_as_doubles(left) || !exact_as_doubles(right)) return false;
  if (right.size() == 0) return true;
  if (left.real() && right.size() <= FEW_MEMBERS) {
    double members[FEW_MEMBERS];
    for (npy_intp j = 0; j < right.size(); ++j)
      members[j] = right.number_at(j);
    return left.ranges(READS_PER_UNIT, [&](npy_intp start, npy_intp end) {
      among_few(left.reals() + start, end - start, members, right.size(), out + start);
    });
  }
  KeyedSet<std::uint64_t> set(static_cast<std::size_t>(right.size()));
  right.steps(PROBES_PER_UNIT, [&](npy_intp i) {
    const double x = right.number_at(i);
    if (!std::isnan(x)) set.insert(number_key(x));
  });
  // A NaN equals nothing (each is a new object).
  const auto found = [&](double x) { return !std::isnan(x) && set.contains(number_key(x)); };
  return left.ranges(PROBES_PER_UNIT, [&](npy_intp start, npy_intp end) {
    npy_bool *const answers = out;
    if (left.real()) {
      const double *const values = left.reals();
      for (npy_intp i = start; i < end; ++i)
        answers[i] = found(values[i]);
    } else {
      const std::int64_t *const values = left.integers();
      for (npy_intp i = start; i < end; ++i)
        answers[i] = found(static_cast<double>(values[i]));
    }
  });
}

} // namespace

nb::object numbers_in_members(PyArrayObject *source, int source_type, const Numbers &members) {
  const std::optional<Numbers> left = numbers_of(source, source_type, true);
  if (!left) return {};
  nb::object result = false_array(left->size());
  npy_bool *out = bool_data(result);
  const bool answered = left->real() || members.real() ? reals_among(*left, members, out)
                                                       : integers_among(*left, members, out);
  return answered ? result : nb::object();
}

nb::object numbers_in_numbers(PyArrayObject *source, PyArrayObject *target) {
  // Both kinds are known before the copy polls.
  const std::optional<int> left_type = number_type_of(source),
                           right_type = number_type_of(target);
  if (!left_type || !right_type) return {};
  const std::optional<Numbers> right = numbers_of(target, *right_type);
  if (!right) return {};
  return numbers_in_members(source, *left_type, *right);
}

nb::object moments_in_moments(PyArrayObject *source, PyArrayObject *target) {
  const int type = PyArray_TYPE(source);
  if (type != NPY_DATETIME && type != NPY_TIMEDELTA) return {};
  // The source's type and unit, held: the target is compared with them again
  // after the source's copy, which may let other code reshape or retype it.
  const nb::object unit = nb::borrow(reinterpret_cast<PyObject *>(PyArray_DESCR(source)));
  const auto alike = [&](PyArrayObject *arr) {
    return PyArray_NDIM(arr) == 1 && PyArray_ISNOTSWAPPED(arr) &&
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
  integers_among(*left, *right, out);
  left->steps(READS_PER_UNIT, [&](npy_intp i) {
    if (left->integers()[i] == NPY_DATETIME_NAT) out[i] = 0;
  });
  return result;
}

} // namespace tamblix::operators
