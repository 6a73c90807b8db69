// Compiled without contraction (a*b+c stays two roundings, as NumPy computes
// it), without errno for sqrt, so that every loop vectorises, and without
// type-based aliasing (registers hold float64 or int64 values); see
// CMakeLists.txt.  The floating-point conditions are read from the thread's
// own status flags, as NumPy reads them after each of its loops.
#include "evaluator/fused_kernel.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

#include "common/float_bits.h"
#include "common/parallel.h"

namespace tamblix::evaluator::fused {

namespace {

// The loops are inlined into each instruction-set variant of run_blocks, so
// that each variant's own instructions (AVX2 or the baseline) compute them.
#define TAMBLIX_KERNEL_INLINE inline __attribute__((always_inline))

// The instruction sets run_blocks is compiled for: the baseline of the build,
// and AVX2 where the processor has it.
enum class Isa : std::uint8_t { baseline, avx2 };

// Elements per block: the registers of a block stay in the core's nearest
// cache.
constexpr std::size_t BLOCK = 256;
// Elements of the arrays fetched at a time by a program that calls NumPy's
// loops: the next group's while the loops compute this group's blocks, long
// enough to hide the wait for memory.  Other programs leave the arrays to the
// processor's own prefetching.
constexpr std::size_t FETCHED_GROUP = 8 * BLOCK;
// Blocks that a thread takes at a time.
constexpr std::size_t CHUNK_BLOCKS = 64;
// Below this many elements a second thread costs more than it gains.
constexpr std::size_t ELEMENTS_PER_THREAD = 1 << 16;
// The memory of a thread's share starts at a multiple of this many bytes of
// the result where it can: a huge page, which the system zeroes on first touch
// while the other threads that touch it wait.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
// Results of this many bytes or more, made by this many threads or more, are
// written past the caches, which spares the memory bus the reads of the lines
// they replace: larger than most processors' last-level cache, they would not
// stay there for the caller anyway.  One or two cores write faster through
// their caches (their own stores past them are slow); from a few on, the bus
// is what limits.
constexpr std::size_t STREAMED_RESULT = std::size_t{32} << 20;
constexpr std::size_t STREAMING_THREADS = 4;
// Arrays whose next group is fetched ahead (further ones are left to the
// processor's own prefetching).
constexpr int MAX_STREAMS = 8;

// What the loops gather their tests of the elements in: as wide as an
// element, so that the vector loops need not narrow the comparisons' masks.
using Flags = std::uint64_t;

// The division rule: a quotient that is not finite becomes 0.0 (tested on the
// bits, as a comparison with NaN could raise the invalid condition).
TAMBLIX_KERNEL_INLINE double finite_or_zero(double q) {
  std::uint64_t bits;
  std::memcpy(&bits, &q, sizeof bits);
  return finite_bits(bits) ? q : 0.0;
}

template <Op op> TAMBLIX_KERNEL_INLINE double binary_value(double x, double y) {
  if constexpr (op == Op::add) return x + y;
  if constexpr (op == Op::sub) return x - y;
  if constexpr (op == Op::mul) return x * y;
  if constexpr (op == Op::div) return finite_or_zero(x / y);
  return 0.0;
}

// int64 arithmetic wraps around, as NumPy's does for arrays (unsigned
// arithmetic: no overflow in C++ terms).
template <Op op> TAMBLIX_KERNEL_INLINE std::int64_t integer_value(std::int64_t x, std::int64_t y) {
  const auto a = static_cast<std::uint64_t>(x), b = static_cast<std::uint64_t>(y);
  if constexpr (op == Op::add_int) return static_cast<std::int64_t>(a + b);
  if constexpr (op == Op::sub_int) return static_cast<std::int64_t>(a - b);
  if constexpr (op == Op::mul_int) return static_cast<std::int64_t>(a * b);
  if constexpr (op == Op::neg_int) return static_cast<std::int64_t>(0 - a);
  if constexpr (op == Op::pos_int) return x;
  if constexpr (op == Op::square_int) return static_cast<std::int64_t>(a * a);
  return 0;
}

// Comparisons of float64 values (their conditions are dropped: see apply) and
// of int64 values.
template <Op op, class T> TAMBLIX_KERNEL_INLINE std::uint8_t compare_value(T x, T y) {
  if constexpr (op == Op::equal || op == Op::equal_int) return x == y;
  if constexpr (op == Op::not_equal || op == Op::not_equal_int) return x != y;
  if constexpr (op == Op::less || op == Op::less_int) return x < y;
  if constexpr (op == Op::less_equal || op == Op::less_equal_int) return x <= y;
  if constexpr (op == Op::greater || op == Op::greater_int) return x > y;
  if constexpr (op == Op::greater_equal || op == Op::greater_equal_int) return x >= y;
  return 0;
}

// Booleans are bytes, and any byte but 0 is true, as NumPy reads them (a bool
// view of other bytes holds 2 or 255); the results hold 0 or 1.  `and` tests
// the smaller byte: one test of one vector instead of one for each operand.
template <Op op> TAMBLIX_KERNEL_INLINE std::uint8_t logic_value(std::uint8_t x, std::uint8_t y) {
  if constexpr (op == Op::logical_and) return (x < y ? x : y) != 0;
  if constexpr (op == Op::logical_or) return (x | y) != 0;
  if constexpr (op == Op::logical_not) return x == 0;
  return 0;
}

// The rounding to an integer of a rounding operation, and the scaling around it.
template <Op op> constexpr Op rounding_of() {
  if constexpr (op == Op::scaled_rint || op == Op::shrunk_rint) return Op::rint;
  if constexpr (op == Op::scaled_floor) return Op::floor;
  if constexpr (op == Op::scaled_ceil) return Op::ceil;
  if constexpr (op == Op::scaled_trunc) return Op::trunc;
  return op;
}
enum class Scaling : std::uint8_t { none, multiplied_first, divided_first };
template <Op op> constexpr Scaling scaling_of() {
  if constexpr (op == Op::shrunk_rint) return Scaling::divided_first;
  if constexpr (op >= Op::scaled_rint && op <= Op::scaled_trunc) return Scaling::multiplied_first;
  return Scaling::none;
}

// The round instruction's immediate for a rounding operation: rint in the
// current rounding mode (as std::rint), floor, ceil and trunc without the
// inexact condition (as std::floor, std::ceil and std::trunc, for which GCC
// emits the same instruction one element at a time).
template <Op op> constexpr int rounding_immediate() {
  constexpr Op rounding = rounding_of<op>();
  if constexpr (rounding == Op::rint) return _MM_FROUND_CUR_DIRECTION;
  if constexpr (rounding == Op::floor) return _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
  if constexpr (rounding == Op::ceil) return _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC;
  return _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
}

constexpr bool is_rounding(Op op) { return op >= Op::rint && op <= Op::shrunk_rint; }

constexpr bool calls_numpy(Op op) {
  return op == Op::numpy_unary || op == Op::numpy_binary || op == Op::numpy_ternary;
}

// The rounding operations and NumPy's loops: when they end a math function,
// they test their own results for NaN as they make them.
constexpr bool tests_own_nan(Op op) { return is_rounding(op) || calls_numpy(op); }

// x scaled before its rounding (by the product or the quotient), and back after.
template <Scaling scaling> TAMBLIX_KERNEL_INLINE double scaled_before(double x, double scale) {
  if constexpr (scaling == Scaling::multiplied_first) return x * scale;
  if constexpr (scaling == Scaling::divided_first) return x / scale;
  return x;
}
template <Scaling scaling> TAMBLIX_KERNEL_INLINE double scaled_after(double x, double scale) {
  if constexpr (scaling == Scaling::multiplied_first) return x / scale;
  if constexpr (scaling == Scaling::divided_first) return x * scale;
  return x;
}

// A rounding operation four elements at a time (GCC leaves floor, ceil and
// trunc one element at a time: its vector forms need -fno-trapping-math);
// true when a result is NaN.  Not inlined into the baseline variant, which
// never calls it.
template <Op op>
__attribute__((target("avx2"))) bool round_avx2(const double *__restrict x, double scale,
                                                double *__restrict out, std::size_t n) {
  constexpr int immediate = rounding_immediate<op>();
  constexpr Scaling scaling = scaling_of<op>();
  const __m256d scales = _mm256_set1_pd(scale);
  __m256d nan = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256d r = _mm256_loadu_pd(x + i);
    if constexpr (scaling == Scaling::multiplied_first) r = _mm256_mul_pd(r, scales);
    if constexpr (scaling == Scaling::divided_first) r = _mm256_div_pd(r, scales);
    r = _mm256_round_pd(r, immediate);
    if constexpr (scaling == Scaling::multiplied_first) r = _mm256_div_pd(r, scales);
    if constexpr (scaling == Scaling::divided_first) r = _mm256_mul_pd(r, scales);
    _mm256_storeu_pd(out + i, r);
    nan = _mm256_or_pd(nan, _mm256_cmp_pd(r, r, _CMP_UNORD_Q));
  }
  bool tail_nan = false;
  for (; i < n; ++i) {
    const double rounded = _mm_cvtsd_f64(
        _mm_round_sd(_mm_setzero_pd(), _mm_set_sd(scaled_before<scaling>(x[i], scale)), immediate));
    const double r = scaled_after<scaling>(rounded, scale);
    out[i] = r;
    tail_nan |= r != r;
  }
  return _mm256_movemask_pd(nan) != 0 || tail_nan;
}

template <Op op> TAMBLIX_KERNEL_INLINE double unary_value(double x, double scale) {
  constexpr Op rounding = rounding_of<op>();
  constexpr Scaling scaling = scaling_of<op>();
  if constexpr (op == Op::neg) return -x;
  if constexpr (op == Op::pos) return x;
  if constexpr (op == Op::sqrt) return std::sqrt(x);
  if constexpr (op == Op::abs) return std::fabs(x);
  if constexpr (op == Op::square) return x * x;
  if constexpr (rounding == Op::rint)
    return scaled_after<scaling>(std::rint(scaled_before<scaling>(x, scale)), scale);
  if constexpr (rounding == Op::floor)
    return scaled_after<scaling>(std::floor(scaled_before<scaling>(x, scale)), scale);
  if constexpr (rounding == Op::ceil)
    return scaled_after<scaling>(std::ceil(scaled_before<scaling>(x, scale)), scale);
  if constexpr (rounding == Op::trunc)
    return scaled_after<scaling>(std::trunc(scaled_before<scaling>(x, scale)), scale);
  return 0.0;
}

// The value of one element: In values in, Out values out.
template <Op op, class In, class Out> TAMBLIX_KERNEL_INLINE Out element(In x, In y) {
  if constexpr (op >= Op::equal && op <= Op::greater_equal_int)
    return compare_value<op, In>(x, y);
  else if constexpr (op >= Op::logical_and && op <= Op::logical_not)
    return logic_value<op>(x, y);
  else if constexpr (op >= Op::add_int && op <= Op::square_int)
    return integer_value<op>(x, y);
  else
    return binary_value<op>(x, y);
}

template <Op op, class In, class Out, bool XNumber, bool YNumber>
TAMBLIX_KERNEL_INLINE void binary_loop(const In *__restrict x, In x_number, const In *__restrict y,
                                       In y_number, Out *__restrict out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    out[i] = element<op, In, Out>(XNumber ? x_number : x[i], YNumber ? y_number : y[i]);
}

// True when a result is NaN (for the math functions); `scale` for the
// rounding between a product and a quotient.
template <Isa isa, Op op>
TAMBLIX_KERNEL_INLINE bool unary_loop(const double *__restrict x, double scale,
                                      double *__restrict out, std::size_t n) {
  if constexpr (isa == Isa::avx2 && is_rounding(op)) return round_avx2<op>(x, scale, out, n);
  Flags nan = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = unary_value<op>(x[i], scale);
    out[i] = r;
    if constexpr (op == Op::sqrt || op == Op::abs || op == Op::square || is_rounding(op))
      nan |= r != r;
  }
  return nan != 0;
}

// The operation over In values into Out values (registers and arrays hold any
// of the types), with either operand a number.
template <Op op, class In, class Out>
TAMBLIX_KERNEL_INLINE void binary_dispatch(const Operand &x, const double *xp, const Operand &y,
                                           const double *yp, double *out, std::size_t n) {
  const auto *xv = reinterpret_cast<const In *>(xp);
  const auto *yv = reinterpret_cast<const In *>(yp);
  auto *o = reinterpret_cast<Out *>(out);
  In x_number, y_number;
  if constexpr (std::is_same_v<In, double>) {
    x_number = x.number;
    y_number = y.number;
  } else {
    x_number = static_cast<In>(x.integer);
    y_number = static_cast<In>(y.integer);
  }
  if (x.kind == Operand::Kind::number)
    binary_loop<op, In, Out, true, false>(xv, x_number, yv, y_number, o, n);
  else if (y.kind == Operand::Kind::number)
    binary_loop<op, In, Out, false, true>(xv, x_number, yv, y_number, o, n);
  else
    binary_loop<op, In, Out, false, false>(xv, x_number, yv, y_number, o, n);
}

// A cast of In values to Out values: int64 to float64 rounded to nearest as
// NumPy's cast does.
template <class In, class Out>
TAMBLIX_KERNEL_INLINE void cast_loop(const double *x, double *out, std::size_t n) {
  const auto *__restrict xv = reinterpret_cast<const In *>(x);
  auto *__restrict o = reinterpret_cast<Out *>(out);
  for (std::size_t i = 0; i < n; ++i)
    o[i] = static_cast<Out>(xv[i]);
}

// Booleans (any byte but 0 true) as 0 or 1 of another type.
template <class Out>
TAMBLIX_KERNEL_INLINE void boolean_cast_loop(const double *x, double *out, std::size_t n) {
  const auto *__restrict xv = reinterpret_cast<const std::uint8_t *>(x);
  auto *__restrict o = reinterpret_cast<Out *>(out);
  for (std::size_t i = 0; i < n; ++i)
    o[i] = static_cast<Out>(xv[i] != 0);
}

// The block's values of an operand (null for a number).
TAMBLIX_KERNEL_INLINE const double *block_of(const Operand &operand, std::size_t begin,
                                             const double *scratch) {
  switch (operand.kind) {
  case Operand::Kind::array:
    return reinterpret_cast<const double *>(operand.array + begin * operand.width);
  case Operand::Kind::temp:
    return scratch + static_cast<std::size_t>(operand.temp) * BLOCK;
  default:
    return nullptr;
  }
}

// The input arrays of a program, whose next group a thread fetches into the
// outer caches while NumPy's loops compute the current one (memory and
// arithmetic overlap, rather than one waiting for the other).
struct Streams {
  const char *arrays[MAX_STREAMS];
  std::size_t widths[MAX_STREAMS];
  int count = 0;
  std::size_t numpy_calls = 0; // instructions that call a NumPy loop: none, nothing fetched

  explicit Streams(const Program &program) {
    for (const Instruction &in : program.code) {
      numpy_calls += calls_numpy(in.op);
      for (const Operand *operand : {&in.x, &in.y, &in.z})
        if (operand->kind == Operand::Kind::array) add(operand->array, operand->width);
    }
  }

  void add(const char *array, std::size_t width) {
    for (int i = 0; i < count; ++i)
      if (arrays[i] == array) return;
    if (count < MAX_STREAMS) {
      arrays[count] = array;
      widths[count++] = width;
    }
  }
};

// The lines of the next group still to fetch, spread over the calls of NumPy's
// loops over the current group's blocks.
class Ahead {
public:
  // Nothing to fetch.
  Ahead() = default;

  // The elements [begin, end) of the streams, over `calls` calls.
  Ahead(const Streams &streams, std::size_t begin, std::size_t end, std::size_t calls) {
    std::size_t lines = 0;
    for (int i = 0; i < streams.count; ++i) {
      cursor_[i] = streams.arrays[i] + begin * streams.widths[i];
      stop_[i] = streams.arrays[i] + end * streams.widths[i];
      lines += ((end - begin) * streams.widths[i] + LINE - 1) / LINE;
    }
    count_ = streams.count;
    lines_per_call_ = (lines + calls - 1) / calls;
  }

  // After each call.
  TAMBLIX_KERNEL_INLINE void fetch_some() {
    std::size_t lines = lines_per_call_;
    while (lines > 0 && at_ < count_) {
      const char *line = cursor_[at_];
      const std::size_t left = static_cast<std::size_t>(stop_[at_] - line + LINE - 1) / LINE;
      const std::size_t now = lines < left ? lines : left;
      for (std::size_t i = 0; i < now; ++i) // the next group does not fit in L1 beside this one
        _mm_prefetch(line + i * LINE, _MM_HINT_T2);
      lines -= now;
      if (now == left)
        ++at_;
      else
        cursor_[at_] = line + now * LINE;
    }
  }

private:
  static constexpr std::size_t LINE = 64;
  const char *cursor_[MAX_STREAMS];
  const char *stop_[MAX_STREAMS];
  int count_ = 0, at_ = 0;
  std::size_t lines_per_call_ = 0;
};

// Fetches `bytes` from `to` for writing (where the processor has an
// instruction for it, else for reading).
TAMBLIX_KERNEL_INLINE void fetch_for_writing(const char *to, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; i += 64)
    __builtin_prefetch(to + i, 1, 3);
}

// Whether a block holds NaN (quiet comparison: raises nothing).
TAMBLIX_KERNEL_INLINE bool any_nan(const double *values, std::size_t n) {
  Flags nan = 0;
  for (std::size_t i = 0; i < n; ++i)
    nan |= values[i] != values[i];
  return nan != 0;
}

// One of NumPy's loops over a block, a number read through a zero stride as
// NumPy broadcasts it, tested for NaN at the end of a math function, and
// followed by a part of the next group's fetching.  True when an earlier
// operation or loop raised a condition that NumPy reports, or a tested value
// is NaN; with `divides` (the program applies the division rule, whose
// divide-by-zero is never reported), also when this loop raised one.
TAMBLIX_KERNEL_INLINE bool numpy_loop(const Instruction &in, int inputs,
                                      const double *const *blocks, double *out, std::size_t n,
                                      Ahead &ahead, bool divides) {
  const Operand *operands[] = {&in.x, &in.y, &in.z};
  char *args[4];
  std::intptr_t steps[4];
  for (int i = 0; i < inputs; ++i) {
    const bool number = operands[i]->kind == Operand::Kind::number;
    const double *values = number ? &operands[i]->number : blocks[i];
    args[i] = reinterpret_cast<char *>(const_cast<double *>(values));
    steps[i] = number ? 0 : static_cast<std::intptr_t>(sizeof(double));
  }
  args[inputs] = reinterpret_cast<char *>(out);
  steps[inputs] = sizeof(double);
  // Some loops clear the status flags at the end of each call (clip, maximum
  // and minimum do, after comparing NaN): an earlier operation's or loop's
  // condition is taken before.  Reading the flags waits for every operation
  // under way: a loop's own are read after it only where the division rule's
  // divide-by-zero must be told apart from them, else by the next loop or at
  // the end of the thread's range.
  const int raised = fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
  if (raised & (FE_INVALID | FE_OVERFLOW) || (raised && !divides)) return true;
  // The division rule's own are never reported (cleared only when raised:
  // clearing the flags costs far more than testing them).
  if (raised) feclearexcept(FE_DIVBYZERO);
  // The loops compute each element on its own (as the blocks already rely on).
  const auto count = static_cast<std::intptr_t>(n);
  in.loop.function(args, &count, steps, in.loop.data);
  const bool nan = in.nan_fails && any_nan(out, n);
  ahead.fetch_some();
  return nan || (divides && fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW) != 0);
}

// x raised to low, then lowered to high: a value equal to a bound kept
// (KeepTies) or the bound taken.  True when a value is not finite (then the
// block's results are not taken); the bounds are not NaN.
template <bool KeepTies>
TAMBLIX_KERNEL_INLINE bool clip_loop(const double *__restrict x, double low, double high,
                                     double *__restrict out, std::size_t n) {
  Flags failed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, &x[i], sizeof bits);
    failed |= !finite_bits(bits);
    const double raised = KeepTies ? (low > x[i] ? low : x[i]) : (x[i] > low ? x[i] : low);
    out[i] = KeepTies ? (raised > high ? high : raised) : (raised < high ? raised : high);
  }
  return failed != 0;
}

// Whether a value of the block is not finite (read on the bits).
TAMBLIX_KERNEL_INLINE bool any_not_finite(const double *x, std::size_t n) {
  Flags failed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, &x[i], sizeof bits);
    failed |= !finite_bits(bits);
  }
  return failed != 0;
}

// NumPy's where over elements of type T (the bits of float64 and int64
// values, or boolean bytes): y where the condition holds, else z; either
// value a number.
template <class T, bool YNumber, bool ZNumber>
TAMBLIX_KERNEL_INLINE void select_loop(const std::uint8_t *__restrict condition,
                                       const T *__restrict y, T y_number, const T *__restrict z,
                                       T z_number, T *__restrict out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const T chosen = static_cast<T>(T{0} - static_cast<T>(condition[i] != 0)); // all ones or 0
    out[i] = static_cast<T>(((YNumber ? y_number : y[i]) & chosen) |
                            ((ZNumber ? z_number : z[i]) & static_cast<T>(~chosen)));
  }
}

// A number as the bits of a choice's elements (a float64's bits for select).
template <Op op, class T> TAMBLIX_KERNEL_INLINE T select_number(const Operand &operand) {
  if constexpr (op == Op::select) {
    std::uint64_t bits;
    std::memcpy(&bits, &operand.number, sizeof bits);
    return bits;
  } else {
    return static_cast<T>(operand.integer);
  }
}

// The choice, with either value a number; a condition that is a number
// chooses one value for the whole block.
template <Op op>
TAMBLIX_KERNEL_INLINE void select_dispatch(const Instruction &in, const double *x, const double *y,
                                           const double *z, double *out, std::size_t n) {
  using T = std::conditional_t<op == Op::select_boolean, std::uint8_t, std::uint64_t>;
  constexpr auto number = Operand::Kind::number;
  const T y_number = select_number<op, T>(in.y), z_number = select_number<op, T>(in.z);
  const auto *yv = reinterpret_cast<const T *>(y);
  const auto *zv = reinterpret_cast<const T *>(z);
  auto *o = reinterpret_cast<T *>(out);
  if (in.x.kind == number) {
    const bool holds = in.x.integer != 0;
    const Operand &chosen = holds ? in.y : in.z;
    if (chosen.kind == number)
      std::fill_n(o, n, holds ? y_number : z_number);
    else
      std::memcpy(o, holds ? yv : zv, n * sizeof(T));
    return;
  }
  const auto *condition = reinterpret_cast<const std::uint8_t *>(x);
  if (in.y.kind == number && in.z.kind == number)
    select_loop<T, true, true>(condition, yv, y_number, zv, z_number, o, n);
  else if (in.y.kind == number)
    select_loop<T, true, false>(condition, yv, y_number, zv, z_number, o, n);
  else if (in.z.kind == number)
    select_loop<T, false, true>(condition, yv, y_number, zv, z_number, o, n);
  else
    select_loop<T, false, false>(condition, yv, y_number, zv, z_number, o, n);
}

// One instruction over one block; true when a math function gave NaN or a
// NumPy loop or the finite test failed.
template <Isa isa, Op op>
TAMBLIX_KERNEL_INLINE bool apply(const Instruction &in, const double *x, const double *y,
                                 const double *z, double *out, std::size_t n, Ahead &ahead,
                                 bool divides) {
  using std::int64_t, std::uint8_t;
  if constexpr (op == Op::add || op == Op::sub || op == Op::mul || op == Op::div) {
    binary_dispatch<op, double, double>(in.x, x, in.y, y, out, n);
  } else if constexpr (op == Op::add_int || op == Op::sub_int || op == Op::mul_int) {
    binary_dispatch<op, int64_t, int64_t>(in.x, x, in.y, y, out, n);
  } else if constexpr (op == Op::neg_int || op == Op::pos_int || op == Op::square_int) {
    binary_dispatch<op, int64_t, int64_t>(in.x, x, in.x, x, out, n);
  } else if constexpr (op >= Op::equal && op <= Op::greater_equal) {
    // NumPy's comparisons report no condition, not even for a signaling NaN:
    // the flags they raise are dropped, those of earlier operations kept.
    // (The SSE status register alone: the loops use no x87 instruction.)
    const unsigned before = _mm_getcsr();
    binary_dispatch<op, double, uint8_t>(in.x, x, in.y, y, out, n);
    _mm_setcsr(before);
  } else if constexpr (op >= Op::equal_int && op <= Op::greater_equal_int) {
    binary_dispatch<op, int64_t, uint8_t>(in.x, x, in.y, y, out, n);
  } else if constexpr (op == Op::logical_and || op == Op::logical_or) {
    binary_dispatch<op, uint8_t, uint8_t>(in.x, x, in.y, y, out, n);
  } else if constexpr (op == Op::logical_not) {
    binary_dispatch<op, uint8_t, uint8_t>(in.x, x, in.x, x, out, n);
  } else if constexpr (op == Op::to_double) {
    cast_loop<int64_t, double>(x, out, n);
  } else if constexpr (op == Op::bool_to_double) {
    boolean_cast_loop<double>(x, out, n);
  } else if constexpr (op == Op::bool_to_int) {
    boolean_cast_loop<int64_t>(x, out, n);
  } else if constexpr (calls_numpy(op)) {
    const int inputs = op == Op::numpy_unary ? 1 : op == Op::numpy_binary ? 2 : 3;
    const double *blocks[] = {x, y, z};
    return numpy_loop(in, inputs, blocks, out, n, ahead, divides);
  } else if constexpr (op == Op::finite) {
    return any_not_finite(x, n);
  } else if constexpr (op == Op::clip || op == Op::clip_to_bound) {
    return clip_loop<op == Op::clip>(x, in.y.number, in.z.number, out, n);
  } else if constexpr (op == Op::select || op == Op::select_int || op == Op::select_boolean) {
    select_dispatch<op>(in, x, y, z, out, n);
  } else {
    return unary_loop<isa, op>(x, in.y.number, out, n); // signs, math functions, roundings
  }
  return false;
}

// Copies a block of results to the result array past the caches.
TAMBLIX_KERNEL_INLINE void stream_out(char *to, const char *from, std::size_t bytes) {
  std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16;
  if (head > bytes) head = bytes;
  std::memcpy(to, from, head);
  std::size_t i = head;
  for (; i + 16 <= bytes; i += 16)
    _mm_stream_si128(reinterpret_cast<__m128i *>(to + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i)));
  std::memcpy(to + i, from + i, bytes - i);
}

// The instruction's operation among `ops` (every Op, listed once in run_blocks).
template <Isa isa, Op... ops>
TAMBLIX_KERNEL_INLINE bool apply_one_of(const Instruction &in, const double *x, const double *y,
                                        const double *z, double *out, std::size_t n,
                                        Ahead &ahead, bool divides) {
  bool nan = false;
  ((in.op == ops && (nan = apply<isa, ops>(in, x, y, z, out, n, ahead, divides), true)) || ...);
  return nan;
}

// How a thread runs its shares.
struct Plan {
  const Program *program;
  Streams streams;
  bool streamed; // results written past the caches, through one more register
  bool divides;  // the program applies the division rule
};

// Elements [begin, end) block by block; true when an instruction failed.
template <Isa isa>
TAMBLIX_KERNEL_INLINE bool run_blocks(const Plan &plan, std::size_t begin, std::size_t end,
                                      double *scratch, char *result) {
  const Program &program = *plan.program;
  double *const streamed = scratch + static_cast<std::size_t>(program.temps) * BLOCK;
  Ahead ahead;
  for (std::size_t start = begin; start < end; start += BLOCK) {
    const std::size_t n = end - start < BLOCK ? end - start : BLOCK;
    char *const result_block = result + start * program.result_width;
    if (plan.streams.numpy_calls > 0 && (start - begin) % FETCHED_GROUP == 0 &&
        end - start > FETCHED_GROUP) {
      const std::size_t next = start + FETCHED_GROUP;
      ahead = Ahead(plan.streams, next, end - next < FETCHED_GROUP ? end : next + FETCHED_GROUP,
                    plan.streams.numpy_calls * (FETCHED_GROUP / BLOCK));
    }
    // The next block's results are fetched for writing while NumPy's loops
    // compute this block's (its stores would wait for them).
    if (plan.streams.numpy_calls > 0 && !plan.streamed && end - start > BLOCK)
      fetch_for_writing(result_block + BLOCK * program.result_width,
                        (end - start - BLOCK < BLOCK ? end - start - BLOCK : BLOCK) *
                            program.result_width);
    bool nan = false;
    for (const Instruction &in : program.code) {
      double *out = in.out >= 0 ? scratch + static_cast<std::size_t>(in.out) * BLOCK
                    : in.out == RESULT
                        ? (plan.streamed ? streamed : reinterpret_cast<double *>(result_block))
                        : nullptr; // a test
      nan |= apply_one_of<isa, Op::add, Op::sub, Op::mul, Op::div, Op::neg, Op::pos, Op::sqrt,
                          Op::abs, Op::square, Op::add_int, Op::sub_int, Op::mul_int, Op::neg_int,
                          Op::pos_int, Op::square_int, Op::to_double, Op::equal, Op::not_equal,
                          Op::less, Op::less_equal, Op::greater, Op::greater_equal, Op::equal_int,
                          Op::not_equal_int, Op::less_int, Op::less_equal_int, Op::greater_int,
                          Op::greater_equal_int, Op::logical_and, Op::logical_or, Op::logical_not,
                          Op::bool_to_double, Op::bool_to_int, Op::numpy_unary,
                          Op::numpy_binary, Op::numpy_ternary, Op::finite,
                          Op::rint, Op::floor, Op::ceil, Op::trunc, Op::scaled_rint,
                          Op::scaled_floor, Op::scaled_ceil, Op::scaled_trunc, Op::shrunk_rint,
                          Op::clip, Op::clip_to_bound, Op::select, Op::select_int,
                          Op::select_boolean>(
          in, block_of(in.x, start, scratch), block_of(in.y, start, scratch),
          block_of(in.z, start, scratch), out, n, ahead, plan.divides);
      if (in.nan_fails && !tests_own_nan(in.op)) nan |= any_nan(out, n);
    }
    if (plan.streamed)
      stream_out(result_block, reinterpret_cast<const char *>(streamed), n * program.result_width);
    if (nan) return true;
  }
  return false;
}

using RangeRunner = bool (*)(const Plan &plan, std::size_t begin, std::size_t end,
                             double *scratch, char *result);

bool run_range_baseline(const Plan &plan, std::size_t begin, std::size_t end, double *scratch,
                        char *result) {
  return run_blocks<Isa::baseline>(plan, begin, end, scratch, result);
}

__attribute__((target("avx2,prfchw"))) bool
run_range_avx2(const Plan &plan, std::size_t begin, std::size_t end, double *scratch,
               char *result) {
  return run_blocks<Isa::avx2>(plan, begin, end, scratch, result);
}

std::atomic<bool> baseline_only{false};

// The variant for this processor (the baseline one when tests ask for it).
RangeRunner range_runner() {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2 && !baseline_only.load(std::memory_order_relaxed) ? run_range_avx2
                                                                 : run_range_baseline;
}

struct Job {
  Plan plan;
  RangeRunner run_range;
  std::size_t size;
  char *result;
  fenv_t environment; // the caller's rounding mode and the like, for every thread
  SharedRange *blocks;
  Pause pause;
  std::thread::id caller;
  std::atomic<bool> failed{false};
};

// One thread's share: its region's chunks, then others' until none is left
// or one failed.
void work(void *context) {
  Job &job = *static_cast<Job *>(context);
  fenv_t own;
  fegetenv(&own);
  fesetenv(&job.environment);
  feclearexcept(FE_ALL_EXCEPT);
  thread_local std::vector<double> scratch;
  const std::size_t registers =
      static_cast<std::size_t>(job.plan.program->temps) + job.plan.streamed;
  if (scratch.size() < registers * BLOCK) {
    try {
      scratch.resize(registers * BLOCK);
    } catch (const std::bad_alloc &) {
      job.failed.store(true, std::memory_order_relaxed); // node by node, with NumPy's own errors
      fesetenv(&own);
      return;
    }
  }
  // Only the division rule divides by zero among the program's own
  // operations (a precision's scale is never zero): otherwise that condition
  // is a NumPy loop's.
  const int reported = FE_INVALID | FE_OVERFLOW | (job.plan.divides ? 0 : FE_DIVBYZERO);
  const unsigned region = job.blocks->join();
  // The calling thread asks its pause between its pieces (a run of one piece
  // never).
  const bool pausing = job.pause.keep_going && std::this_thread::get_id() == job.caller;
  bool later = false;
  std::size_t first, last;
  while (!job.failed.load(std::memory_order_relaxed) &&
         job.blocks->take(region, CHUNK_BLOCKS, first, last)) {
    if (std::exchange(later, true) && pausing && !job.pause.keep_going(job.pause.context)) {
      job.failed.store(true, std::memory_order_relaxed);
      break;
    }
    const std::size_t begin = first * BLOCK;
    const std::size_t end = last * BLOCK < job.size ? last * BLOCK : job.size;
    if (job.run_range(job.plan, begin, end, scratch.data(), job.result) ||
        fetestexcept(reported))
      job.failed.store(true, std::memory_order_relaxed);
  }
  if (job.plan.streamed) _mm_sfence(); // the streamed stores seen before the caller reads them
  fesetenv(&own);
}

} // namespace

bool run(const Program &program, std::size_t size, void *result, Pause pause) {
  std::size_t threads = size / ELEMENTS_PER_THREAD;
  if (threads < 1) threads = 1;
  // The cores the process may use are asked for (a system call) only when
  // there is work for more than one.
  if (threads > 1) threads = std::min<std::size_t>(threads, available_cores());
  const bool streamed =
      size * program.result_width >= STREAMED_RESULT && threads >= STREAMING_THREADS;
  // Regions bounded at huge pages of the result, in blocks.
  const std::size_t page_blocks = HUGE_PAGE / program.result_width / BLOCK;
  const std::size_t first_page =
      (HUGE_PAGE - reinterpret_cast<std::uintptr_t>(result) % HUGE_PAGE) % HUGE_PAGE /
      program.result_width;
  SharedRange blocks((size + BLOCK - 1) / BLOCK, static_cast<unsigned>(threads), page_blocks,
                     (first_page + BLOCK / 2) / BLOCK % page_blocks);
  bool divides = false;
  for (const Instruction &in : program.code)
    divides |= in.op == Op::div;
  Job job{{&program, Streams(program), streamed, divides}, range_runner(), size,
          static_cast<char *>(result), {}, &blocks, pause, std::this_thread::get_id()};
  fegetenv(&job.environment);
  run_on_threads(static_cast<unsigned>(threads), work, &job);
  return !job.failed.load();
}

void use_baseline_loops(bool on) { baseline_only.store(on, std::memory_order_relaxed); }

} // namespace tamblix::evaluator::fused
