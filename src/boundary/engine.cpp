// tamblix._native.engine: ExpressionEngine, the host's entry into the engine.
//
// The class is a plain Python class (base `object`) whose operations are native
// functions.  Each operation calls the others through the engine object, so a
// subclass (or an instance attribute) that replaces one changes the others.
// When none of the operations an operation relies on is replaced, it works on
// the native parse tree directly, without building lark trees.
#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "boundary/engine_state.h"
#include "boundary/items.h"
#include "boundary/types.h"
#include "boundary/validator.h"
#include "boundary/validator_names.h"
#include "common/bindings.h"
#include "common/exceptions.h"
#include "common/module_names.h"
#include "common/python_calls.h"
#include "evaluator/evaluate.h"
#include "parser/parse.h"

namespace tamblix::boundary::facade {

namespace {

void set_item(nb::handle dict, nb::handle key, nb::handle value) {
  if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) < 0) throw nb::python_error();
}

nb::object call(nb::handle self, Operation operation, nb::handle argument) {
  return checked(PyObject_CallMethodOneArg(self.ptr(), state.names[operation], argument.ptr()));
}

// kind_mask_of, remembering the mask of the last immutable container (owned, so
// that no other container can take its address).
bool kind_mask(nb::handle kinds, KindMask &mask) {
  if (kinds.ptr() == state.kinds) {
    mask = state.kinds_mask;
    return true;
  }
  if (!kind_mask_of(kinds, mask)) return false;
  if (PyTuple_CheckExact(kinds.ptr()) || PyFrozenSet_CheckExact(kinds.ptr())) {
    Py_XSETREF(state.kinds, Py_NewRef(kinds.ptr()));
    state.kinds_mask = mask;
  }
  return true;
}

// ---------------------------------------------------------------- operations

nb::object get_data(nb::handle, nb::handle node) {
  nb::object text = node.attr("children")[0].attr("value");
  nb::object data = node.attr("data");
  nb::object quote_types = base_global(REMOVE_QUOTE_TYPES);
  int quoted = PySequence_Contains(quote_types.ptr(), data.ptr());
  if (quoted < 0) throw nb::python_error();
  if (!quoted) return text;
  return checked(PySequence_GetSlice(text.ptr(), 1, -1));
}

// Calls the module-level name `name` of `base`, natively when it is the original.
template <typename Native> nb::object call_global(Global name, nb::handle argument, Native native) {
  if (holds_original(name)) return native(argument);
  return checked(PyObject_CallOneArg(base_global(name).ptr(), argument.ptr()));
}

nb::object sanitize_input(nb::handle, nb::handle args) {
  call_global(VALIDATE_EXTERNAL_VALUES, args, [](nb::handle dict_values) {
    validate_external_values(dict_values);
    return nb::none();
  });
  nb::dict internal;
  for_each_item(args, [&](nb::handle key, nb::handle value) {
    set_item(internal, key,
             call_global(CONVERT_TO_INTERNAL_VALUE, value, convert_to_internal_value));
  });
  return std::move(internal);
}

nb::object sanitize_output(nb::handle, nb::handle result) {
  if (holds_original(VALIDATE_INTERNAL_VALUES) && holds_original(CONVERT_TO_EXTERNAL_VALUE))
    return validated_external_value(result);
  call_global(VALIDATE_INTERNAL_VALUES, result, [](nb::handle value) {
    validate_internal_value(value);
    return nb::none();
  });
  return call_global(CONVERT_TO_EXTERNAL_VALUE, result, convert_to_external_value);
}

nb::object tokenize(nb::handle, nb::handle expression) {
  return base_global(TOKENIZE_EXPRESSION)(expression);
}

// `parsed`: the cached parse of `expression` when the caller holds it, or null.
nb::object evaluate(nb::handle expression, nb::handle internal,
                    const parser::Formula *parsed = nullptr) {
  if (holds_original(EVALUATE_EXPRESSION))
    return evaluator::evaluate_parsed_expression(expression, internal, parsed);
  return base_global(EVALUATE_EXPRESSION)(expression, internal);
}

// frozenset(self._get_data(node) for node in nodes if node.data in kinds)
nb::object names_of_nodes(nb::handle self, nb::handle nodes, nb::handle kinds) {
  nb::object names = checked(PyFrozenSet_New(nullptr));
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
    parser::check_nesting(*formula);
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
      parser::check_nesting(*parser::cached_formula(expression));
    else
      call(self, TOKENIZE, expression);
    return true;
  } catch (nb::python_error &error) {
    // Only requests to interrupt or to exit pass through.
    if (!error.matches(PyExc_Exception)) throw;
    return false;
  } catch (const std::exception &) {
    // The native parser's own failures: a text over the length limit, or
    // memory running out while it is read.
    return false;
  }
}

// The arguments a solve keeps, in their order: the first few in place.
class KeptItems {
public:
  KeptItems() = default;
  KeptItems(const KeptItems &) = delete;
  KeptItems &operator=(const KeptItems &) = delete;
  ~KeptItems() {
    for (std::size_t i = 0; i < in_place(); ++i) {
      keys_[i].dec_ref();
      values_[i].dec_ref();
    }
  }

  // Room for `count` items without moving them.
  void reserve(std::size_t count) {
    if (count > IN_PLACE) more_.reserve(count - IN_PLACE);
  }
  // Inlined into each walk that keeps items (GCC would otherwise call it).
  __attribute__((always_inline)) void add(nb::handle key, nb::handle value) {
    if (count_ < IN_PLACE) {
      keys_[count_] = key.inc_ref();
      values_[count_] = value.inc_ref();
    } else {
      more_.emplace_back(nb::borrow(key), nb::borrow(value));
    }
    ++count_;
  }
  template <typename Visit> void for_each(Visit visit) const {
    for (std::size_t i = 0; i < in_place(); ++i)
      visit(keys_[i], values_[i]);
    for (const auto &[key, value] : more_)
      visit(key, value);
  }
  // Replaces every value by `convert(value)` when none of them gives an empty
  // object; otherwise leaves them all as they are and returns false.
  template <typename Convert> bool convert_all_values(Convert convert) {
    // The values that change, with their places: most stay the very objects.
    std::vector<std::pair<std::size_t, nb::object>> changed;
    for (std::size_t i = 0; i < count_; ++i) {
      nb::handle value = i < IN_PLACE ? values_[i] : more_[i - IN_PLACE].second;
      nb::object converted = convert(value);
      if (!converted.is_valid()) return false;
      if (!converted.is(value)) changed.emplace_back(i, std::move(converted));
    }
    for (auto &[i, converted] : changed) {
      if (i < IN_PLACE) {
        nb::handle old = values_[i];
        values_[i] = converted.release();
        old.dec_ref();
      } else {
        more_[i - IN_PLACE].second = std::move(converted);
      }
    }
    return true;
  }
  // Replaces every value by `convert(value)`, in order.
  template <typename Convert> void convert_values(Convert convert) {
    for (std::size_t i = 0; i < in_place(); ++i) {
      nb::handle old = values_[i];
      values_[i] = convert(old).release();
      old.dec_ref();
    }
    for (auto &item : more_)
      item.second = convert(item.second);
  }
  // The items as named values, when they are all in place.
  bool as_named(evaluator::NamedValues &named) const {
    if (count_ > IN_PLACE) return false;
    named = {keys_, values_, count_};
    return true;
  }

  static constexpr std::size_t IN_PLACE = 8; // items kept in place

private:
  std::size_t in_place() const { return count_ < IN_PLACE ? count_ : IN_PLACE; }
  // Owned references, the first in_place() of each.
  nb::handle keys_[IN_PLACE], values_[IN_PLACE];
  std::vector<std::pair<nb::object, nb::object>> more_;
  std::size_t count_ = 0;
};

// The evaluation over the kept and converted arguments: without building
// their dict when they come from a dict, under text keys, and the evaluation
// runs natively throughout (nothing else could see the dict).
nb::object evaluate_kept(nb::handle expression, nb::handle args, const KeptItems &converted,
                         const parser::Formula *parsed) {
  evaluator::NamedValues named;
  if (parsed && PyDict_CheckExact(args.ptr()) && converted.as_named(named) &&
      holds_original(EVALUATE_EXPRESSION)) {
    bool text_keys = true;
    for (std::size_t i = 0; i < named.count; ++i)
      text_keys = text_keys && PyUnicode_CheckExact(named.names[i].ptr());
    if (text_keys) {
      nb::object out = evaluator::evaluate_named(*parsed, named);
      if (out.is_valid()) return out;
    }
  }
  nb::dict internal;
  converted.for_each([&](nb::handle key, nb::handle value) { set_item(internal, key, value); });
  return evaluate(expression, internal, parsed);
}

// The leading items of a dict that the boundary admits as they are, all
// referenced: exact str keys that `is_referenced` finds, with exact host
// scalar values.  Runs no Python code: `is_referenced` must run none for an
// exact str.
struct PlainPrefix {
  Py_ssize_t end = 0;    // the dict position past them
  Py_ssize_t resume = 0; // the same, or past the first key found unreferenced after them
  bool whole = false;    // every item of the dict
};

template <typename IsReferenced>
PlainPrefix plain_referenced_prefix(nb::handle dict, const IsReferenced &is_referenced) {
  Py_ssize_t end = 0, position = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict.ptr(), &position, &key, &value)) {
    if (!PyUnicode_CheckExact(key) || !exact_host_scalar(value)) return {end, end};
    if (!is_referenced(key)) return {end, position};
    end = position;
  }
  return {end, end, true};
}

// Keeps the items of the dict `args` before `end`, a position in it.
void keep_items_before(nb::handle args, Py_ssize_t end, KeptItems &kept) {
  Py_ssize_t position = 0;
  PyObject *key, *value;
  while (position < end && PyDict_Next(args.ptr(), &position, &key, &value))
    kept.add(key, value);
}

// Steps 4 to 7 of a solve once the referenced names are known.  `most_referenced`
// is at least the number of distinct referenced names (a name used again may
// count again): the room made for the kept items, never more than the dict's.
template <typename IsReferenced>
nb::object solve_with_names(nb::handle self, nb::handle expression, nb::handle args,
                            const IsReferenced &is_referenced, std::size_t most_referenced,
                            bool native_steps, const parser::Formula *parsed = nullptr) {
  if (!native_steps) {
    nb::dict kept;
    for_each_item(args, [&](nb::handle key, nb::handle value) {
      if (is_referenced(key)) set_item(kept, key, value);
    });
    nb::object internal = call(self, SANITIZE_INPUT, kept);
    nb::object out = evaluate(expression, internal);
    return call(self, SANITIZE_OUTPUT, out);
  }
  const bool host_dict = PyDict_CheckExact(args.ptr());
  const std::size_t dict_size =
      host_dict ? static_cast<std::size_t>(PyDict_GET_SIZE(args.ptr())) : 0;
  // A dict of many items that holds only referenced names (exact str) whose
  // values are exact host scalars, which the boundary admits as they are, is
  // copied whole for the evaluation (a few items are read where they lie).
  // Otherwise its leading such items are kept, and the walk goes on past them.
  PlainPrefix prefix;
  if (parsed && dict_size > KeptItems::IN_PLACE && validator_names_original() &&
      holds_original(EVALUATE_EXPRESSION)) {
    prefix = plain_referenced_prefix(args, is_referenced);
    if (prefix.whole) {
      nb::object out = evaluate(expression, checked(PyDict_Copy(args.ptr())), parsed);
      return validated_external_value(out);
    }
  }
  KeptItems kept;
  if (host_dict) kept.reserve(std::min(dict_size, most_referenced));
  if (prefix.end) keep_items_before(args, prefix.end, kept);
  for_each_item(
      args, [&](nb::handle key, nb::handle value) {
        if (is_referenced(key)) kept.add(key, value);
      },
      prefix.resume);
  if (!kept.convert_all_values(admitted_internal_value)) {
    kept.for_each(validate_external_value);
    kept.convert_values(convert_to_internal_value);
  }
  nb::object out = evaluate_kept(expression, args, kept, parsed);
  return validated_external_value(out);
}

nb::object solve(nb::handle self, nb::handle expression, nb::handle args) {
  const unsigned replaced = replaced_operations(self);
  const bool native_steps = !(replaced & (bit(SANITIZE_INPUT) | bit(SANITIZE_OUTPUT)));
  if (!(replaced & (bit(TOKENIZE) | bit(GET_DATA))) && PyUnicode_Check(expression.ptr())) {
    parser::FormulaPtr formula = parser::cached_formula(expression);
    nb::object kinds = read_kinds();
    KindMask mask;
    std::shared_ptr<const ReferencedNames> referenced;
    if (kind_mask(kinds, mask)) referenced = remembered_names(formula, mask);
    if (referenced) {
      NameSet names(*referenced);
      return solve_with_names(
          self, expression, args, [&](nb::handle key) { return names.contains(key); },
          referenced->texts.size(), native_steps, formula.get());
    }
    nb::object names = names_of_nodes(self, call(self, TOKENIZE, expression), kinds);
    return solve_with_names(
        self, expression, args, [&](nb::handle key) { return set_contains(names, key); },
        static_cast<std::size_t>(PySet_GET_SIZE(names.ptr())), native_steps);
  }
  nb::object nodes = call(self, TOKENIZE, expression);
  nb::object names = names_of_nodes(self, nodes, read_kinds());
  return solve_with_names(
      self, expression, args, [&](nb::handle key) { return set_contains(names, key); },
      static_cast<std::size_t>(PySet_GET_SIZE(names.ptr())), native_steps);
}

// Gives `self` the parser of this process, as `__init__` does.
void give_parser(nb::handle self) {
  if (!state.parse) {
    nb::object parse = nb::module_::import_(modules::INTERPRETER).attr("parser").attr("parse");
    nb::borrow<nb::module_>(state.module).attr("_parse") = parse;
    state.parse = kept_for_process(parse); // whatever becomes of _parse
  }
  if (PyObject_SetAttr(self.ptr(), state.parser_name, state.parse) < 0) throw nb::python_error();
}

void init(nb::handle self) {
  give_parser(self);
  state.constructed = self.ptr();
}

// Unpickling, and copies: the engine made by `cls.__new__(cls)` without
// `cls.__init__` (a host subclass's may take arguments that no pickle holds)
// takes the parser of this process, then the attributes the host had set.
void set_state(nb::handle self, nb::dict attributes) {
  give_parser(self);
  nb::object dict = checked(PyObject_GenericGetDict(self.ptr(), nullptr));
  if (PyDict_Update(dict.ptr(), attributes.ptr()) < 0) throw nb::python_error();
}

// Pickling: a fresh engine of the same class made as `copyreg.__newobj__` makes
// one, which takes the parser of the process it is unpickled in, then the
// attributes the host set on this one (the shared parser, which does not pickle
// and belongs to this process, stays behind).
nb::object reduce(nb::handle self) {
  nb::object cls = nb::borrow(reinterpret_cast<PyObject *>(Py_TYPE(self.ptr())));
  nb::object attributes = checked(PyObject_GenericGetDict(self.ptr(), nullptr));
  nb::dict kept;
  for_each_item(attributes, [&](nb::handle key, nb::handle value) {
    if (value.ptr() != state.parse || !PyUnicode_Check(key.ptr()) ||
        PyUnicode_Compare(key.ptr(), state.parser_name) != 0)
      set_item(kept, key, value);
  });
  nb::object make = nb::module_::import_("copyreg").attr("__newobj__");
  return nb::make_tuple(make, nb::make_tuple(cls), kept); // the state even when empty
}

PyObject *init_function = nullptr; // the class's own `__init__`, kept for the process

// The class's construction slot: `init` itself, without the lookup of
// `__init__` and the call through it that CPython's slot for a class-level
// `__init__` makes at each construction.  CPython puts its own slot back as
// soon as `__init__` is assigned on the class (and gives it to every
// subclass), so this one runs only while the class's `__init__` is `init`.
int construct(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
  try {
    if (PyTuple_GET_SIZE(args) == 0 && (!kwargs || PyDict_GET_SIZE(kwargs) == 0)) {
      init(self);
    } else { // refused by `__init__`, in its own words
      nb::object method = checked(PyMethod_New(init_function, self));
      checked(PyObject_Call(method.ptr(), args, kwargs));
    }
    return 0;
  } catch (...) {
    restore_current_exception();
    return -1;
  }
}

// The class, made when the facade's module is imported: the default of
// get_tokens' data_types is the setting as it stands then.
nb::object create_class() {
  nb::handle type(reinterpret_cast<PyObject *>(&PyType_Type));
  nb::object default_kinds = nb::module_::import_(modules::CONFIG).attr("settings").attr(SETTING);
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
  nb::dict namespace_;
  namespace_["__module__"] = modules::FACADE;
  namespace_["__qualname__"] = "ExpressionEngine";
  namespace_["__doc__"] = "Lists, checks and solves formulas for the host.";
  nb::object init_method = nb::cpp_function(&init, nb::is_method(), nb::name("__init__"));
  namespace_["__init__"] = init_method;
  namespace_["__reduce__"] = nb::cpp_function(&reduce, nb::is_method(), nb::name("__reduce__"));
  namespace_["__setstate__"] =
      nb::cpp_function(&set_state, nb::is_method(), nb::name("__setstate__"), nb::arg("state"));
  for (unsigned i = 0; i < OPERATION_COUNT; ++i) {
    state.methods[i] = kept_for_process(functions[i]); // for the identity tests
    namespace_[OPERATION_NAMES[i]] = functions[i];
  }
  nb::object cls = type("ExpressionEngine", nb::make_tuple(), namespace_);
  init_function = kept_for_process(init_method);
  reinterpret_cast<PyTypeObject *>(cls.ptr())->tp_init = construct;
  return cls;
}

} // namespace

} // namespace tamblix::boundary::facade

TAMBLIX_BINDINGS(engine, 30) {
  using namespace tamblix::boundary;
  using namespace tamblix::boundary::facade;
  state.module = tamblix::kept_for_process(m);
  tamblix::kept_interned(state.setting_name, SETTING);
  tamblix::kept_interned(state.parser_name, "parser");
  for (unsigned i = 0; i < OPERATION_COUNT; ++i)
    tamblix::kept_interned(state.names[i], OPERATION_NAMES[i]);
  m.def("_create_class", &create_class);
}
