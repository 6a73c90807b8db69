#include "evaluator/walk.h"

#include <utility>
#include <vector>

#include "common/depth.h"
#include "common/interrupts.h"
#include "common/python_calls.h"
#include "evaluator/fused.h"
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

// Calls with up to this many arguments keep them on the stack.
constexpr std::size_t SHORT_CALL = 4;

nb::object token_name(const Token &token) {
  return parser::token_text(token);
}

nb::object token_unquoted(const Token &token) {
  // The parser's quoted tokens begin and end with a one-byte quote character.
  std::string_view text = token.text();
  return str_of(text.size() >= 2 ? text.substr(1, text.size() - 2) : "");
}

// The value of a number token: a short run of ASCII digits read directly
// (the int the host reads from it), any other text through number_value.
nb::object number_literal(const Token &token) {
  const std::string_view text = token.text();
  constexpr std::size_t SHORT_DIGITS = 18; // below 10**18: fits a long long
  if (!text.empty() && text.size() <= SHORT_DIGITS) {
    long long value = 0;
    bool digits = true;
    for (char c : text) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    if (digits) {
      return checked(PyLong_FromLongLong(value));
    }
  }
  return number_value(parser::token_text(token));
}

// Up to this many digits the host reads an integer text whatever digit limit
// is set (sys.int_info.str_digits_check_threshold); a longer number literal is
// read at each evaluation, under the limit in force then.
constexpr std::size_t DIGITS_READ_UNDER_ANY_LIMIT = 640;

bool long_number(const Node &node) {
  return node.kind == NodeKind::number && node.token.text().size() > DIGITS_READ_UNDER_ANY_LIMIT;
}

// The literal's value, converted once and then kept on the node.
nb::object cached(const Node &node, nb::object (*convert)(const Node &)) {
  if (!node.literal) node.literal = convert(node).release().ptr();
  return nb::borrow(node.literal);
}

nb::handle node_name(const Node &node, nb::object (*name_of)(const Token &));

// Whether every element of a list literal is a number, text, True, False or
// None literal: its array is then the same at every evaluation.
bool constant_list(const Node &array) {
  for (const Node *item : array.children()[0]->children()) {
    if (long_number(*item)) return false;
    switch (item->kind) {
    case NodeKind::number:
    case NodeKind::string:
    case NodeKind::true_:
    case NodeKind::false_:
    case NodeKind::null:
      continue;
    default:
      return false;
    }
  }
  return true;
}

// Whether a node is `in` or `not in` against a list literal of constants.
bool constant_membership(const Node &node) {
  return (node.kind == NodeKind::within_in || node.kind == NodeKind::within_not_in) &&
         node.children()[1]->kind == NodeKind::array && constant_list(*node.children()[1]);
}

} // namespace

nb::object Walk::visit(const Node &node) {
  poll_interrupts(16);
  switch (node.kind) {
  case NodeKind::number:
    if (long_number(node)) return number_literal(node.token);
    return cached(node, [](const Node &n) { return number_literal(n.token); });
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
  if (fusable(node) && plain_variables()) return evaluate_fused(*this, node);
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
    return operators::unary(node.kind, visit(*node.children()[0]));
  default: {
    nb::object left = visit(*node.children()[0]);
    if (constant_membership(node))
      return operators::within_constants(left, constant_list_array(*node.children()[1]),
                                         constant_elements_set(node),
                                         node.kind == NodeKind::within_not_in);
    nb::object right = visit(*node.children()[1]);
    // The walk drops its operands after the operator: the left one may hold
    // the result if nothing else references it.
    return operators::binary_onto_temporary(node.kind, std::move(left), right);
  }
  }
}

namespace {

// The name of a function node, made once and kept on the node; interned, as
// the keys of the function table are, so that its lookup finds the key by
// identity.
nb::handle node_name(const Node &node, nb::object (*name_of)(const Token &)) {
  if (!node.literal) {
    PyObject *name = name_of(node.token).release().ptr();
    PyUnicode_InternInPlace(&name);
    node.literal = name;
  }
  return node.literal;
}

} // namespace

nb::object Walk::variable(const Node &node, nb::object (*name_of)(const Token &)) {
  if (named_ && !node.literal) {
    // Found by its text before any name object is made: the caller's key then
    // becomes the node's name.  (Equal texts have equal UTF-8 forms.)
    std::string_view text = node.token.text();
    if (name_of == token_unquoted)
      text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view();
    for (std::size_t i = 0; i < named_->count; ++i) {
      Py_ssize_t size = 0;
      const char *data = PyUnicode_AsUTF8AndSize(named_->names[i].ptr(), &size);
      if (!data) {
        PyErr_Clear(); // lone surrogates: compared as objects below
        continue;
      }
      if (text == std::string_view(data, static_cast<std::size_t>(size))) {
        node.literal = nb::borrow(named_->names[i]).release().ptr();
        return nb::borrow(named_->values[i]);
      }
    }
  }
  if (!node.literal) node.literal = name_of(node.token).release().ptr();
  // Owned: the lookup may run Python code (a key's __eq__) that solves this
  // formula again, in this thread or another, and replaces the node's name.
  nb::object name = nb::borrow(node.literal);
  if (!named_) return lookup_variable(variables_, name);
  const std::ptrdiff_t found = find_named(*named_, name);
  if (found < 0) raise_variable_not_found(name);
  nb::handle key = named_->names[found];
  if (!key.is(node.literal)) {
    // The caller's key holds the same text: kept as the node's name, later
    // lookups with the same keys find it by identity.
    PyObject *old = node.literal;
    node.literal = nb::borrow(key).release().ptr();
    Py_DECREF(old);
  }
  return nb::borrow(named_->values[found]);
}

nb::object Walk::function_of(const Node &node) {
  return lookup_function(functions_, nb::borrow(node_name(node, token_name)));
}

nb::object Walk::call(const Node &node) {
  nb::object function = function_of(node);
  const Node &arguments = *node.children()[0];
  const std::size_t count = arguments.children().size();
  // nb::object holds nothing but its pointer, so the values serve as handles.
  static_assert(sizeof(nb::object) == sizeof(nb::handle));
  if (count <= SHORT_CALL) {
    nb::object values[SHORT_CALL];
    for (std::size_t i = 0; i < count; ++i)
      values[i] = visit(*arguments.children()[i]);
    return framework::call_formula_function_at_level(function, values, count);
  }
  std::vector<nb::object> values;
  values.reserve(count);
  for (const Node *child : arguments.children())
    values.push_back(visit(*child));
  return framework::call_formula_function_at_level(function, values.data(), values.size());
}

nb::object Walk::array(const Node &node) {
  if (!constant_list(node)) return list_literal_array(children_list(*node.children()[0]));
  // Each evaluation hands out its own copy, which a formula may write into.
  return fresh_copy(constant_list_array(node));
}

nb::handle Walk::constant_list_array(const Node &node) {
  // Built once and kept on the node.
  if (!node.literal)
    node.literal = list_literal_array(children_list(*node.children()[0])).release().ptr();
  return node.literal;
}

nb::handle Walk::constant_elements_set(const Node &node) {
  // The membership test reads an array on the right as the set of its
  // elements: that of a list of constants is built once and kept on the
  // test's node.
  if (!node.literal)
    node.literal =
        checked(PyFrozenSet_New(constant_list_array(*node.children()[1]).ptr())).release().ptr();
  return node.literal;
}

nb::object Walk::conditional(const Node &node) {
  // The condition is dropped before a branch is evaluated.
  const bool chosen = truth(visit(*node.children()[1]));
  return visit(*node.children()[chosen ? 0 : 2]);
}

nb::object Walk::children_list(const Node &node) {
  nb::object list = checked(PyList_New(0));
  for (const Node *child : node.children())
    if (PyList_Append(list.ptr(), visit(*child).ptr()) < 0) throw nb::python_error();
  return list;
}

} // namespace tamblix::evaluator
