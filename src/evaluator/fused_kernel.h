// The element-wise float64 program of a fused subtree, and its execution block
// by block (no full-size temporaries), split over threads for large arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamblix::evaluator::fused {

// The operations, each the loop that NumPy runs for it: float64 correctly
// rounded arithmetic, the division rule (a quotient that is not finite becomes
// 0.0), sign changes, and the math family's sqrt, abs (fabs) and square; int64
// arithmetic that wraps around; and int64 values cast to float64.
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
};

// A whole input array (read at the block's offset), a number, or a register
// holding one block of an earlier instruction's results.  Arrays and
// registers hold float64 or int64 values, as the operation reads them.
struct Operand {
  enum class Kind : std::uint8_t { array, number, temp };
  Kind kind = Kind::number;
  const double *array = nullptr;
  double number = 0.0;      // for the float64 operations
  std::int64_t integer = 0; // for the int64 operations
  int temp = 0;
};

struct Instruction {
  Op op;
  Operand x, y; // y only for the two-operand operations
  int out;      // a register, or RESULT for the program's last instruction
};

inline constexpr int RESULT = -1;
inline constexpr int MAX_TEMPS = 12;

struct Program {
  std::vector<Instruction> code;
  int temps = 0;
};

// Runs `program` over the elements [0, size) into `result` (float64 or int64,
// as the last instruction writes).  False when any
// operation raised NumPy's invalid or overflow condition, or a math function
// gave NaN (the math family turns those into none): then `result` holds
// partial values and the caller evaluates node by node instead.  Takes no
// Python object: call it with the GIL released.
bool run(const Program &program, std::size_t size, void *result);

} // namespace tamblix::evaluator::fused
