// The native walk over a formula's native tree.
#pragma once

#include <nanobind/nanobind.h>

#include "evaluator/values.h"
#include "parser/tree.h"

namespace tamblix::evaluator {

namespace nb = nanobind;

// Evaluates one node as the unchanged evaluator class does, over `variables`
// and the function table `functions`.
class Walk {
public:
  Walk(nb::handle variables, nb::handle functions) : variables_(variables), functions_(functions) {}
  // Over named values instead of a mapping (they must outlive the walk).
  Walk(const NamedValues *named, nb::handle functions) : named_(named), functions_(functions) {}
  nb::object visit(const parser::Node &node);

  // The function-table entry that a call node names.
  nb::object function_of(const parser::Node &node);
  nb::handle functions() const { return functions_; }
  // Whether looking up a variable runs no Python code (named values or a dict).
  bool plain_variables() const { return named_ || PyDict_CheckExact(variables_.ptr()); }

private:
  nb::object variable(const parser::Node &node, nb::object (*name_of)(const parser::Token &));
  nb::object call(const parser::Node &node);
  nb::object array(const parser::Node &node);
  // The array of a list literal whose elements are all literals, kept on its node.
  nb::handle constant_list_array(const parser::Node &node);
  // The set of the elements of such a test's list, kept on the test's node.
  nb::handle constant_elements_set(const parser::Node &node);
  nb::object conditional(const parser::Node &node);
  nb::object children_list(const parser::Node &node);

  nb::handle variables_;
  const NamedValues *named_ = nullptr;
  nb::handle functions_;
};

} // namespace tamblix::evaluator
