#include "evaluator/evaluate.h"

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
    nb::object functions = get_functions.is(state().native_get_functions)
                               ? framework::get_functions()
                               : get_functions();
    return evaluate(*formula, variables, functions);
  }
  return eval_class(variables).attr("visit")(parser::lark_tree(*formula));
}

} // namespace tamblix::evaluator
