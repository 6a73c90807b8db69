// The evaluator's process-wide state.  It is owned by the Python module (a
// capsule attribute of tamblix._native.evaluator), so nothing it holds outlives
// the interpreter.
#pragma once

#include <cstdint>
#include <vector>

#include <nanobind/nanobind.h>

namespace tamblix::evaluator {

namespace nb = nanobind;

// The interpreter module's names that the evaluator reads at every use, as
// its own code would.
enum class Global : unsigned {
  eval_class,
  get_functions,
  parse_expression,
  expression_visitor,
  // The functions that the handlers of the membership and boolean operators call.
  within_in,
  within_not_in,
  logical_or,
  logical_and,
  atom_not,
};
constexpr std::uint64_t bit(Global name) {
  return std::uint64_t(1) << static_cast<unsigned>(name);
}
// The names a walk of the native tree stands for.
inline constexpr std::uint64_t WALK_NAMES = bit(Global::within_in) | bit(Global::within_not_in) |
                                            bit(Global::logical_or) | bit(Global::logical_and) |
                                            bit(Global::atom_not);
// The names the native listing of a formula's nodes stands for.
inline constexpr std::uint64_t TOKENIZE_NAMES =
    bit(Global::parse_expression) | bit(Global::expression_visitor);

struct EvaluatorState {
  nb::object eval_class; // the class made by make_eval_class
  // The names of the class attributes that decide how a node is evaluated
  // (interned once), and those attributes as they were when the class was made
  // (null where there was none).
  std::vector<nb::object> checked_names, original_attributes;
  // The class's type version tag when it was last found unchanged (0: none).
  unsigned int unchanged_tag = 0;
  nb::object np_array, np_true_divide, np_floor_divide, np_remainder;
  nb::object operators_fix_div_by_zero; // the operators' Python-visible division rule
};

// The state of the module, kept for the process.
EvaluatorState &state();

// Creates the state (once, when the submodule is bound).
void make_state();

// Watches the interpreter module's namespace (when its evaluator class is
// made), each name with its native original.
void watch_interpreter_names(nb::handle namespace_dict, nb::handle eval_class);

// Reads a name of the interpreter module (owned); raises NameError as a
// missing global would.  Runs Python code.
nb::object namespace_global(Global name);

// Whether `value` is the native original of the name.
bool is_original(Global name, nb::handle value);

// The names that do not hold their originals (bit per Global).  Runs Python
// code only after a change to the module's names.
std::uint64_t replaced_names();

// Whether the interpreter names another `parse_expression` or
// `ExpressionVisitor` than its own (so that listing nodes must go through it).
bool tokenize_names_replaced();

} // namespace tamblix::evaluator
