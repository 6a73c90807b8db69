// The operators by node kind, and their Python bindings.
#include "operators/operators.h"

#include <cstring>

#include "common/bindings.h"
#include "operators/internal.h"
#include "operators/numpy_refs.h"

namespace tamblix::operators {

using parser::NodeKind;

namespace {

// Exact checks only: a bool, an int or float subclass, or a NumPy scalar fails them and takes the
// full path in binary.
bool host_number(PyObject *value) {
  return PyFloat_CheckExact(value) || PyLong_CheckExact(value);
}

// The host's own operation on two host numbers (exact int or float), for which
// the size checks have nothing to check; null for any other operator.
PyObject *host_number_operation(NodeKind kind, PyObject *left, PyObject *right) {
  // Returns a new reference, or null. Null without a Python error means the operator is not one
  // handled here.
  switch (kind) {
  case NodeKind::add:
    return PyNumber_Add(left, right);
  case NodeKind::sub:
    return PyNumber_Subtract(left, right);
  case NodeKind::mul:
    return PyNumber_Multiply(left, right);
  case NodeKind::comparison_equal:
    return PyObject_RichCompare(left, right, Py_EQ);
  case NodeKind::comparison_not_equal:
    return PyObject_RichCompare(left, right, Py_NE);
  case NodeKind::comparison_less_equal:
    return PyObject_RichCompare(left, right, Py_LE);
  case NodeKind::comparison_less_than:
    return PyObject_RichCompare(left, right, Py_LT);
  case NodeKind::comparison_greater_equal:
    return PyObject_RichCompare(left, right, Py_GE);
  case NodeKind::comparison_greater_than:
    return PyObject_RichCompare(left, right, Py_GT);
  default:
    return nullptr;
  }
}

} // namespace

nb::object binary(NodeKind kind, nb::handle left, nb::handle right) {
  // Two exact host numbers skip the size checks and go straight to the number protocol; for
  // example, 2 * 3.5 gives 7.0 here.
  if (host_number(left.ptr()) && host_number(right.ptr())) {
    if (PyObject *result = host_number_operation(kind, left.ptr(), right.ptr()))
      return nb::steal(result);
    // Null with an error set means the host raised, as 10**400 * 1.0 raises OverflowError. Null
    // with no error (division, remainder, logical operators) falls through to the switch.
    if (PyErr_Occurred()) throw nb::python_error();
  }
  switch (kind) {
  case NodeKind::logical_or:
    return logical_or(left, right);
  case NodeKind::logical_and:
    return logical_and(left, right);
  case NodeKind::comparison_equal:
    return compare(left, right, Py_EQ);
  case NodeKind::comparison_not_equal:
    return compare(left, right, Py_NE);
  case NodeKind::comparison_less_equal:
    return compare(left, right, Py_LE);
  case NodeKind::comparison_less_than:
    return compare(left, right, Py_LT);
  case NodeKind::comparison_greater_equal:
    return compare(left, right, Py_GE);
  case NodeKind::comparison_greater_than:
    return compare(left, right, Py_GT);
  // The third argument true selects the negated test; the within_not_in binding below passes the
  // same flag.
  case NodeKind::within_not_in:
    return within(left, right, true);
  case NodeKind::within_in:
    return within(left, right, false);
  case NodeKind::add:
    return add(left, right);
  case NodeKind::sub:
    return subtract(left, right);
  case NodeKind::mul:
    return multiply(left, right);
  // All three division kinds share divide, told apart by the Division selector.
  case NodeKind::div:
    return divide(Division::true_divide, left, right);
  case NodeKind::floor_div:
    return divide(Division::floor_divide, left, right);
  case NodeKind::mod:
    return divide(Division::remainder, left, right);
  default:
    // Node kinds that are not two-operand operators raise ValueError rather than returning a
    // value.
    throw nb::value_error("not a two-operand operator");
  }
}

nb::object unary(NodeKind kind, nb::handle operand) {
  switch (kind) {
  case NodeKind::atom_not:
    return logical_not(operand);
  case NodeKind::atom_pos:
    return positive(operand);
  case NodeKind::atom_neg:
    return negative(operand);
  default:
    throw nb::value_error("not a one-operand operator");
  }
}

namespace {

// The node kind of a grammar name, for calls from Python.
NodeKind node_kind(const char *name) {
  // A linear scan over every node kind comparing grammar names, run on each call from Python. The
  // first kind whose name matches is returned, and an unknown name raises KeyError carrying that
  // name.
  for (int k = 0; k < parser::NODE_KIND_COUNT; ++k)
    if (std::strcmp(parser::node_kind_name(NodeKind(k)), name) == 0) return NodeKind(k);
  throw nb::key_error(name);
}

} // namespace

} // namespace tamblix::operators

namespace nb = nanobind;
namespace ops = tamblix::operators;

TAMBLIX_BINDINGS(operators, 10) {
  // NumPy references are loaded once, when this submodule is bound, before any function defined
  // below can be called.
  ops::load_numpy_refs();
  // Without .none(), nanobind refuses None for these handle arguments; with it, None operands
  // reach the operators.
  m.def(
      "within_in",
      [](nb::handle left, nb::handle right) { return ops::within(left, right, false); },
      nb::arg("left").none(), nb::arg("right").none(),
      "Evaluates a membership test to check if an element is within a collection.");
  m.def(
      "within_not_in",
      [](nb::handle left, nb::handle right) { return ops::within(left, right, true); },
      nb::arg("left").none(), nb::arg("right").none(),
      "Evaluates a membership test to check if an element is not within a collection.");
  m.def("logical_or", &ops::logical_or, nb::arg("left").none(), nb::arg("right").none(),
        "Evaluates a logical OR expression.");
  m.def("logical_and", &ops::logical_and, nb::arg("left").none(), nb::arg("right").none(),
        "Evaluates a logical AND expression.");
  m.def("atom_not", &ops::logical_not, nb::arg("value").none(),
        "Evaluates a logical NOT operation.");
  m.def("fix_div_by_zero", &ops::fix_div_by_zero, nb::arg("div_func"), nb::arg("left").none(),
        nb::arg("right").none(),
        "Fixes division by zero issues in the result.\n"
        "If the result is a numpy array, it replaces non-finite values with 0.0.\n"
        "If the result is a scalar, it converts non-finite values to 0.0.");
  m.def(
      "binary",
      [](const char *kind, nb::handle left, nb::handle right) {
        // The kind name is resolved on every call, so a misspelt kind fails with KeyError before
        // either operand is looked at.
        return ops::binary(ops::node_kind(kind), left, right);
      },
      nb::arg("kind"), nb::arg("left").none(), nb::arg("right").none(),
      "Applies the two-operand operator of the node kind `kind` to evaluated operands.");
  m.def(
      "unary",
      [](const char *kind, nb::handle operand) {
        // Unary kinds are resolved the same way, and a two-operand kind name raises ValueError in
        // unary.
        return ops::unary(ops::node_kind(kind), operand);
      },
      nb::arg("kind"), nb::arg("operand").none(),
      "Applies the one-operand operator of the node kind `kind` to an evaluated operand.");
}
