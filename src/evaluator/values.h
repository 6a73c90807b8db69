// The values of literals and names: numbers, quoted texts, variable and
// function lookups, and the array of a list literal.
#pragma once

#include <cstddef>

#include <nanobind/nanobind.h>

namespace tamblix::evaluator {

namespace nb = nanobind;

// The text of a token or any child standing where a token stands: a str (a
// str subclass such as lark's Token gives an exact copy of its text), or
// str() of anything else.
nb::object text_of(nb::handle child);

// An all-digit text (by the host's str.isdigit) as the host's int of it,
// anything else as the host's float of it; errors are the host's own.
nb::object number_value(nb::handle text);

// The text without its first and last character (empty when shorter than two).
nb::object strip_quotes(nb::handle text);

// variables[name] through the mapping's own lookup; a KeyError becomes
// KeyError("'Variable not found: '<name>'") caused by it.  Runs Python code (the
// keys' __eq__, a mapping's __getitem__): the caller owns `name`.
nb::object lookup_variable(nb::handle variables, nb::handle name);

// Values by name, the names exact str and distinct texts.
struct NamedValues {
  const nb::handle *names;
  const nb::handle *values;
  std::size_t count;
};

// The position of an exact str among the names, as a dict of them would find
// it (the same object or the same text), or -1.
std::ptrdiff_t find_named(const NamedValues &variables, nb::handle name);

// What lookup_variable raises for a name a dict does not hold.
[[noreturn]] void raise_variable_not_found(nb::handle name);

// functions[name]; a KeyError becomes KeyError("Function not found: '<name>'")
// caused by it.  Runs Python code, as lookup_variable does.
nb::object lookup_function(nb::handle functions, nb::handle name);

// What NumPy's array constructor makes of the list of element values (after
// the size ceiling is checked against it), as framework::array_of_values
// makes it.
nb::object list_literal_array(nb::handle values);

// A new array with the dtype, shape and elements of `array` (C order).
nb::object fresh_copy(nb::handle array);

} // namespace tamblix::evaluator
