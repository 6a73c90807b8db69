// The element-wise program of a fused subtree (float64, int64 and boolean
// values), and its execution block by block (no full-size temporaries), split
// over threads for large arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamblix::evaluator::fused {

// The operations, each the loop that NumPy runs for it: float64 correctly
// rounded arithmetic, the division rule (a quotient that is not finite becomes
// 0.0), sign changes, and the math family's sqrt, abs (fabs) and square; int64
// arithmetic that wraps around; int64 and boolean values cast to float64 and
// booleans to int64; the six comparisons of float64 values (quiet: NaN
// compares false but for `!=`) and of int64 values, giving booleans; and the
// logic of booleans (one byte each, any byte but 0 true).  Beyond those, one of NumPy's own
// float64 inner loops over one, two or three operands (the math family's other
// element-wise functions), a test that refuses values that are not finite,
// and rounding at a precision, whose steps are each an operation that IEEE
// 754 defines exactly (so any correct loop gives NumPy's bits): rounding to
// an integer half to even (in the caller's rounding mode, as NumPy's rint),
// down, up and toward zero, alone or between a product by a number y and a
// quotient by y (without the division rule; for shrunk_rint the quotient
// first), each step rounded on its own; and clip between two bounds that are
// not NaN (y and z, numbers), which only compares and chooses (a value equal
// to a bound, a zero of the other sign, kept or the bound taken), and refuses
// values that are not finite as the test does.  Last, the choice of NumPy's
// where: y where the condition x (booleans; any byte but 0 is true) holds,
// else z, float64, int64 or boolean values copied bit for bit.
enum class Op : std::uint8_t {
  add,
  sub,
  mul,
  div,
  neg,
  pos,
  sqrt,
  abs,
  square,
  add_int,
  sub_int,
  mul_int,
  neg_int,
  pos_int,
  square_int,
  to_double,
  equal,
  not_equal,
  less,
  less_equal,
  greater,
  greater_equal,
  equal_int,
  not_equal_int,
  less_int,
  less_equal_int,
  greater_int,
  greater_equal_int,
  logical_and,
  logical_or,
  logical_not,
  bool_to_double,
  bool_to_int,
  numpy_unary,
  numpy_binary,
  numpy_ternary,
  finite,
  rint,
  floor,
  ceil,
  trunc,
  scaled_rint,
  scaled_floor,
  scaled_ceil,
  scaled_trunc,
  shrunk_rint,
  clip,
  clip_to_bound,
  select,
  select_int,
  select_boolean,
};

// The rounding operation `op` (rint, floor, ceil or trunc) between a product
// by a number and a quotient by it.
constexpr Op scaled(Op op) {
  return op == Op::rint    ? Op::scaled_rint
         : op == Op::floor ? Op::scaled_floor
         : op == Op::ceil  ? Op::scaled_ceil
                           : Op::scaled_trunc;
}

// A float64 inner loop of a NumPy ufunc (its PyUFuncGenericFunction and the
// data pointer it is registered with), run as NumPy runs it: NumPy's own code
// computes each element.
using UfuncLoop = void (*)(char **args, const std::intptr_t *dimensions,
                           const std::intptr_t *steps, void *data);
struct NumpyLoop {
  UfuncLoop function = nullptr;
  void *data = nullptr;
};

// A whole input array (read at the block's offset), a number, or a register
// holding one block of an earlier instruction's results.  Arrays and
// registers hold float64, int64 or boolean values, as the operation reads them.
struct Operand {
  enum class Kind : std::uint8_t { array, number, temp };
  Kind kind = Kind::number;
  const char *array = nullptr;
  std::uint8_t width = 8;   // bytes per element of the array
  double number = 0.0;      // for the float64 operations
  std::int64_t integer = 0; // for the int64 and boolean operations
  int temp = 0;
};

struct Instruction {
  Op op;
  Operand x, y, z; // y for two operands, z for three
  int out; // a register, RESULT for the program's last instruction, or NO_OUTPUT
  NumpyLoop loop;  // for the numpy_* operations
  bool nan_fails = false; // the last step of a math function: NaN is an invalid entry
};

inline constexpr int RESULT = -1;
inline constexpr int NO_OUTPUT = -2; // for a test, which writes nothing
inline constexpr int MAX_TEMPS = 12;

struct Program {
  std::vector<Instruction> code;
  int temps = 0;
  std::uint8_t result_width = 8; // 1 for booleans
};

// Asked by the thread that calls run between the pieces of the work it does
// (some sixteen thousand elements each): false stops the run.  It leaves the
// thread's floating-point state as it found it.
struct Pause {
  bool (*keep_going)(void *context) = nullptr;
  void *context = nullptr;
};

// Runs `program` over the elements [0, size) into `result` (float64, int64 or
// booleans, as the last instruction writes).  False when any
// operation raised NumPy's invalid or overflow condition, a NumPy loop raised
// divide-by-zero, a math function gave NaN (the math family turns those into
// none: sqrt, abs and square, and the instructions marked nan_fails) or
// the finite test or clip met a value that is not finite: then `result` holds
// partial values and the caller evaluates node by node instead; also when
// `pause` stopped the run.  Takes no Python object: call it with the GIL
// released.
bool run(const Program &program, std::size_t size, void *result, Pause pause = {});

// For tests: run takes the loops compiled for the build's baseline instruction
// set even where the processor has AVX2.
void use_baseline_loops(bool on);

} // namespace tamblix::evaluator::fused
