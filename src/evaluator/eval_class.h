// The Python-visible evaluator class `Eval`: a subclass of lark's Interpreter
// whose handlers are native, callable on lark trees (hand-built ones included).
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::evaluator {

namespace nb = nanobind;

// Makes the class over lark's `Interpreter` (`base`) for the interpreter module
// whose namespace is `namespace_dict`, and records it in the module state.
nb::object make_eval_class(nb::handle base, nb::handle namespace_dict);

// Whether `cls` is the class made here with every attribute that decides how a
// node is evaluated (handlers, helpers, lark's dispatch) as it was made, so
// that the native walk gives exactly what its `visit` would.
bool eval_class_unchanged(nb::handle cls);

} // namespace tamblix::evaluator
