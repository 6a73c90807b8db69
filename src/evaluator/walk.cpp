#include "evaluator/walk.h"

#include <utility>
#include <vector>

#include "evaluator/depth.h"
#include "evaluator/values.h"
#include "framework/descriptor.h"
#include "operators/operators.h"
#include "parser/parse.h"
#include "parser/text.h"

namespace tamblix::evaluator {

namespace {

using parser::Node;
using parser::NodeKind;
using parser::Token;

nb::object token_name(const Token &token) {
  return parser::token_text(token);
}

nb::object token_unquoted(const Token &token) {
  // The parser's quoted tokens begin and end with a one-byte quote character.
  std::string_view text = token.text;
  return parser::str_of(text.size() >= 2 ? text.substr(1, text.size() - 2) : "");
}

// The literal's value, converted once and then kept on the node.
nb::object cached(const Node &node, nb::object (*convert)(const Node &)) {
  if (!node.literal) node.literal = convert(node).release().ptr();
  return nb::borrow(node.literal);
}

} // namespace

nb::object Walk::visit(const Node &node) {
  switch (node.kind) {
  case NodeKind::number:
    return cached(node, [](const Node &n) { return number_value(parser::token_text(n.token)); });
  case NodeKind::string:
    return cached(node, [](const Node &n) { return token_unquoted(n.token); });
  case NodeKind::cpp_var:
    return variable(node, token_name);
  case NodeKind::str_var:
    return variable(node, token_unquoted);
  case NodeKind::null:
    return nb::none();
  case NodeKind::true_:
    return nb::borrow(Py_True);
  case NodeKind::false_:
    return nb::borrow(Py_False);
  default:
    break;
  }
  DepthGuard level;
  switch (node.kind) {
  case NodeKind::function:
    return call(node);
  case NodeKind::array:
    return array(node);
  case NodeKind::conditional:
    return conditional(node);
  case NodeKind::arguments_list:
  case NodeKind::arguments: // no handler: the default visit, an empty list
    return children_list(node);
  case NodeKind::atom_not:
  case NodeKind::atom_pos:
  case NodeKind::atom_neg:
    return operators::unary(node.kind, visit(*node.children[0]));
  default: {
    nb::object left = visit(*node.children[0]);
    nb::object right = visit(*node.children[1]);
    // The walk drops its operands after the operator: the left one may hold
    // the result if nothing else references it.
    return operators::binary_onto_temporary(node.kind, std::move(left), right);
  }
  }
}

nb::object Walk::variable(const Node &node, nb::object (*name_of)(const Token &)) {
  if (!node.literal) node.literal = name_of(node.token).release().ptr();
  return lookup_variable(variables_, node.literal);
}

nb::object Walk::call(const Node &node) {
  if (!node.literal) node.literal = token_name(node.token).release().ptr();
  nb::object function = lookup_function(functions_, node.literal);
  const Node &arguments = *node.children[0];
  std::vector<nb::object> values;
  values.reserve(arguments.children.size());
  for (const Node *child : arguments.children)
    values.push_back(visit(*child));
  // nb::object holds nothing but its pointer, so the values serve as handles.
  static_assert(sizeof(nb::object) == sizeof(nb::handle));
  return framework::call_formula_function(function, values.data(), values.size());
}

nb::object Walk::array(const Node &node) {
  return list_literal_array(children_list(*node.children[0]));
}

nb::object Walk::conditional(const Node &node) {
  int truth;
  {
    nb::object condition = visit(*node.children[1]);
    truth = PyObject_IsTrue(condition.ptr());
  }
  if (truth < 0) throw nb::python_error();
  return visit(*node.children[truth ? 0 : 2]);
}

nb::object Walk::children_list(const Node &node) {
  nb::object list = nb::steal(PyList_New(0));
  if (!list) throw nb::python_error();
  for (const Node *child : node.children)
    if (PyList_Append(list.ptr(), visit(*child).ptr()) < 0) throw nb::python_error();
  return list;
}

} // namespace tamblix::evaluator
