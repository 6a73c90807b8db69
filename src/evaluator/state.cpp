/*
 * Holds the evaluator's process-wide state and its watched interpreter names. make_state builds
 * the state once, caching NumPy's array and three division functions. watch_interpreter_names then
 * attaches the module namespace, pairing each name with its native original. namespace_global,
 * is_original and replaced_names read through that attachment and throw until it exists.
 */
#include "evaluator/state.h"

#include <stdexcept>

#include "common/module_names.h"
#include "common/python_calls.h"
#include "common/watched_names.h"

namespace tamblix::evaluator {

namespace {

// Kept for the process: a finalizer that solves while the interpreter ends
// still finds it (a static object would be destroyed after the interpreter).
EvaluatorState *current_state = nullptr;

WatchedNames interpreter_names;

WatchedNames &watched() {
  if (!interpreter_names.attached())
    throw std::runtime_error("the evaluator class has not been made");
  return interpreter_names;
}

} // namespace

// Precondition: make_state has run, since current_state is null until then.
EvaluatorState &state() {
  return *current_state;
}

void make_state() {
  nb::module_ numpy = nb::module_::import_("numpy");
  auto *created = new EvaluatorState();
  created->np_array = numpy.attr("array");
  created->np_true_divide = numpy.attr("true_divide");
  created->np_floor_divide = numpy.attr("floor_divide");
  created->np_remainder = numpy.attr("remainder");
  // Published only after every attribute is read, so a failing import or lookup leaves
  // current_state as it was.
  current_state = created;
}

void watch_interpreter_names(nb::handle namespace_dict, nb::handle eval_class) {
  auto native = [](const char *module, const char *name) -> WatchedNames::Name {
    return {name, nb::module_::import_(module).attr(name)};
  };
  // The visitor is the module's own class, defined before its evaluator class.
  PyObject *visitor =
      PyDict_GetItemWithError(namespace_dict.ptr(), interned("ExpressionVisitor").ptr());
  // Null without a Python error means the namespace has no ExpressionVisitor; an empty object is
  // then watched in its place.
  if (!visitor && PyErr_Occurred()) throw nb::python_error();
  // In the order of Global.
  interpreter_names.attach(namespace_dict,
                           {
                               {"Eval", nb::borrow(eval_class)},
                               native(modules::NATIVE_FRAMEWORK, "get_functions"),
                               native(modules::NATIVE_PARSER, "parse_expression"),
                               {"ExpressionVisitor", visitor ? nb::borrow(visitor) : nb::object()},
                               native(modules::NATIVE_OPERATORS, "within_in"),
                               native(modules::NATIVE_OPERATORS, "within_not_in"),
                               native(modules::NATIVE_OPERATORS, "logical_or"),
                               native(modules::NATIVE_OPERATORS, "logical_and"),
                               native(modules::NATIVE_OPERATORS, "atom_not"),
                           });
}

nb::object namespace_global(Global name) {
  // The cast gives the name's index in the list attached above, which follows Global's order, so
  // bit(name) matches the replaced() mask.
  return watched().value(static_cast<unsigned>(name));
}

bool is_original(Global name, nb::handle value) {
  return watched().is_original(static_cast<unsigned>(name), value);
}

std::uint64_t replaced_names() {
  return watched().replaced();
}

bool tokenize_names_replaced() {
  // Checks attachment itself rather than calling watched, so it answers false instead of throwing
  // before the class is made.
  return interpreter_names.attached() && (interpreter_names.replaced() & TOKENIZE_NAMES);
}

} // namespace tamblix::evaluator
