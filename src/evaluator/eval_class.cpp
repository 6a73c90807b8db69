// The handlers here work on lark trees exactly as methods written in Python
// would: children are evaluated through `self.visit`, the helpers are called
// through `self`, so a subclass that overrides any of them is obeyed.  The
// native walk (walk.cpp) gives the same values without any of these calls
// while the class is unchanged.
#include "evaluator/eval_class.h"

#include <vector>

#include "evaluator/state.h"
#include "evaluator/values.h"
#include "operators/operators.h"

namespace tamblix::evaluator {

namespace {

using parser::NodeKind;
using Handler = nb::object (*)(nb::handle self, nb::handle tree);

nb::object checked(PyObject *result) {
  if (!result) throw nb::python_error();
  return nb::steal(result);
}

template <class... Arguments>
nb::object call_method(nb::handle self, const char *name, Arguments... arguments) {
  nb::object method_name = checked(PyUnicode_InternFromString(name));
  PyObject *call[] = {self.ptr(), arguments.ptr()...};
  return checked(PyObject_VectorcallMethod(method_name.ptr(), call,
                                           (1 + sizeof...(arguments)) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           nullptr));
}

nb::object visit(nb::handle self, nb::handle node) { return call_method(self, "visit", node); }

nb::object child(nb::handle tree, Py_ssize_t index) {
  nb::object children = tree.attr("children");
  return checked(PySequence_GetItem(children.ptr(), index));
}

// `first, second, ... = values`, with the host's errors for a count other
// than `count`.
std::vector<nb::object> unpack(nb::handle values, Py_ssize_t count) {
  PyObject *iterator = PyObject_GetIter(values.ptr());
  if (!iterator) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                   Py_TYPE(values.ptr())->tp_name);
    }
    throw nb::python_error();
  }
  nb::object items = nb::steal(iterator);
  std::vector<nb::object> items_read;
  while (true) {
    PyObject *item = PyIter_Next(items.ptr());
    if (!item) break;
    if (static_cast<Py_ssize_t>(items_read.size()) == count) {
      Py_DECREF(item);
      PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", count);
      throw nb::python_error();
    }
    items_read.push_back(nb::steal(item));
  }
  if (PyErr_Occurred()) throw nb::python_error();
  if (static_cast<Py_ssize_t>(items_read.size()) < count) {
    PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", count,
                 static_cast<Py_ssize_t>(items_read.size()));
    throw nb::python_error();
  }
  return items_read;
}

nb::object token_text(nb::handle tree) { return text_of(child(tree, 0)); }

// ---- construction and private helpers

void init(nb::handle self, nb::handle variables) {
  nb::object base = checked(PyObject_CallFunctionObjArgs(
      reinterpret_cast<PyObject *>(&PySuper_Type), state().eval_class.ptr(), self.ptr(), nullptr));
  base.attr("__init__")();
  nb::object functions = namespace_global("get_functions")();
  nb::setattr(self, "functions", functions);
  nb::setattr(self, "variables", variables);
}

nb::object unary_op_visit(nb::handle self, nb::handle tree) { return visit(self, child(tree, 0)); }

nb::object binary_op_visit(nb::handle self, nb::handle tree) {
  std::vector<nb::object> operands = unpack(tree.attr("children"), 2);
  nb::object left = visit(self, operands[0]);
  nb::object right = visit(self, operands[1]);
  return nb::make_tuple(left, right);
}

nb::object cpp_var_helper(nb::handle self, nb::handle var_name) {
  return lookup_variable(self.attr("variables"), var_name);
}

nb::object str_helper(nb::handle, nb::handle name) { return strip_quotes(name); }

nb::object number_helper(nb::handle, nb::handle value) { return number_value(value); }

nb::object fix_div_by_zero(nb::handle, nb::handle div_func, nb::handle left, nb::handle right) {
  return state().operators_fix_div_by_zero(div_func, left, right);
}

// ---- operator handlers

template <NodeKind kind> nb::object binary_operator(nb::handle self, nb::handle tree) {
  std::vector<nb::object> operands = unpack(call_method(self, "_binary_op_visit", tree), 2);
  if constexpr (kind == NodeKind::div || kind == NodeKind::floor_div || kind == NodeKind::mod) {
    EvaluatorState &st = state();
    nb::handle division = kind == NodeKind::div         ? st.np_true_divide
                          : kind == NodeKind::floor_div ? st.np_floor_divide
                                                        : st.np_remainder;
    return call_method(self, "_fix_div_by_zero", division, operands[0], operands[1]);
  } else {
    return operators::binary(kind, operands[0], operands[1]);
  }
}

template <NodeKind kind> nb::object unary_operator(nb::handle self, nb::handle tree) {
  return operators::unary(kind, call_method(self, "_unary_op_visit", tree));
}

// ---- handlers

nb::object conditional(nb::handle self, nb::handle tree) {
  std::vector<nb::object> parts = unpack(tree.attr("children"), 3); // true, condition, false
  int truth;
  {
    nb::object condition = visit(self, parts[1]);
    truth = PyObject_IsTrue(condition.ptr());
  }
  if (truth < 0) throw nb::python_error();
  return visit(self, parts[truth ? 0 : 2]);
}

nb::object function(nb::handle self, nb::handle tree) {
  nb::object formula_function = lookup_function(self.attr("functions"), token_text(tree));
  nb::object arguments = visit(self, child(tree, 1));
  nb::object positional = checked(PySequence_Tuple(arguments.ptr()));
  return checked(PyObject_Call(formula_function.ptr(), positional.ptr(), nullptr));
}

nb::object array(nb::handle self, nb::handle tree) {
  nb::object values = visit(self, child(tree, 0));
  if (PyList_CheckExact(values.ptr())) return list_literal_array(values);
  return checked(PyObject_CallOneArg(state().np_array.ptr(), values.ptr()));
}

nb::object arguments_list(nb::handle self, nb::handle tree) {
  nb::object values = checked(PyList_New(0));
  nb::object children = tree.attr("children");
  for (nb::handle node : children)
    if (PyList_Append(values.ptr(), visit(self, node).ptr()) < 0) throw nb::python_error();
  return values;
}

nb::object number(nb::handle self, nb::handle tree) {
  return call_method(self, "_number", token_text(tree));
}

nb::object cpp_var(nb::handle self, nb::handle tree) {
  return call_method(self, "_cpp_var", token_text(tree));
}

nb::object str_var(nb::handle self, nb::handle tree) {
  return call_method(self, "_cpp_var", call_method(self, "_str", token_text(tree)));
}

nb::object string(nb::handle self, nb::handle tree) {
  return call_method(self, "_str", token_text(tree));
}

nb::object null(nb::handle, nb::handle) { return nb::none(); }
nb::object true_(nb::handle, nb::handle) { return nb::borrow(Py_True); }
nb::object false_(nb::handle, nb::handle) { return nb::borrow(Py_False); }

using Helper3 = nb::object (*)(nb::handle self, nb::handle, nb::handle, nb::handle);

// A method of the class: one argument (`body`) or three (`body3`).
struct Method {
  const char *name;
  Handler body;
  const char *argument;
  const char *doc;
  Helper3 body3 = nullptr;
};

constexpr const char *BINARY_DOC = "Evaluates a two-operand operator.";
constexpr const char *UNARY_DOC = "Evaluates a one-operand operator.";

// Every method but the constructor, in the order of the class.
constexpr Method METHODS[] = {
    {"_unary_op_visit", unary_op_visit, "tree", "Evaluates the only child of a one-operand node."},
    {"_binary_op_visit", binary_op_visit, "tree",
     "Evaluates the two children of a two-operand node, left then right."},
    {"_cpp_var", cpp_var_helper, "var_name", "Looks a variable up by name."},
    {"_str", str_helper, "name", "Removes the first and the last character of a text."},
    {"_number", number_helper, "value", "Turns the text of a number into an int or a float."},
    {"_fix_div_by_zero", nullptr, nullptr,
     "Applies a division function with division by zero silenced; non-finite results "
     "become 0.0.",
     fix_div_by_zero},
    {"conditional", conditional, "tree", "Evaluates a conditional expression."},
    {"add", binary_operator<NodeKind::add>, "tree", BINARY_DOC},
    {"sub", binary_operator<NodeKind::sub>, "tree", BINARY_DOC},
    {"mul", binary_operator<NodeKind::mul>, "tree", BINARY_DOC},
    {"div", binary_operator<NodeKind::div>, "tree", BINARY_DOC},
    {"floor_div", binary_operator<NodeKind::floor_div>, "tree", BINARY_DOC},
    {"mod", binary_operator<NodeKind::mod>, "tree", BINARY_DOC},
    {"logical_or", binary_operator<NodeKind::logical_or>, "tree", BINARY_DOC},
    {"logical_and", binary_operator<NodeKind::logical_and>, "tree", BINARY_DOC},
    {"comparison_equal", binary_operator<NodeKind::comparison_equal>, "tree", BINARY_DOC},
    {"comparison_not_equal", binary_operator<NodeKind::comparison_not_equal>, "tree", BINARY_DOC},
    {"comparison_less_equal", binary_operator<NodeKind::comparison_less_equal>, "tree",
     BINARY_DOC},
    {"comparison_less_than", binary_operator<NodeKind::comparison_less_than>, "tree", BINARY_DOC},
    {"comparison_greater_equal", binary_operator<NodeKind::comparison_greater_equal>, "tree",
     BINARY_DOC},
    {"comparison_greater_than", binary_operator<NodeKind::comparison_greater_than>, "tree",
     BINARY_DOC},
    {"within_not_in", binary_operator<NodeKind::within_not_in>, "tree", BINARY_DOC},
    {"within_in", binary_operator<NodeKind::within_in>, "tree", BINARY_DOC},
    {"atom_not", unary_operator<NodeKind::atom_not>, "tree", UNARY_DOC},
    {"atom_neg", unary_operator<NodeKind::atom_neg>, "tree", UNARY_DOC},
    {"atom_pos", unary_operator<NodeKind::atom_pos>, "tree", UNARY_DOC},
    {"function", function, "tree", "Evaluates a function call."},
    {"array", array, "tree", "Evaluates a list literal into a NumPy array."},
    {"arguments_list", arguments_list, "tree", "Evaluates a list of expressions."},
    {"number", number, "tree", "Evaluates a number literal."},
    {"cpp_var", cpp_var, "tree", "Evaluates a variable name."},
    {"str_var", str_var, "tree", "Evaluates a quoted variable name."},
    {"string", string, "tree", "Evaluates a string literal."},
    {"null", null, "tree", "Evaluates None."},
    {"true", true_, "tree", "Evaluates True."},
    {"false", false_, "tree", "Evaluates False."},
};

// Class attributes besides the methods whose change makes the native walk
// differ from `visit`.
constexpr const char *DISPATCH_ATTRIBUTES[] = {
    "__init__", "__getattribute__", "__getattr__", "__default__",
    "visit",    "_visit_tree",      "visit_children", "arguments",
};

std::vector<nb::object> checked_attribute_names() {
  std::vector<nb::object> names;
  for (const char *name : DISPATCH_ATTRIBUTES)
    names.push_back(checked(PyUnicode_InternFromString(name)));
  for (const Method &method : METHODS)
    names.push_back(checked(PyUnicode_InternFromString(method.name)));
  return names;
}

std::vector<nb::object> class_attributes(nb::handle cls) {
  std::vector<nb::object> found;
  for (const nb::object &name : checked_attribute_names())
    found.push_back(nb::borrow(
        _PyType_Lookup(reinterpret_cast<PyTypeObject *>(cls.ptr()), name.ptr())));
  return found;
}

} // namespace

nb::object make_eval_class(nb::handle base, nb::handle namespace_dict) {
  nb::dict annotations;
  annotations["functions"] = "dict[str, Callable]";
  annotations["variables"] = "dict[str, Any]";
  nb::dict body;
  body["__module__"] = namespace_dict["__name__"];
  body["__qualname__"] = "Eval";
  body["__doc__"] = "Evaluates a parse tree over a mapping of variables.";
  body["__annotations__"] = annotations;
  body["functions"] = nb::none();
  body["variables"] = nb::none();
  nb::handle metaclass = reinterpret_cast<PyObject *>(Py_TYPE(base.ptr()));
  nb::object cls = metaclass("Eval", nb::make_tuple(base), body);

  EvaluatorState &st = state();
  st.operators_fix_div_by_zero =
      nb::module_::import_("tamblix._native.operators").attr("fix_div_by_zero");
  st.namespace_dict = nb::borrow(namespace_dict);
  st.eval_class = cls;
  nb::cpp_function(init, nb::scope(cls), nb::name("__init__"), nb::is_method(),
                   nb::arg("variables").none(), "Builds an evaluator over `variables`.");
  for (const Method &method : METHODS) {
    if (method.body3)
      nb::cpp_function(method.body3, nb::scope(cls), nb::name(method.name), nb::is_method(),
                       nb::arg("div_func").none(), nb::arg("left").none(),
                       nb::arg("right").none(), method.doc);
    else
      nb::cpp_function(method.body, nb::scope(cls), nb::name(method.name), nb::is_method(),
                       nb::arg(method.argument).none(), method.doc);
  }
  st.original_attributes = class_attributes(cls);
  st.unchanged_tag = 0;
  return cls;
}

bool eval_class_unchanged(nb::handle cls) {
  EvaluatorState &st = state();
  if (!cls.is(st.eval_class)) return false;
  auto *type = reinterpret_cast<PyTypeObject *>(cls.ptr());
  // A type's version tag changes whenever it or a base class is modified.
  if (st.unchanged_tag != 0 && PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) &&
      type->tp_version_tag == st.unchanged_tag)
    return true;
  std::vector<nb::object> now = class_attributes(cls);
  for (std::size_t i = 0; i < now.size(); ++i)
    if (!now[i].is(st.original_attributes[i])) return false;
  st.unchanged_tag =
      PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
  return true;
}

} // namespace tamblix::evaluator
