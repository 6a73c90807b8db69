#include "evaluator/evaluate.h"

#include "common/dict_version.h"
#include "evaluator/eval_class.h"
#include "evaluator/state.h"
#include "evaluator/walk.h"
#include "framework/function_table.h"
#include "parser/parse.h"

namespace tamblix::evaluator {

nb::object evaluate(const parser::Formula &formula, nb::handle variables, nb::handle functions) {
  return Walk(variables, functions).visit(*formula.root);
}

nb::object evaluate_expression(nb::handle expr_str, nb::handle variables) {
  return evaluate_parsed_expression(expr_str, variables, nullptr);
}

namespace {

// Whether the interpreter's names were found native and are unchanged since.
bool native_route(EvaluatorState &st) {
  return st.native_names_version != 0 &&
         dict_version(st.namespace_dict.ptr()) == st.native_names_version &&
         eval_class_unchanged(st.eval_class);
}

} // namespace

nb::object evaluate_named(const parser::Formula &parsed, const NamedValues &variables) {
  if (!native_route(state())) return nb::object();
  return Walk(&variables, framework::get_functions()).visit(*parsed.root);
}

nb::object evaluate_parsed_expression(nb::handle expr_str, nb::handle variables,
                                      const parser::Formula *parsed) {
  EvaluatorState &st = state();
  if (PyUnicode_Check(expr_str.ptr()) && native_route(st)) {
    if (parsed) return evaluate(*parsed, variables, framework::get_functions());
    return evaluate(*parser::cached_formula(expr_str), variables, framework::get_functions());
  }
  const std::uint64_t version = st.namespace_dict ? dict_version(st.namespace_dict.ptr()) : 0;
  nb::object parse = namespace_global(Global::parse_expression);
  if (!PyUnicode_Check(expr_str.ptr()) || !parse.is(state().native_parse_expression)) {
    nb::object tree = parse(expr_str);
    return namespace_global(Global::eval_class)(variables).attr("visit")(tree);
  }
  parser::FormulaPtr formula = parser::cached_formula(expr_str);
  nb::object eval_class = namespace_global(Global::eval_class);
  if (eval_class_unchanged(eval_class)) {
    // A fresh evaluator would only store the table and the variables.
    nb::object get_functions = namespace_global(Global::get_functions);
    if (!get_functions.is(st.native_get_functions))
      return evaluate(*formula, variables, get_functions());
    if (dict_version(st.namespace_dict.ptr()) == version) st.native_names_version = version;
    return evaluate(*formula, variables, framework::get_functions());
  }
  return eval_class(variables).attr("visit")(parser::lark_tree(*formula));
}

} // namespace tamblix::evaluator
