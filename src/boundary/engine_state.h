// The facade's shared state: the operations of ExpressionEngine, the
// module-level names of `base` they read, and the references the operations
// use (kept for the process, but for the last kinds container).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <nanobind/nanobind.h>

#include "boundary/referenced_names.h"
#include "common/module_names.h"
#include "common/watched_names.h"
#include "parser/parse.h"

namespace tamblix::boundary::facade {

namespace nb = nanobind;

enum Operation : unsigned {
  GET_DATA,
  SANITIZE_INPUT,
  SANITIZE_OUTPUT,
  GET_TOKENS,
  TOKENIZE,
  IS_VALID_EXPRESSION,
  SOLVE,
  OPERATION_COUNT
};
inline constexpr const char *OPERATION_NAMES[OPERATION_COUNT] = {
    "_get_data",  "_sanitize_input", "_sanitize_output",
    "get_tokens", "tokenize",        "is_valid_expression",
    "solve"};
constexpr unsigned bit(Operation operation) {
  return 1u << operation;
}

inline constexpr const char *SETTING = "ENGINES_EXPRESSION_DEFAULT_DATA_TYPES";

// Names of the module `base` that the operations read at every call, as the
// facade's own module-level names; a replaced one sends the operation that
// reads it through the engine object, which then calls the replacement.
enum Global : unsigned {
  SETTINGS,
  REMOVE_QUOTE_TYPES,
  TOKENIZE_EXPRESSION,
  EVALUATE_EXPRESSION,
  VALIDATE_EXTERNAL_VALUES,
  CONVERT_TO_INTERNAL_VALUE,
  VALIDATE_INTERNAL_VALUES,
  CONVERT_TO_EXTERNAL_VALUE,
  GLOBAL_COUNT
};
struct GlobalName {
  const char *name;
  const char *original_home; // the module holding the original (null: never compared)
  unsigned readers;          // the operations that read it
};
inline const GlobalName GLOBALS[GLOBAL_COUNT] = {
    {"settings", nullptr, 0},
    {"REMOVE_QUOTE_TYPES", modules::INTERPRETER, bit(GET_DATA)},
    {"tokenize_expression", modules::NATIVE_EVALUATOR, bit(TOKENIZE)},
    {"evaluate_expression", modules::NATIVE_EVALUATOR, bit(SOLVE)},
    {"validate_external_values", modules::NATIVE_VALIDATOR, bit(SANITIZE_INPUT)},
    {"convert_to_internal_value", modules::NATIVE_VALIDATOR, bit(SANITIZE_INPUT)},
    {"validate_internal_values", modules::NATIVE_VALIDATOR, bit(SANITIZE_OUTPUT)},
    {"convert_to_external_value", modules::NATIVE_VALIDATOR, bit(SANITIZE_OUTPUT)},
};

struct EngineState {
  PyObject *module = nullptr;
  PyObject *setting_name = nullptr;                  // interned SETTING
  PyObject *parser_name = nullptr;                   // interned "parser"
  PyObject *parse = nullptr; // the lark parser's parse (the module's `_parse`)
  PyObject *constructed = nullptr; // the engine `__init__` set up last (compared only)
  std::array<PyObject *, OPERATION_COUNT> names{};   // interned operation names
  std::array<PyObject *, OPERATION_COUNT> methods{}; // the class's own entries
  // The last kinds container seen (an exact tuple or frozenset of exact str,
  // owned) and its mask.
  PyObject *kinds = nullptr;
  KindMask kinds_mask;
  // The version of the last settings object's class when the class had no
  // attribute of the setting's name (0: none known).
  unsigned int settings_type_version = 0;
  // The names the last formula references for the last kinds (the formula's
  // serial; 0 for none).
  std::uint64_t names_formula = 0;
  KindMask names_mask;
  std::shared_ptr<ReferencedNames> referenced; // null when referenced_texts gave false
};
extern EngineState state;

// The operations that `self` does not take from ExpressionEngine itself, with
// those whose module-level names in `base` are not the originals.
unsigned replaced_operations(nb::handle self);

namespace detail {
extern WatchedNames base_names; // attached on first use
WatchedNames &attach_base_names();
} // namespace detail

// The names of `base` that the operations read, watched from first use (the
// module imports this extension).  Inline: a solve asks them several times.
inline WatchedNames &watched_base_names() {
  return detail::base_names.attached() ? detail::base_names : detail::attach_base_names();
}

// The current value of a module-level name of `base` (owned); runs Python code.
inline nb::object base_global(Global name) {
  return watched_base_names().value(name);
}

// settings.<SETTING> of the module `base` (remembered_reads.cpp).  Runs Python
// code (a property of the settings object).
nb::object read_kinds();

// referenced_texts of a formula, remembered for the last formula and mask
// while that formula lives; null when referenced_texts gives false.  The
// caller shares the names, so a solve run meanwhile may remember others.
std::shared_ptr<const ReferencedNames> remembered_names(const parser::FormulaPtr &formula,
                                                        const KindMask &mask);

// Whether the name holds its original now (the native function, or for
// REMOVE_QUOTE_TYPES any exact frozenset of the two quoted kinds).  Runs
// Python code only after a change to the module's names.
inline bool holds_original(Global name) {
  return !(watched_base_names().replaced() >> name & 1);
}

} // namespace tamblix::boundary::facade
