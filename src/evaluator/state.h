// The evaluator's process-wide state.  It is owned by the Python module (a
// capsule attribute of tamblix._native.evaluator), so nothing it holds outlives
// the interpreter.
#pragma once

#include <cstdint>
#include <vector>

#include <nanobind/nanobind.h>

namespace tamblix::evaluator {

namespace nb = nanobind;

// The interpreter module's globals that the evaluator reads.
enum class Global { eval_class, get_functions, parse_expression };
inline constexpr const char *GLOBAL_NAMES[] = {"Eval", "get_functions", "parse_expression"};

struct EvaluatorState {
  // The interpreter module's namespace: `Eval`, `get_functions` and
  // `parse_expression` are read from it at every use, as its own code would.
  nb::object namespace_dict;
  nb::object global_names[3]; // interned, by Global
  nb::object eval_class;      // the class made by make_eval_class
  // The class attributes that decide how a node is evaluated, as they were
  // when the class was made (null where there was none), in the order of
  // checked_attribute_names().
  std::vector<nb::object> original_attributes;
  // The class's type version tag when it was last found unchanged (0: none).
  unsigned int unchanged_tag = 0;
  nb::object np_array, np_true_divide, np_floor_divide, np_remainder;
  nb::object operators_fix_div_by_zero; // the operators' Python-visible division rule
  nb::object native_parse_expression;   // the parse service's cached parse
  nb::object native_get_functions;      // the framework's table getter
  // The namespace's version when `parse_expression`, `Eval` and
  // `get_functions` were last found to be the native ones (0: not known).
  std::uint64_t native_names_version = 0;
};

// The state of the module; raises RuntimeError once the module is gone.
EvaluatorState &state();

// Creates the state and returns the capsule that owns it.
nb::object make_state();

// Reads a global of the interpreter module; raises NameError as a missing
// global would.
nb::object namespace_global(Global name);

} // namespace tamblix::evaluator
