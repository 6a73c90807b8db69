#include "evaluator/evaluate.h"

#include "evaluator/eval_class.h"
#include "evaluator/state.h"
#include "evaluator/walk.h"
#include "framework/function_table.h"
#include "parser/parse.h"

namespace tamblix::evaluator {

nb::object evaluate(const parser::Formula &formula, nb::handle variables, nb::handle functions) {
  return Walk(variables, functions).visit(formula.walk_root());
}

nb::object evaluate_expression(nb::handle expr_str, nb::handle variables) {
  return evaluate_parsed_expression(expr_str, variables, nullptr);
}

namespace {

// Whether the names an evaluation reads hold their originals and the
// evaluator class is unchanged: the walk then gives what visiting the lark
// tree would.
bool native_route(EvaluatorState &st) {
  return (replaced_names() & ~bit(Global::expression_visitor)) == 0 &&
         eval_class_unchanged(st.eval_class);
}

} // namespace

nb::object evaluate_named(const parser::Formula &parsed, const NamedValues &variables) {
  if (!native_route(state())) return nb::object();
  return Walk(&variables, framework::get_functions()).visit(parsed.walk_root());
}

nb::object evaluate_parsed_expression(nb::handle expr_str, nb::handle variables,
                                      const parser::Formula *parsed) {
  EvaluatorState &st = state();
  const bool text = PyUnicode_Check(expr_str.ptr());
  if (text && native_route(st)) {
    if (parsed) return evaluate(*parsed, variables, framework::get_functions());
    return evaluate(*parser::cached_formula(expr_str), variables, framework::get_functions());
  }
  nb::object parse = namespace_global(Global::parse_expression);
  if (!text || !is_original(Global::parse_expression, parse)) {
    nb::object tree = parse(expr_str);
    return namespace_global(Global::eval_class)(variables).attr("visit")(tree);
  }
  parser::FormulaPtr formula = parser::cached_formula(expr_str);
  nb::object eval_class = namespace_global(Global::eval_class);
  // A fresh evaluator would only store the table and the variables.
  if (eval_class_unchanged(eval_class) && !(replaced_names() & WALK_NAMES))
    return evaluate(*formula, variables, namespace_global(Global::get_functions)());
  parser::check_nesting(*formula); // the visit recurses
  return eval_class(variables).attr("visit")(parser::lark_tree(*formula));
}

nb::object tokenize_expression(nb::handle expr_str) {
  if (!tokenize_names_replaced()) return parser::tokenize_expression(expr_str);
  // The interpreter's own steps, with the parse and the visitor it names now.
  nb::object tree = namespace_global(Global::parse_expression)(expr_str);
  nb::object visitor = namespace_global(Global::expression_visitor)();
  visitor.attr("visit_topdown")(tree);
  return visitor.attr("nodes");
}

} // namespace tamblix::evaluator
