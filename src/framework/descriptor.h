// Native formula functions: one declarative table per family, one Python
// callable per entry, and a direct C++ call path for the evaluator.
//
// A family declares each formula function once:
//
//   nb::object sqrt_body(framework::Arguments args) { ... args[0] ... }
//
//   const framework::FunctionDescriptor MATH_FUNCTIONS[] = {
//       {"sqrt", {{"value"}}, framework::Apply::whole_value, sqrt_body, "Square root."},
//       {"round", {{"value"}, {"precision", framework::Default::integer(0)}},
//        framework::Apply::whole_value, round_body},
//       {"upper_each", {{"value"}}, framework::Apply::elementwise, upper_body},
//   };
//   TAMBLIX_FORMULA_FAMILY(math, MATH_FUNCTIONS);
//
// (several source files may each add a table to one family).  The family's
// Python module binds the callables at import (defaults are made then):
//
//   from tamblix._native import families as _families
//   globals().update(_families.define("math", __name__))
//
// which gives the module-level names `func_sqrt`, `func_round`, ... that the
// function table takes in (see families.h).
//
// Calling conventions, from Python and from C++ alike:
// - Apply::whole_value: the host's own binding rules for a function named
//   `func_<name>` (positional or keyword arguments, defaults, the host's
//   TypeError texts for a wrong call); the body runs once.
// - Apply::elementwise: the semantics of the `vectorize` decorator: the callable
//   presents itself as the decorator's `wrapper(value, *args, **kwargs)`,
//   checks the argument count with the texts naming `func_<name>`, refuses a
//   plain list, and applies the body to every element along the first axis of
//   an array (no Python frame per element), building the result with NumPy's
//   array constructor rules.
//
// The evaluator calls a table entry with
//   framework::call_formula_function(entry, args, count)
// which runs the C++ body directly when the entry is a NativeFunction (no
// Python frame) and calls any other callable through PyObject_Vectorcall.
// Every failure leaves as nb::python_error carrying the host's exception.
// The table itself comes from framework::get_functions() (function_table.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

namespace tamblix::framework {

namespace nb = nanobind;

enum class ParamKind : std::uint8_t {
  positional_or_keyword,
  var_positional, // *args: bound as a tuple
  keyword_only,
  var_keyword, // **kwargs: bound as a dict
};

// A parameter's default value, made into a Python object when the family module
// defines its callables (so a computed default is read at that moment).
struct Default {
  enum class Kind : std::uint8_t { required, none, boolean, integer, real, text, computed };
  Kind kind = Kind::required;
  bool boolean_value = false;
  long long integer_value = 0;
  double real_value = 0.0;
  const char *text_value = nullptr;
  nb::object (*compute)() = nullptr;

  static Default none() { return {Kind::none}; }
  static Default boolean(bool v) { return {Kind::boolean, v}; }
  static Default integer(long long v) { return {Kind::integer, false, v}; }
  static Default real(double v) { return {Kind::real, false, 0, v}; }
  static Default text(const char *v) { return {Kind::text, false, 0, 0.0, v}; }
  static Default computed(nb::object (*f)()) { return {Kind::computed, false, 0, 0.0, nullptr, f}; }

  bool is_required() const { return kind == Kind::required; }
  nb::object make() const;
};

struct Param {
  const char *name;
  Default default_value = {};
  ParamKind kind = ParamKind::positional_or_keyword;
};

inline Param var_positional(const char *name) {
  return {name, {}, ParamKind::var_positional};
}
inline Param var_keyword(const char *name) {
  return {name, {}, ParamKind::var_keyword};
}
inline Param keyword_only(const char *name, Default d = {}) {
  return {name, d, ParamKind::keyword_only};
}

// The bound arguments handed to a body: one handle per declared parameter, in
// declaration order (defaults filled in; a tuple for *args, a dict for **kwargs).
// For an element-wise function, slot 0 holds the current element.
class Arguments {
public:
  Arguments(const nb::handle *values, std::size_t size) : values_(values), size_(size) {}
  nb::handle operator[](std::size_t i) const { return values_[i]; }
  std::size_t size() const { return size_; }

private:
  const nb::handle *values_;
  std::size_t size_;
};

// A body computes the function's value; it raises by throwing nb::python_error
// (framework::raise_error in errors.h sets the host's exception and throws).
// It must not keep the handles past its return.
using Body = nb::object (*)(Arguments args);

// Optional whole-array shortcut of an element-wise function: given the array
// (a NumPy array with at least one element along its first axis) and the bound
// arguments (slot 0 unset), return the finished result array, or an empty
// nb::object to decline; it must give exactly what the element loop gives.
using ArrayShortcut = nb::object (*)(nb::handle array, Arguments args);

enum class Apply : std::uint8_t { whole_value, elementwise };

struct FunctionDescriptor {
  const char *name; // the formula name; the member is "func_" + name
  std::vector<Param> params;
  Apply apply;
  Body body;
  const char *doc = nullptr;
  ArrayShortcut shortcut = nullptr; // element-wise functions only
  // A whole-value function of a text (and of extra arguments read alike for
  // every text when they are exact texts or ints) that maps a text array entry
  // by entry: over a non-empty one-dimensional text array it gives the array
  // NumPy builds from its results for each entry (a text array as wide as the
  // longest of them, or wider by NULs that end a result, which NumPy's str of
  // the entry leaves out), or, given extra arguments, raises or gives no text
  // array where those results are not all texts (so `apply` calls it once).
  bool maps_each_text = false;
  // The NumPy function through which a whole-value function of one number
  // maps a numeric array entry by entry: while that function is NumPy's own,
  // over a non-empty one-dimensional array of booleans, integers or floats it
  // gives the array NumPy builds from its results for each entry whenever no
  // floating-point exception is raised and no result is NaN.
  const char *maps_each_number = nullptr;
};

// The Python object behind each `func_<name>` (the C++ part of an instance of
// tamblix.sdk.engines.expression.functions.base.NativeFunction, a plain heap
// type: descriptor.cpp).
class NativeFunction {
public:
  // `descriptor` must outlive the object (static tables do; dynamic ones pass
  // an owning pointer).  `defaults` holds one entry per parameter (null when
  // the parameter is required or variadic).
  NativeFunction(std::shared_ptr<const FunctionDescriptor> descriptor,
                 std::vector<nb::object> defaults);

  const FunctionDescriptor &descriptor() const { return *descriptor_; }
  const std::string &member_name() const { return member_name_; }
  const std::vector<nb::object> &defaults() const { return defaults_; }

  // A call with positional arguments only (the way formulas call).
  nb::object call(const nb::handle *positional, std::size_t count) const;
  // A call with positional arguments and an optional dict of keyword arguments.
  nb::object call(const nb::handle *positional, std::size_t count, nb::handle kwargs) const;

private:
  static constexpr std::size_t MAX_PARAMS = 8;
  // Whole-value functions whose parameters all take positional arguments:
  // a call with positional arguments alone binds without the general rules.
  bool positional_only_ = false;
  std::size_t required_ = 0; // parameters without a default
  std::shared_ptr<const FunctionDescriptor> descriptor_;
  std::vector<nb::object> defaults_;
  std::string member_name_;
};

// The native formula function behind `callable`, or nullptr when it is any
// other object (then call it through Python).
const NativeFunction *as_native_function(nb::handle callable);

// Calls a function-table entry with positional arguments: the body directly for
// a native formula function, PyObject_Vectorcall for any other callable.  The
// call counts one level of depth (common/depth.h).
nb::object call_formula_function(nb::handle callable, const nb::handle *args, std::size_t count);

// The same for a walk, which counted the call's level at its node.
nb::object call_formula_function_at_level(nb::handle callable, const nb::handle *args,
                                          std::size_t count);

// Creates the Python callable for one descriptor (defaults made now).
nb::object make_native_function(std::shared_ptr<const FunctionDescriptor> descriptor,
                                const std::string &module_name);

// Variant with the defaults given as Python objects (one per parameter, null
// for none) instead of the descriptor's own.
nb::object make_native_function(std::shared_ptr<const FunctionDescriptor> descriptor,
                                std::vector<nb::object> defaults, const std::string &module_name);

// Throws std::logic_error when a descriptor breaks the host's rules for a
// parameter list (order of kinds, required after default, duplicate names).
void validate_descriptor(const FunctionDescriptor &descriptor);

} // namespace tamblix::framework
