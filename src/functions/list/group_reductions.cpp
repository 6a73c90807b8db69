#include "functions/list/group_reductions.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "common/fresh_memory.h"
#include "common/gil.h"
#include "common/interrupts.h"
#include "common/python_calls.h"
#include "framework/coercion.h"

namespace tamblix::functions::list {
namespace {

// In the order of REDUCTIONS.
enum Reduction { SUM, MEAN, MEDIAN, MIN, MAX, STD, VAR, SIZE, PROD };
constexpr std::size_t REDUCTION_COUNT = std::size(REDUCTIONS);

// The floating-point conditions NumPy reports after its loops.
constexpr int CONDITIONS = FE_OVERFLOW | FE_UNDERFLOW | FE_INVALID | FE_DIVBYZERO;

// NumPy's pairwise sum of at(first) ... at(first + n - 1): below 8 values one
// running sum from 0.0, up to 128 values eight running sums added in pairs and
// the rest one by one, and longer runs split in two at a multiple of 8.
template <class At> double pairwise_sum(const At &at, npy_intp first, npy_intp n);

// Up to 128 values: inlined where groups are short, the eight sums unrolled
// to stay in registers.
template <class At>
__attribute__((always_inline)) inline double short_pairwise_sum(const At &at, npy_intp first,
                                                                npy_intp n) {
  if (n < 8) {
    double sum = 0.0;
    for (npy_intp i = 0; i < n; ++i)
      sum += at(first + i);
    return sum;
  }
  double r[8];
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j)
    r[j] = at(first + j);
  npy_intp i = 8;
  for (; i < n - n % 8; i += 8)
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j)
      r[j] += at(first + i + j);
  double sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
  for (; i < n; ++i)
    sum += at(first + i);
  return sum;
}

template <class At> double pairwise_sum(const At &at, npy_intp first, npy_intp n) {
  if (n <= 128) return short_pairwise_sum(at, first, n);
  npy_intp half = n / 2;
  half -= half % 8;
  return pairwise_sum(at, first, half) + pairwise_sum(at, first + half, n - half);
}

// np.add.reduce of n values as float64: the accumulator starts at 0.0 and
// takes the pairwise sum of each buffer of `buffer` values; values that are
// float64 already (buffer 0) are summed in one piece.
template <class At> double added(const At &at, npy_intp n, npy_intp buffer) {
  const npy_intp piece = buffer > 0 ? buffer : n;
  double sum = 0.0;
  for (npy_intp first = 0; first < n; first += piece) {
    const npy_intp count = std::min(piece, n - first);
    sum += count <= 128 ? short_pairwise_sum(at, first, count) : pairwise_sum(at, first, count);
  }
  return sum;
}

// np.mean: the float64 sum over the count.
template <class T> double mean_of(const T *v, npy_intp n, npy_intp buffer) {
  auto at = [v](npy_intp i) { return static_cast<double>(v[i]); };
  return added(at, n, buffer) / static_cast<double>(n);
}

// np.var: the mean of the squared distances to the mean, the squares summed
// as float64 already.
template <class T>
double variance_of(const T *v, npy_intp n, npy_intp buffer, std::vector<double> &squares) {
  const double mean = mean_of(v, n, buffer);
  squares.resize(static_cast<std::size_t>(n));
  for (npy_intp i = 0; i < n; ++i) {
    const double distance = static_cast<double>(v[i]) - mean;
    squares[i] = distance * distance;
  }
  auto at = [&squares](npy_intp i) { return squares[i]; };
  return added(at, n, 0) / static_cast<double>(n);
}

// np.median: the mean of the middle entry, or of the two middle entries, by
// np.mean (whose sum from 0.0 makes a zero positive).
template <class T> double median_of(const T *v, npy_intp n, std::vector<T> &scratch) {
  scratch.assign(v, v + n);
  const auto middle = scratch.begin() + n / 2;
  std::nth_element(scratch.begin(), middle, scratch.end());
  const double upper = static_cast<double>(*middle);
  if (n % 2 == 1) return 0.0 + (0.0 + upper);
  const double lower = static_cast<double>(*std::max_element(scratch.begin(), middle));
  return (0.0 + ((0.0 + lower) + upper)) / 2.0;
}

template <class T> T smallest(const T *v, npy_intp n) {
  T best = v[0];
  for (npy_intp i = 1; i < n; ++i)
    if (v[i] < best) best = v[i];
  return best;
}

template <class T> T largest(const T *v, npy_intp n) {
  T best = v[0];
  for (npy_intp i = 1; i < n; ++i)
    if (best < v[i]) best = v[i];
  return best;
}

// Which of 0.0 and -0.0 NumPy's minimum or maximum gives among both is up to
// its loops.
bool zeros_of_both_signs(const double *v, npy_intp n) {
  bool negative = false, positive = false;
  for (npy_intp i = 0; i < n; ++i)
    if (v[i] == 0.0) (std::signbit(v[i]) ? negative : positive) = true;
  return negative && positive;
}

// Sums and products of integers wrap around, as NumPy's do.
template <class T> std::int64_t sum_of(const T *v, npy_intp n) {
  std::uint64_t sum = 0;
  for (npy_intp i = 0; i < n; ++i)
    sum += static_cast<std::uint64_t>(v[i]);
  return static_cast<std::int64_t>(sum);
}

template <class T> std::int64_t product_of(const T *v, npy_intp n) {
  std::uint64_t product = 1;
  for (npy_intp i = 0; i < n; ++i)
    product *= static_cast<std::uint64_t>(v[i]);
  return static_cast<std::int64_t>(product);
}

double sum_of(const double *v, npy_intp n) {
  return added([v](npy_intp i) { return v[i]; }, n, 0);
}

double product_of(const double *v, npy_intp n) {
  double product = 1.0;
  for (npy_intp i = 0; i < n; ++i)
    product *= v[i];
  return product;
}

// The element type of NumPy's answer for values of type `values`.
int result_type(Reduction r, int values) {
  switch (r) {
  case SIZE:
    return NPY_INTP;
  case MEAN:
  case MEDIAN:
  case STD:
  case VAR:
    return NPY_FLOAT64;
  case SUM:
  case PROD:
    return values == NPY_FLOAT64 ? NPY_FLOAT64 : NPY_INT64;
  default:
    return values;
  }
}

// Reductions run with the GIL let go; between groups, every few milliseconds'
// work, they take it back to poll for interrupts.  The floating-point
// conditions the reductions raised are kept across the poll (the host's code
// it runs may raise or clear its own).
class Pauses {
public:
  explicit Pauses(GilReleased &unlocked) : unlocked_(unlocked) { std::feclearexcept(CONDITIONS); }

  // After a group of `work` values (of a sum's cost each).
  void after(npy_intp work) {
    if ((work_left_ -= work) > 0) return;
    work_left_ = WORK_BETWEEN_POLLS;
    conditions_ |= std::fetestexcept(CONDITIONS);
    {
      GilRetaken locked(unlocked_);
      poll_interrupts(WORK_BETWEEN_CHECKS);
    }
    std::feclearexcept(CONDITIONS);
  }

  // Whether any reduction raised a floating-point condition.
  bool conditions() const { return (conditions_ | std::fetestexcept(CONDITIONS)) != 0; }

private:
  // A few milliseconds of sums: taking the GIL back waits for a thread that
  // holds it, up to a switch interval.
  static constexpr npy_intp WORK_BETWEEN_POLLS = npy_intp{1} << 22;

  GilReleased &unlocked_;
  npy_intp work_left_ = WORK_BETWEEN_POLLS;
  int conditions_ = 0;
};

// The groups of one type of values, reduced one after the other.
template <class T> class GroupReducer {
public:
  GroupReducer(const T *values, const UnfilledVector<npy_intp> &starts, npy_intp buffer,
               Pauses &pauses)
      : values_(values), starts_(starts), buffer_(buffer), pauses_(pauses) {}

  // The aggregates into `out` (of result_type), the groups NumPy must reduce
  // itself into `declined`.
  void run(Reduction r, void *out, std::vector<npy_intp> &declined) {
    switch (r) {
    case SUM:
      fill<Total>(out, [](const T *v, npy_intp n) { return sum_of(v, n); });
      break;
    case PROD:
      fill<Total>(out, [](const T *v, npy_intp n) { return product_of(v, n); });
      break;
    case MEAN:
      fill<double>(out, [&](const T *v, npy_intp n) { return mean_of(v, n, buffer_); });
      break;
    case MEDIAN:
      fill<double>(out, [&](const T *v, npy_intp n) { return median_of(v, n, scratch_); },
                   MEDIAN_COST);
      break;
    case VAR:
      fill<double>(out, [&](const T *v, npy_intp n) { return variance_of(v, n, buffer_, squares_); });
      break;
    case STD:
      fill<double>(out, [&](const T *v, npy_intp n) {
        return std::sqrt(variance_of(v, n, buffer_, squares_));
      });
      break;
    case SIZE:
      fill<npy_intp>(out, [](const T *, npy_intp n) { return n; });
      break;
    case MIN:
    case MAX:
      fill<T>(out, [&](const T *v, npy_intp n) {
        const T best = r == MIN ? smallest(v, n) : largest(v, n);
        if constexpr (std::is_same_v<T, double>)
          if (best == 0.0 && zeros_of_both_signs(v, n)) declined.push_back(group_);
        return best;
      });
      break;
    }
  }

private:
  // Sums and products of float64 values are float64, of other values int64.
  using Total = std::conditional_t<std::is_same_v<T, double>, double, std::int64_t>;

  // A median's selection, per value, against a sum's addition.
  static constexpr npy_intp MEDIAN_COST = 8;

  template <class Out, class Aggregate>
  void fill(void *out, Aggregate aggregate, npy_intp cost_per_value = 1) {
    auto *to = static_cast<Out *>(out);
    for (group_ = 0; group_ + 1 < static_cast<npy_intp>(starts_.size()); ++group_) {
      const npy_intp start = starts_[group_], n = starts_[group_ + 1] - start;
      to[group_] = static_cast<Out>(aggregate(values_ + start, n));
      pauses_.after(n * cost_per_value + 1);
    }
  }

  const T *values_;
  const UnfilledVector<npy_intp> &starts_;
  npy_intp buffer_;
  Pauses &pauses_;
  npy_intp group_ = 0;
  std::vector<T> scratch_;
  std::vector<double> squares_;
};

// NumPy's buffer size (np.getbufsize()), in which it casts values that are
// not float64 before adding them.
npy_intp numpy_buffer_size() {
  nb::object size = framework::numpy_function("getbufsize")();
  const Py_ssize_t value = PyLong_AsSsize_t(size.ptr());
  if (value == -1 && PyErr_Occurred()) throw nb::python_error();
  return value;
}

template <class T>
nb::object reduced_as(Reduction r, nb::handle grouped, const UnfilledVector<npy_intp> &starts,
                      nb::handle reduce) {
  const int values_type = PyArray_TYPE(reinterpret_cast<PyArrayObject *>(grouped.ptr()));
  npy_intp buffer = 0;
  if (!std::is_same_v<T, double> && (r == MEAN || r == STD || r == VAR)) {
    buffer = numpy_buffer_size();
    if (buffer <= 0) return {};
  }
  npy_intp groups = static_cast<npy_intp>(starts.size()) - 1;
  nb::object result = checked(PyArray_SimpleNew(1, &groups, result_type(r, values_type)));
  std::vector<npy_intp> declined;
  const auto *values =
      static_cast<const T *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(grouped.ptr())));
  auto *results = reinterpret_cast<PyArrayObject *>(result.ptr());
  void *out = PyArray_DATA(results);
  // Polls between groups count the values reduced: a few for each of many groups.
  fault_in(out, static_cast<std::size_t>(PyArray_NBYTES(results)));
  bool conditions;
  {
    // Both arrays are this call's own.
    GilReleased unlocked;
    Pauses pauses(unlocked);
    GroupReducer<T>(values, starts, buffer, pauses).run(r, out, declined);
    conditions = pauses.conditions();
  }
  if (conditions) return {};
  for (npy_intp k : declined) {
    poll_interrupts(WORK_BETWEEN_CHECKS / 64); // a call of the host's
    nb::object group = grouped[nb::slice(starts[k], starts[k + 1], npy_intp(1))];
    result[nb::int_(k)] = reduce(group);
  }
  return result;
}

} // namespace

nb::object reduced_natively(const char *name, nb::handle reduce, nb::handle grouped,
                            const UnfilledVector<npy_intp> &starts) {
  const auto *found = std::find_if(std::begin(REDUCTIONS), std::end(REDUCTIONS),
                                   [&](const char *known) { return std::strcmp(known, name) == 0; });
  if (found == std::end(REDUCTIONS)) return {};
  const auto r = static_cast<Reduction>(found - std::begin(REDUCTIONS));
  if (!reduce.is(framework::original_numpy_function(REDUCTIONS[r]))) return {};
  auto *values = reinterpret_cast<PyArrayObject *>(grouped.ptr());
  if (!PyArray_ISCARRAY_RO(values) || !PyArray_ISNOTSWAPPED(values)) return {};
  switch (PyArray_TYPE(values)) {
  case NPY_FLOAT64:
    return reduced_as<double>(r, grouped, starts, reduce);
  case NPY_INT64:
    return reduced_as<std::int64_t>(r, grouped, starts, reduce);
  case NPY_BOOL:
    return reduced_as<npy_bool>(r, grouped, starts, reduce);
  default:
    return {};
  }
}

} // namespace tamblix::functions::list
