// tamblix._native.evaluator: the evaluator class and evaluate_expression.
#include "common/bindings.h"
#include "evaluator/eval_class.h"
#include "evaluator/evaluate.h"
#include "evaluator/state.h"

TAMBLIX_BINDINGS(evaluator, 20) {
  using namespace tamblix::evaluator;
  // The evaluator's module state is made before the functions that use it are defined.
  make_state();
  m.def("make_eval_class", &make_eval_class, nb::arg("base"), nb::arg("namespace"),
        "Makes the evaluator class over lark's Interpreter `base` for the interpreter "
        "module whose globals are `namespace`.");
  // None is let through for both arguments: a formula that is not a str skips the cache and goes
  // to the interpreter module's parse as it is named now.
  m.def("evaluate_expression", &evaluate_expression, nb::arg("expr_str").none(),
        nb::arg("variables").none(),
        "Parses a formula through the cache and evaluates it over `variables`.");
  // None is let through here as well.
  m.def("tokenize_expression", &tokenize_expression, nb::arg("expr_str").none(),
        "Every node of the formula's tree, in pre-order, in a new list.");
}
