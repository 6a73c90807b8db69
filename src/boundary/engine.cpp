// tamblix._native.engine: ExpressionEngine, the host's entry into the engine.
//
// The class is a plain Python class (base `object`) whose operations are native
// functions.  Each operation calls the others through the engine object, so a
// subclass (or an instance attribute) that replaces one changes the others.
// When none of the operations an operation relies on is replaced, it works on
// the native parse tree directly, without building lark trees.
#include <array>
#include <bitset>
#include <cstddef>
#include <memory_resource>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "boundary/items.h"
#include "boundary/validator.h"
#include "common/bindings.h"
#include "evaluator/evaluate.h"
#include "parser/parse.h"

namespace tamblix::boundary {

namespace {

using parser::Node;
using parser::NodeKind;
using KindMask = std::bitset<parser::NODE_KIND_COUNT>;

enum Operation : unsigned {
  GET_DATA,
  SANITIZE_INPUT,
  SANITIZE_OUTPUT,
  GET_TOKENS,
  TOKENIZE,
  IS_VALID_EXPRESSION,
  SOLVE,
  OPERATION_COUNT
};
constexpr const char *OPERATION_NAMES[OPERATION_COUNT] = {
    "_get_data",  "_sanitize_input", "_sanitize_output",
    "get_tokens", "tokenize",        "is_valid_expression",
    "solve"};
constexpr unsigned bit(Operation operation) {
  return 1u << operation;
}

constexpr const char *SETTING = "ENGINES_EXPRESSION_DEFAULT_DATA_TYPES";

// Borrowed pointers; the module tamblix._native.engine holds the references.
struct EngineState {
  PyObject *module = nullptr;
  PyObject *settings = nullptr;                      // tamblix.config.settings
  PyObject *setting_name = nullptr;                  // interned SETTING
  PyObject *parser_name = nullptr;                   // interned "parser"
  std::array<PyObject *, OPERATION_COUNT> names{};   // interned operation names
  std::array<PyObject *, OPERATION_COUNT> methods{}; // the class's own entries
  // The last kinds container seen (an exact tuple or frozenset of exact str,
  // kept alive by the module attribute `_kinds`) and its mask.
  PyObject *kinds = nullptr;
  KindMask kinds_mask;
};
EngineState state;

// Which operations a class replaces, remembered per type version: any change
// to a class (or its bases) gives it a new version tag.
struct ReplacedEntry {
  PyTypeObject *type = nullptr;
  unsigned int version = 0;
  unsigned replaced = 0;
};
std::array<ReplacedEntry, 4> replaced_cache;
unsigned replaced_cache_next = 0;

bool valid_version(PyTypeObject *type) {
#ifdef Py_TPFLAGS_VALID_VERSION_TAG
  if (!(type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG)) return false;
#endif
  return type->tp_version_tag != 0;
}

unsigned replaced_by_class(PyTypeObject *type) {
  if (type->tp_getattro != PyObject_GenericGetAttr) return ~0u;
  for (const ReplacedEntry &entry : replaced_cache)
    if (entry.type == type && valid_version(type) && entry.version == type->tp_version_tag)
      return entry.replaced;
  unsigned replaced = 0;
  for (unsigned i = 0; i < OPERATION_COUNT; ++i)
    if (_PyType_Lookup(type, state.names[i]) != state.methods[i]) replaced |= 1u << i;
  if (valid_version(type)) {
    replaced_cache[replaced_cache_next] = {type, type->tp_version_tag, replaced};
    replaced_cache_next = (replaced_cache_next + 1) % replaced_cache.size();
  }
  return replaced;
}

// The operations that `self` does not take from ExpressionEngine itself.
unsigned replaced_operations(nb::handle self) {
  unsigned replaced = replaced_by_class(Py_TYPE(self.ptr()));
  if (Py_TYPE(self.ptr())->tp_dictoffset == 0) return replaced;
  nb::object dict = nb::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
  if (!dict) throw nb::python_error();
  const Py_ssize_t size = PyDict_GET_SIZE(dict.ptr());
  if (size == 0 || (size == 1 && PyDict_Contains(dict.ptr(), state.parser_name) == 1))
    return replaced;
  for (unsigned i = 0; i < OPERATION_COUNT; ++i) {
    int found = PyDict_Contains(dict.ptr(), state.names[i]);
    if (found < 0) throw nb::python_error();
    if (found) replaced |= 1u << i;
  }
  return replaced;
}

bool set_contains(nb::handle set, nb::handle key) {
  int found = PySet_Contains(set.ptr(), key.ptr());
  if (found < 0) throw nb::python_error();
  return found;
}

void set_item(nb::handle dict, nb::handle key, nb::handle value) {
  if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) < 0) throw nb::python_error();
}

nb::object call(nb::handle self, Operation operation, nb::handle argument) {
  nb::object result =
      nb::steal(PyObject_CallMethodOneArg(self.ptr(), state.names[operation], argument.ptr()));
  if (!result) throw nb::python_error();
  return result;
}

nb::module_ interpreter() {
  nb::module_ module = nb::borrow<nb::module_>(state.module);
  if (!nb::hasattr(module, "_interpreter"))
    module.attr("_interpreter") =
        nb::module_::import_("tamblix.sdk.engines.expression.interpreter");
  return nb::borrow<nb::module_>(module.attr("_interpreter"));
}

nb::object read_kinds() {
  nb::object kinds = nb::steal(PyObject_GetAttr(state.settings, state.setting_name));
  if (!kinds) throw nb::python_error();
  return kinds;
}

// The node kinds a container of kind names selects, when membership in it is
// plain text equality (a tuple, list, set or frozenset of exact str); false
// for any other container.
bool kind_mask(nb::handle kinds, KindMask &mask) {
  PyObject *container = kinds.ptr();
  if (container == state.kinds) {
    mask = state.kinds_mask;
    return true;
  }
  const bool immutable = PyTuple_CheckExact(container) || PyFrozenSet_CheckExact(container);
  if (!immutable && !PyList_CheckExact(container) && !PySet_CheckExact(container)) return false;
  mask.reset();
  for (nb::handle item : kinds) {
    if (!PyUnicode_CheckExact(item.ptr())) return false;
    Py_ssize_t size;
    const char *text = PyUnicode_AsUTF8AndSize(item.ptr(), &size);
    if (!text) {
      PyErr_Clear(); // a text no node kind can equal
      continue;
    }
    for (int kind = 0; kind < parser::NODE_KIND_COUNT; ++kind)
      if (std::string_view(text, size) == parser::node_kind_name(static_cast<NodeKind>(kind)))
        mask.set(kind);
  }
  if (immutable) {
    nb::borrow<nb::module_>(state.module).attr("_kinds") = kinds;
    state.kinds = container;
    state.kinds_mask = mask;
  }
  return true;
}

// The texts `_get_data` gives for the nodes of the selected kinds, or false
// when a selected node has no token (then `_get_data` must raise its own error).
using Texts = std::pmr::vector<std::string_view>;

bool referenced_texts(const parser::Formula &formula, const KindMask &mask, Texts &texts) {
  std::pmr::vector<const Node *> pending(texts.get_allocator());
  pending.reserve(32);
  pending.push_back(formula.root);
  while (!pending.empty()) {
    const Node *node = pending.back();
    pending.pop_back();
    if (mask.test(static_cast<int>(node->kind))) {
      if (!node->has_token) return false;
      std::string_view text = node->token.text;
      if ((node->kind == NodeKind::str_var || node->kind == NodeKind::string) && text.size() >= 2)
        text = text.substr(1, text.size() - 2);
      texts.push_back(text);
    }
    pending.insert(pending.end(), node->children.begin(), node->children.end());
  }
  return true;
}

// Stack memory for the short-lived vectors of one call (the heap past it).
struct Scratch {
  alignas(std::max_align_t) std::byte buffer[1024];
  std::pmr::monotonic_buffer_resource arena{buffer, sizeof buffer};
};

nb::object text_object(std::string_view text) {
  nb::object object = nb::steal(PyUnicode_DecodeUTF8(text.data(), text.size(), nullptr));
  if (!object) throw nb::python_error();
  return object;
}

nb::object frozen_texts(const Texts &texts) {
  nb::object set = nb::steal(PyFrozenSet_New(nullptr));
  if (!set) throw nb::python_error();
  for (std::string_view text : texts)
    if (PySet_Add(set.ptr(), text_object(text).ptr()) < 0) throw nb::python_error();
  return set;
}

// `key in names` for the names given as texts.
class NameSet {
public:
  explicit NameSet(const Texts &texts) : texts_(texts) {}

  bool contains(nb::handle key) {
    if (PyUnicode_CheckExact(key.ptr())) {
      Py_ssize_t size;
      const char *text = PyUnicode_AsUTF8AndSize(key.ptr(), &size);
      if (!text) {
        PyErr_Clear(); // lone surrogates: no formula text holds them
        return false;
      }
      const std::string_view wanted(text, size);
      if (texts_.size() <= LINEAR_SEARCH_LIMIT) {
        for (std::string_view name : texts_)
          if (name == wanted) return true;
        return false;
      }
      if (hashed_.empty()) hashed_.insert(texts_.begin(), texts_.end());
      return hashed_.count(wanted) != 0;
    }
    if (!set_) set_ = frozen_texts(texts_);
    return set_contains(set_, key);
  }

private:
  static constexpr std::size_t LINEAR_SEARCH_LIMIT = 16;
  const Texts &texts_;
  std::unordered_set<std::string_view> hashed_;
  nb::object set_;
};

// ---------------------------------------------------------------- operations

nb::object get_data(nb::handle, nb::handle node) {
  nb::object text = node.attr("children")[0].attr("value");
  nb::object remove_quote_types = interpreter().attr("REMOVE_QUOTE_TYPES");
  int quoted = PySequence_Contains(remove_quote_types.ptr(), node.attr("data").ptr());
  if (quoted < 0) throw nb::python_error();
  if (!quoted) return text;
  nb::object inner = nb::steal(PySequence_GetSlice(text.ptr(), 1, -1));
  if (!inner) throw nb::python_error();
  return inner;
}

nb::object sanitize_input(nb::handle, nb::handle args) {
  validate_external_values(args);
  nb::dict internal;
  for_each_item(args, [&](nb::handle key, nb::handle value) {
    set_item(internal, key, convert_to_internal_value(value));
  });
  return std::move(internal);
}

nb::object sanitize_output(nb::handle, nb::handle result) {
  validate_internal_value(result);
  return convert_to_external_value(result);
}

nb::object tokenize(nb::handle, nb::handle expression) {
  return interpreter().attr("tokenize_expression")(expression);
}

// frozenset(self._get_data(node) for node in nodes if node.data in kinds)
nb::object names_of_nodes(nb::handle self, nb::handle nodes, nb::handle kinds) {
  nb::object names = nb::steal(PyFrozenSet_New(nullptr));
  if (!names) throw nb::python_error();
  for (nb::handle node : nodes) {
    int selected = PySequence_Contains(kinds.ptr(), node.attr("data").ptr());
    if (selected < 0) throw nb::python_error();
    if (selected && PySet_Add(names.ptr(), call(self, GET_DATA, node).ptr()) < 0)
      throw nb::python_error();
  }
  return names;
}

nb::object get_tokens(nb::handle self, nb::handle expression, nb::handle data_types) {
  if (!(replaced_operations(self) & (bit(TOKENIZE) | bit(GET_DATA))) &&
      PyUnicode_Check(expression.ptr())) {
    parser::FormulaPtr formula = parser::cached_formula(expression);
    KindMask mask;
    Scratch scratch;
    Texts texts(&scratch.arena);
    texts.reserve(16);
    if (kind_mask(data_types, mask) && referenced_texts(*formula, mask, texts))
      return frozen_texts(texts);
  }
  return names_of_nodes(self, call(self, TOKENIZE, expression), data_types);
}

bool is_valid_expression(nb::handle self, nb::handle expression) {
  try {
    if (!(replaced_operations(self) & bit(TOKENIZE)) && PyUnicode_Check(expression.ptr()))
      parser::cached_formula(expression);
    else
      call(self, TOKENIZE, expression);
    return true;
  } catch (nb::python_error &error) {
    // Only requests to interrupt or to exit pass through.
    if (!error.matches(PyExc_Exception)) throw;
    return false;
  }
}

// Steps 4 to 7 of a solve once the referenced names are known.
template <typename IsReferenced>
nb::object solve_with_names(nb::handle self, nb::handle expression, nb::handle args,
                            const IsReferenced &is_referenced, bool native_steps) {
  if (!native_steps) {
    nb::dict kept;
    for_each_item(args, [&](nb::handle key, nb::handle value) {
      if (is_referenced(key)) set_item(kept, key, value);
    });
    nb::object internal = call(self, SANITIZE_INPUT, kept);
    nb::object out = evaluator::evaluate_expression(expression, internal);
    return call(self, SANITIZE_OUTPUT, out);
  }
  Scratch scratch;
  std::pmr::vector<std::pair<nb::object, nb::object>> kept(&scratch.arena);
  kept.reserve(16);
  for_each_item(args, [&](nb::handle key, nb::handle value) {
    if (is_referenced(key)) kept.emplace_back(nb::borrow(key), nb::borrow(value));
  });
  for (const auto &[key, value] : kept)
    validate_external_value(key, value);
  nb::dict internal;
  for (const auto &[key, value] : kept)
    set_item(internal, key, convert_to_internal_value(value));
  nb::object out = evaluator::evaluate_expression(expression, internal);
  validate_internal_value(out);
  return convert_to_external_value(out);
}

nb::object solve(nb::handle self, nb::handle expression, nb::handle args) {
  const unsigned replaced = replaced_operations(self);
  const bool native_steps = !(replaced & (bit(SANITIZE_INPUT) | bit(SANITIZE_OUTPUT)));
  if (!(replaced & (bit(TOKENIZE) | bit(GET_DATA))) && PyUnicode_Check(expression.ptr())) {
    parser::FormulaPtr formula = parser::cached_formula(expression);
    nb::object kinds = read_kinds();
    KindMask mask;
    Scratch scratch;
    Texts texts(&scratch.arena);
    texts.reserve(16);
    if (kind_mask(kinds, mask) && referenced_texts(*formula, mask, texts)) {
      NameSet names(texts);
      return solve_with_names(
          self, expression, args, [&](nb::handle key) { return names.contains(key); },
          native_steps);
    }
    nb::object names = names_of_nodes(self, call(self, TOKENIZE, expression), kinds);
    return solve_with_names(
        self, expression, args, [&](nb::handle key) { return set_contains(names, key); },
        native_steps);
  }
  nb::object nodes = call(self, TOKENIZE, expression);
  nb::object names = names_of_nodes(self, nodes, read_kinds());
  return solve_with_names(
      self, expression, args, [&](nb::handle key) { return set_contains(names, key); },
      native_steps);
}

void init(nb::handle self) {
  nb::module_ module = nb::borrow<nb::module_>(state.module);
  if (!nb::hasattr(module, "_parse"))
    module.attr("_parse") = interpreter().attr("parser").attr("parse");
  if (PyObject_SetAttr(self.ptr(), state.parser_name, module.attr("_parse").ptr()) < 0)
    throw nb::python_error();
}

nb::object intern(const char *text) {
  nb::object name = nb::steal(PyUnicode_InternFromString(text));
  if (!name) throw nb::python_error();
  return name;
}

} // namespace

} // namespace tamblix::boundary

TAMBLIX_BINDINGS(engine, 30) {
  using namespace tamblix::boundary;
  state.module = m.ptr();
  nb::object settings = nb::module_::import_("tamblix.config").attr("settings");
  m.attr("_settings") = settings;
  state.settings = settings.ptr();
  nb::list names;
  auto keep_name = [&](const char *text) {
    nb::object name = intern(text);
    names.append(name);
    return name.ptr();
  };
  state.setting_name = keep_name(SETTING);
  state.parser_name = keep_name("parser");
  m.attr("_names") = names;

  // The default of get_tokens' data_types: the setting when the class is made.
  nb::object default_kinds = settings.attr(SETTING);
  nb::object functions[OPERATION_COUNT] = {
      nb::cpp_function(&get_data, nb::is_method(), nb::name("_get_data"), nb::arg("node").none()),
      nb::cpp_function(&sanitize_input, nb::is_method(), nb::name("_sanitize_input"),
                       nb::arg("args").none()),
      nb::cpp_function(&sanitize_output, nb::is_method(), nb::name("_sanitize_output"),
                       nb::arg("result").none()),
      nb::cpp_function(&get_tokens, nb::is_method(), nb::name("get_tokens"),
                       nb::arg("expression").none(), nb::arg("data_types").none() = default_kinds),
      nb::cpp_function(&tokenize, nb::is_method(), nb::name("tokenize"),
                       nb::arg("expression").none()),
      nb::cpp_function(&is_valid_expression, nb::is_method(), nb::name("is_valid_expression"),
                       nb::arg("expression").none()),
      nb::cpp_function(&solve, nb::is_method(), nb::name("solve"), nb::arg("expression").none(),
                       nb::arg("args").none()),
  };
  nb::list methods; // keeps the class's own entries alive for the identity tests
  m.attr("_methods") = methods;
  nb::dict namespace_;
  namespace_["__module__"] = "tamblix.sdk.engines.expression.base";
  namespace_["__qualname__"] = "ExpressionEngine";
  namespace_["__doc__"] = "Lists, checks and solves formulas for the host.";
  namespace_["__init__"] = nb::cpp_function(&init, nb::is_method(), nb::name("__init__"));
  for (unsigned i = 0; i < OPERATION_COUNT; ++i) {
    state.names[i] = keep_name(OPERATION_NAMES[i]);
    state.methods[i] = functions[i].ptr();
    methods.append(functions[i]);
    namespace_[OPERATION_NAMES[i]] = functions[i];
  }
  m.attr("ExpressionEngine") = nb::borrow(reinterpret_cast<PyObject *>(&PyType_Type))(
      "ExpressionEngine", nb::make_tuple(), namespace_);
}
