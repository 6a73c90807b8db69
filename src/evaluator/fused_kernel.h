// The element-wise float64 program of a fused subtree, and its execution block
// by block (no full-size temporaries), split over threads for large arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamblix::evaluator::fused {

// The operations, each the float64 loop that NumPy runs for it: correctly
// rounded arithmetic, the division rule (a quotient that is not finite becomes
// 0.0), sign changes, and the math family's sqrt, abs (fabs) and square.
enum class Op : std::uint8_t { add, sub, mul, div, neg, pos, sqrt, abs, square };

// A whole input array (read at the block's offset), a number, or a register
// holding one block of an earlier instruction's results.
struct Operand {
  enum class Kind : std::uint8_t { array, number, temp };
  Kind kind = Kind::number;
  const double *array = nullptr;
  double number = 0.0;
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

// Runs `program` over the elements [0, size) into `result`.  False when any
// operation raised NumPy's invalid or overflow condition, or a math function
// gave NaN (the math family turns those into none): then `result` holds
// partial values and the caller evaluates node by node instead.  Takes no
// Python object: call it with the GIL released.
bool run(const Program &program, std::size_t size, double *result);

} // namespace tamblix::evaluator::fused
