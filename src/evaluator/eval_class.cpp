// The handlers here work on lark trees exactly as methods written in Python
// would: children are evaluated through `self.visit`, the helpers are called
// through `self`, so a subclass that overrides any of them is obeyed.  The
// native walk (walk.cpp) gives the same values without any of these calls
// while the class is unchanged.
#include "common/exceptions.h"
#include "common/unpacking.h"
#include "evaluator/eval_class.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "common/depth.h"
#include "common/module_names.h"
#include "common/python_calls.h"
#include "common/type_version.h"
#include "evaluator/state.h"
#include "evaluator/values.h"
#include "framework/descriptor.h"
#include "operators/operators.h"

namespace tamblix::evaluator {

namespace {

using parser::NodeKind;
using Handler = nb::object (*)(nb::handle self, nb::handle tree);

// Looks the method up on `self` as an attribute call would, so an override in a subclass or on the
// instance is called. The count passed includes `self`, which leads the argument array, and a
// failed call throws the pending Python error through `checked`.
template <class... Arguments>
nb::object call_method(nb::handle self, const char *name, Arguments... arguments) {
  nb::object method_name = interned(name);
  PyObject *call[] = {self.ptr(), arguments.ptr()...};
  return checked(PyObject_VectorcallMethod(
      method_name.ptr(), call, (1 + sizeof...(arguments)) | PY_VECTORCALL_ARGUMENTS_OFFSET,
      nullptr));
}

nb::object visit(nb::handle self, nb::handle node) {
  return call_method(self, "visit", node);
}

// Reads `children` anew at each call and indexes it as a sequence, so a tree with too few children
// raises the host's IndexError.
nb::object child(nb::handle tree, Py_ssize_t index) {
  nb::object children = tree.attr("children");
  return checked(PySequence_GetItem(children.ptr(), index));
}

// `first, second, ... = values`, with the host's errors for a count other
// than `count`.
std::vector<nb::object> unpack(nb::handle values, Py_ssize_t count) {
  // Only a TypeError from getting the iterator is reworded to the host's unpacking text; any other
  // error passes through as raised.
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
    // Reading stops at the first item past `count` rather than draining the iterator. For example,
    // with count 2 and the list [1, 2, 3], the third item raises "too many values" with the size 3
    // named.
    if (static_cast<Py_ssize_t>(items_read.size()) == count) {
      Py_DECREF(item);
      // The count is named where it is cheap to know, as the host does.
      PyObject *v = values.ptr();
      if (PyList_CheckExact(v) || PyTuple_CheckExact(v) || PyDict_CheckExact(v))
        raise_too_many_values(count, PyDict_CheckExact(v) ? PyDict_Size(v) : Py_SIZE(v));
      raise_too_many_values(count);
    }
    items_read.push_back(nb::steal(item));
  }
  // PyIter_Next returns null both at the end and on an error, so the pending error is checked
  // before the count.
  if (PyErr_Occurred()) throw nb::python_error();
  if (static_cast<Py_ssize_t>(items_read.size()) < count)
    raise_not_enough_values(count, static_cast<Py_ssize_t>(items_read.size()));
  return items_read;
}

nb::object token_text(nb::handle tree) {
  return text_of(child(tree, 0));
}

// ---- construction and private helpers

void init(nb::handle self, nb::handle variables) {
  // `super(Eval, self)` is built from the recorded class rather than from type(self), so in a
  // subclass the lookup starts after Eval in the MRO.
  nb::object base = checked(PyObject_CallFunctionObjArgs(
      reinterpret_cast<PyObject *>(&PySuper_Type), state().eval_class.ptr(), self.ptr(), nullptr));
  base.attr("__init__")();
  // The function table comes from the interpreter module's `get_functions` as the module names it
  // now, called once per evaluator.
  nb::object functions = namespace_global(Global::get_functions)();
  nb::setattr(self, "functions", functions);
  nb::setattr(self, "variables", variables);
}

nb::object unary_op_visit(nb::handle self, nb::handle tree) {
  return visit(self, child(tree, 0));
}

nb::object binary_op_visit(nb::handle self, nb::handle tree) {
  // Unpacking gives the host's errors for a node without exactly two children; the left operand is
  // always evaluated before the right.
  std::vector<nb::object> operands = unpack(tree.attr("children"), 2);
  nb::object left = visit(self, operands[0]);
  nb::object right = visit(self, operands[1]);
  return nb::make_tuple(left, right);
}

nb::object cpp_var_helper(nb::handle self, nb::handle var_name) {
  return lookup_variable(self.attr("variables"), var_name);
}

nb::object str_helper(nb::handle, nb::handle name) {
  return strip_quotes(name);
}

nb::object number_helper(nb::handle, nb::handle value) {
  return number_value(value);
}

nb::object fix_div_by_zero(nb::handle, nb::handle div_func, nb::handle left, nb::handle right) {
  // The operators module's function is fetched in make_eval_class, so it must run before any
  // division is evaluated.
  return state().operators_fix_div_by_zero(div_func, left, right);
}

// ---- operator handlers

// The interpreter module's function that the handler of an operator calls
// (the membership and boolean operators), or eval_class for none.
constexpr Global module_function(NodeKind kind) {
  // `eval_class` serves only as the marker for "no module function"; the operator is then applied
  // natively.
  switch (kind) {
  case NodeKind::within_in:
    return Global::within_in;
  case NodeKind::within_not_in:
    return Global::within_not_in;
  case NodeKind::logical_or:
    return Global::logical_or;
  case NodeKind::logical_and:
    return Global::logical_and;
  case NodeKind::atom_not:
    return Global::atom_not;
  default:
    return Global::eval_class;
  }
}

// The operator applied to the operands: through the interpreter module's
// function of the operator's name as the module names it now, natively while
// that is the original.
template <NodeKind kind, typename... Operands>
nb::object apply_operator(const Operands &...operands) {
  // Only the membership and boolean operators are checked at all. When the module's function of
  // that name has been rebound, its current value is called with the operands; for example, a
  // replaced `logical_or` is called as logical_or(left, right).
  if constexpr (module_function(kind) != Global::eval_class) {
    nb::object function = namespace_global(module_function(kind));
    if (!is_original(module_function(kind), function)) return function(operands...);
  }
  if constexpr (sizeof...(Operands) == 1)
    return operators::unary(kind, operands...);
  else
    return operators::binary(kind, operands...);
}

template <NodeKind kind> nb::object binary_operator(nb::handle self, nb::handle tree) {
  // The operands come through `self._binary_op_visit`, so an override of it is obeyed. The three
  // division kinds never reach apply_operator: they always go through `_fix_div_by_zero` with the
  // matching numpy function, for example `div` with true_divide.
  std::vector<nb::object> operands = unpack(call_method(self, "_binary_op_visit", tree), 2);
  if constexpr (kind == NodeKind::div || kind == NodeKind::floor_div || kind == NodeKind::mod) {
    EvaluatorState &st = state();
    nb::handle division = kind == NodeKind::div         ? st.np_true_divide
                          : kind == NodeKind::floor_div ? st.np_floor_divide
                                                        : st.np_remainder;
    return call_method(self, "_fix_div_by_zero", division, operands[0], operands[1]);
  } else {
    return apply_operator<kind>(operands[0], operands[1]);
  }
}

template <NodeKind kind> nb::object unary_operator(nb::handle self, nb::handle tree) {
  // The single operand comes from `self._unary_op_visit`, and the operator is then applied as for
  // the binary kinds.
  return apply_operator<kind>(call_method(self, "_unary_op_visit", tree));
}

// ---- handlers

nb::object conditional(nb::handle self, nb::handle tree) {
  // Only the chosen branch is visited, so the other branch's errors and calls never happen.
  std::vector<nb::object> parts = unpack(tree.attr("children"), 3); // true, condition, false
  // The condition is dropped before a branch is evaluated.
  const bool chosen = truth(visit(self, parts[1]));
  return visit(self, parts[chosen ? 0 : 2]);
}

nb::object function(nb::handle self, nb::handle tree) {
  // The function is looked up before any argument is evaluated, so an unknown name raises before
  // any argument runs.
  nb::object formula_function = lookup_function(self.attr("functions"), token_text(tree));
  nb::object arguments = visit(self, child(tree, 1));
  // Any iterable that the arguments node yields is accepted. The handles below are borrowed from
  // this tuple, which outlives the call.
  nb::object positional = checked(PySequence_Tuple(arguments.ptr()));
  std::vector<nb::handle> values;
  for (nb::handle value : positional)
    values.push_back(value);
  return framework::call_formula_function_at_level(formula_function, values.data(), values.size());
}

nb::object array(nb::handle self, nb::handle tree) {
  nb::object values = visit(self, child(tree, 0));
  // An exact list goes to list_literal_array; any other result, including a list subclass, goes
  // through the numpy `array` call.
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
  // The quotes are stripped first by `_str`, and the rest is then looked up as a variable name.
  return call_method(self, "_cpp_var", call_method(self, "_str", token_text(tree)));
}

nb::object string(nb::handle self, nb::handle tree) {
  return call_method(self, "_str", token_text(tree));
}

nb::object null(nb::handle, nb::handle) {
  return nb::none();
}
nb::object true_(nb::handle, nb::handle) {
  return nb::borrow(Py_True);
}
nb::object false_(nb::handle, nb::handle) {
  return nb::borrow(Py_False);
}

// ---- the methods as the host's method descriptors

// Runs a body, turning a C++ exception into the pending Python error.
template <class Body> PyObject *guarded(Body body) noexcept {
  try {
    // Ownership of the result passes to the caller. Any exception becomes the pending Python
    // error, and null is returned, as the C API expects of a failed method.
    return body().release().ptr();
  } catch (...) {
    restore_current_exception();
  }
  return nullptr;
}

// The name of the method whose C function is `function` (declared here,
// defined after the table of methods).
const char *method_name(PyCFunction function);

// Binds a call's arguments to the required parameters `names`, by position
// or by keyword, as a method `def name(self, <names>)` binds them, with the
// host's texts for a call that does not fit.  Returns false with the error set.
bool bind(const char *method, std::initializer_list<const char *> names, PyObject *const *args,
          Py_ssize_t nargs, PyObject *kwnames, PyObject **bound) {
  const Py_ssize_t count = static_cast<Py_ssize_t>(names.size());
  const char *const *name = names.begin();
  // Counts in the texts include `self`, as the host's do. With one parameter and two positional
  // arguments, the text reads "takes 2 positional arguments but 3 were given".
  if (nargs > count) {
    PyErr_Format(PyExc_TypeError, "Eval.%s() takes %zd positional arguments but %zd were given",
                 method, count + 1, nargs + 1);
    return false;
  }
  // Positional arguments fill the first parameters, and the rest start unset for the keywords to
  // fill.
  for (Py_ssize_t i = 0; i < count; ++i)
    bound[i] = i < nargs ? args[i] : nullptr;
  Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject *keyword = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t i = 0;
    // Keywords match parameters by exact name; a keyword that names no parameter raises at once.
    while (i < count && PyUnicode_CompareWithASCIIString(keyword, name[i]) != 0)
      ++i;
    if (i == count) {
      PyErr_Format(PyExc_TypeError, "Eval.%s() got an unexpected keyword argument '%U'", method,
                   keyword);
      return false;
    }
    if (bound[i]) {
      PyErr_Format(PyExc_TypeError, "Eval.%s() got multiple values for argument '%s'", method,
                   name[i]);
      return false;
    }
    // Under the vectorcall convention, keyword values follow the positional ones in `args`, in the
    // order of `kwnames`.
    bound[i] = args[nargs + k];
  }
  std::vector<std::string> missing;
  for (Py_ssize_t i = 0; i < count; ++i)
    if (!bound[i]) missing.push_back(std::string("'") + name[i] + "'");
  if (missing.empty()) return true;
  // 'a'; 'a' and 'b'; 'a', 'b', and 'c'
  std::string listed = missing[0];
  for (std::size_t i = 1; i < missing.size(); ++i)
    listed += (missing.size() > 2 ? ", " : " ") +
              std::string(i + 1 == missing.size() ? "and " : "") + missing[i];
  PyErr_Format(PyExc_TypeError, "Eval.%s() missing %zu required positional argument%s: %s", method,
               missing.size(), missing.size() > 1 ? "s" : "", listed.c_str());
  return false;
}

// A method of one parameter named `parameter`.  A handler counts one level of
// the walk (its Python-level callers count theirs).
template <Handler body, const char *parameter>
PyObject *one_argument(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  // The usual call, with one positional argument and no keywords, skips binding.
  PyObject *argument = nargs == 1 && !kwnames ? args[0] : nullptr;
  // The method's name for the error texts is found by looking up this very instantiation in the
  // table.
  if (!argument && !bind(method_name(reinterpret_cast<PyCFunction>(
                             reinterpret_cast<void (*)()>(one_argument<body, parameter>))),
                         {parameter}, args, nargs, kwnames, &argument))
    return nullptr;
  return guarded([&] {
    // One level is counted for each handler call and is released when the body returns or throws.
    DepthGuard level;
    return body(self, argument);
  });
}

PyObject *fix_div_by_zero_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                 PyObject *kwnames) {
  PyObject *bound[3];
  if (!bind("_fix_div_by_zero", {"div_func", "left", "right"}, args, nargs, kwnames, bound))
    return nullptr;
  // No depth level is counted here, unlike the tree handlers.
  return guarded([&] { return fix_div_by_zero(self, bound[0], bound[1], bound[2]); });
}

// __init__(self, variables), with the host's texts for a wrong call.
PyObject *init_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  PyObject *variables;
  if (!bind("__init__", {"variables"}, args, nargs, kwnames, &variables)) return nullptr;
  // `__init__` returns None, as the host requires of it.
  return guarded([&] {
    init(self, variables);
    return nb::none();
  });
}

// String literals cannot be template arguments, so each parameter name is a named array with
// static storage.
constexpr char TREE[] = "tree";
constexpr char VAR_NAME[] = "var_name";
constexpr char NAME[] = "name";
constexpr char VALUE[] = "value";

// Fastcall functions have a signature other than PyCFunction's. The cast goes through a plain
// function pointer, and the METH_FASTCALL | METH_KEYWORDS flags tell the host how to call it.
#define FASTCALL(function) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function))
#define ONE_ARGUMENT(name, body, parameter, doc)                                                   \
  {name, FASTCALL((one_argument<body, parameter>)), METH_FASTCALL | METH_KEYWORDS, doc}
// The doc opens with "name($self, tree)\n--\n\n", which the host reads as the method's text
// signature.
#define TREE_HANDLER(name, body, doc)                                                              \
  ONE_ARGUMENT(name, body, TREE, name "($self, tree)\n--\n\n" doc)
// The method is named by the NodeKind enumerator's own spelling, so the name that dispatch looks
// up and the kind handled are one token.
#define BINARY(kind, doc) TREE_HANDLER(#kind, binary_operator<NodeKind::kind>, doc)
#define UNARY(kind, doc) TREE_HANDLER(#kind, unary_operator<NodeKind::kind>, doc)

// Every method, in the order of the class.
PyMethodDef METHODS[] = {
    {"__init__", FASTCALL(init_method), METH_FASTCALL | METH_KEYWORDS,
     "__init__($self, /, variables)\n--\n\nBuilds an evaluator over `variables`."},
    TREE_HANDLER("_unary_op_visit", unary_op_visit,
                 "Evaluates the only child of a one-operand node."),
    TREE_HANDLER("_binary_op_visit", binary_op_visit,
                 "Evaluates the two children of a two-operand node, left then right."),
    ONE_ARGUMENT("_cpp_var", cpp_var_helper, VAR_NAME,
                 "_cpp_var($self, var_name)\n--\n\nLooks a variable up by name."),
    ONE_ARGUMENT("_str", str_helper, NAME,
                 "_str($self, name)\n--\n\nRemoves the first and the last character of a text."),
    ONE_ARGUMENT("_number", number_helper, VALUE,
                 "_number($self, value)\n--\n\nTurns the text of a number into an int or a float."),
    {"_fix_div_by_zero", FASTCALL(fix_div_by_zero_method), METH_FASTCALL | METH_KEYWORDS,
     "_fix_div_by_zero($self, div_func, left, right)\n--\n\n"
     "Fixes division by zero issues in the result.\n"
     "If the result is a numpy array, it replaces non-finite values with 0.0.\n"
     "If the result is a scalar, it converts non-finite values to 0.0."},
    TREE_HANDLER("conditional", conditional, "Evaluates a conditional expression."),
    BINARY(add, "Evaluates an addition operation."),
    BINARY(sub, "Evaluates a subtraction operation."),
    BINARY(mul, "Evaluates a multiplication operation."),
    BINARY(div, "Evaluates a division operation."),
    BINARY(floor_div, "Evaluates a floor division operation."),
    BINARY(mod, "Evaluates a modulo operation."),
    BINARY(logical_or, "Evaluates a logical OR expression."),
    BINARY(logical_and, "Evaluates a logical AND expression."),
    BINARY(comparison_equal, "Evaluates an equality comparison."),
    BINARY(comparison_not_equal, "Evaluates a not equal comparison."),
    BINARY(comparison_less_equal, "Evaluates a less than or equal to comparison."),
    BINARY(comparison_less_than, "Evaluates a less than comparison."),
    BINARY(comparison_greater_equal, "Evaluates a greater than or equal to comparison."),
    BINARY(comparison_greater_than, "Evaluates a greater than comparison."),
    BINARY(within_not_in,
           "Evaluates a membership test to check if an element is not within a collection."),
    BINARY(within_in, "Evaluates a membership test to check if an element is within a collection."),
    UNARY(atom_not, "Evaluates a logical NOT operation."),
    UNARY(atom_neg, "Evaluates a negation operation."),
    UNARY(atom_pos, "Evaluates a positive operation."),
    TREE_HANDLER("function", function, "Evaluates a function call."),
    TREE_HANDLER("array", array, "Evaluates a list literal into a NumPy array."),
    TREE_HANDLER("arguments_list", arguments_list, "Evaluates a list of expressions."),
    TREE_HANDLER("number", number, "Evaluates a number literal."),
    TREE_HANDLER("cpp_var", cpp_var, "Evaluates a variable name."),
    TREE_HANDLER("str_var", str_var, "Evaluates a quoted variable name."),
    TREE_HANDLER("string", string, "Evaluates a string literal."),
    TREE_HANDLER("null", null, "Evaluates None."),
    TREE_HANDLER("true", true_, "Evaluates True."),
    TREE_HANDLER("false", false_, "Evaluates False."),
};

#undef BINARY
#undef UNARY
#undef TREE_HANDLER
#undef ONE_ARGUMENT
#undef FASTCALL

// Searches the table linearly and returns "?" for a function that is not in it.
const char *method_name(PyCFunction function) {
  for (const PyMethodDef &method : METHODS)
    if (method.ml_meth == function) return method.ml_name;
  return "?";
}

// Class attributes besides the methods whose change makes the native walk
// differ from `visit`.
constexpr const char *DISPATCH_ATTRIBUTES[] = {
    "__getattribute__", "__getattr__",    "__default__", "visit",
    "_visit_tree",      "visit_children", "arguments",
};

// Dispatch attributes come first, then every method. class_attributes pairs its results with these
// names by index, so this order fixes the meaning of `original_attributes`.
std::vector<nb::object> checked_attribute_names() {
  std::vector<nb::object> names;
  for (const char *name : DISPATCH_ATTRIBUTES)
    names.push_back(interned(name));
  for (const PyMethodDef &method : METHODS)
    names.push_back(interned(method.ml_name));
  return names;
}

// _PyType_Lookup searches the MRO and returns a borrowed pointer, or null when no class defines
// the name. An absent attribute is therefore recorded as an empty object, and it still compares by
// identity.
std::vector<nb::object> class_attributes(nb::handle cls) {
  std::vector<nb::object> found;
  for (const nb::object &name : state().checked_names)
    found.push_back(
        nb::borrow(_PyType_Lookup(reinterpret_cast<PyTypeObject *>(cls.ptr()), name.ptr())));
  return found;
}

} // namespace

// The body gives the class attributes, annotations and a None placeholder per method, then the
// class is made by base's own metaclass. The native descriptors are set on the class afterwards,
// and the attributes that decide dispatch are snapshotted for eval_class_unchanged.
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
  // Places for the methods, so that they stand before what the metaclass adds;
  // the descriptors, which need the class, take them below.
  for (const PyMethodDef &method : METHODS)
    body[method.ml_name] = nb::none();
  // Calling base's metaclass builds the class as `class Eval(base)` would, with the same metaclass
  // hooks.
  nb::handle metaclass = reinterpret_cast<PyObject *>(Py_TYPE(base.ptr()));
  nb::object cls = metaclass("Eval", nb::make_tuple(base), body);

  EvaluatorState &st = state();
  st.operators_fix_div_by_zero =
      nb::module_::import_(modules::NATIVE_OPERATORS).attr("fix_div_by_zero");
  st.eval_class = cls;
  watch_interpreter_names(namespace_dict, cls);
  auto *type = reinterpret_cast<PyTypeObject *>(cls.ptr());
  // PyDescr_NewMethod needs the finished type, so the descriptors replace the placeholders only
  // now, keeping their order in the class dict.
  for (PyMethodDef &method : METHODS) {
    nb::object descriptor = checked(PyDescr_NewMethod(type, &method));
    nb::setattr(cls, method.ml_name, descriptor);
  }
  // The snapshot is taken after the descriptors are set. A tag of 0 forces a full comparison at
  // the first check.
  st.checked_names = checked_attribute_names();
  st.original_attributes = class_attributes(cls);
  st.unchanged_tag = 0;
  return cls;
}

// The class counts as unchanged only if it is the recorded class itself; a subclass is refused at
// once.
bool eval_class_unchanged(nb::handle cls) {
  EvaluatorState &st = state();
  if (!cls.is(st.eval_class)) return false;
  auto *type = reinterpret_cast<PyTypeObject *>(cls.ptr());
  // While the type's version tag still equals the one stored at the last full match, no attribute
  // can have changed, so the lookups are skipped.
  if (st.unchanged_tag != 0 && type_version(type) == st.unchanged_tag) return true;
  std::vector<nb::object> now = class_attributes(cls);
  // Identity is compared for each checked name, so rebinding any of them, even to an equal object,
  // counts as a change.
  for (std::size_t i = 0; i < now.size(); ++i)
    if (!now[i].is(st.original_attributes[i])) return false;
  // The tag is stored only after every attribute matched; a later change to the type gives it a
  // new version, which sends the next check back to a full comparison.
  st.unchanged_tag = type_version(type);
  return true;
}

} // namespace tamblix::evaluator
