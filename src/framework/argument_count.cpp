/*
 * Checks only how many arguments a call passes against the required and optional parameter counts
 * of its callee, with no binding of names. A native formula function's counts come from its
 * descriptor, and any other callable's come from inspect.signature. The variadic parameters decide
 * which bounds apply.
 */
#include "framework/argument_count.h"
#include "common/utf8.h"

#include <nanobind/stl/string.h>

#include "framework/argument_binding.h"
#include "framework/modules.h"

namespace tamblix::framework {

// Keyword-only parameters count as required or optional just as positional ones do.
DeclaredCounts count_parameters(const std::vector<Param> &params,
                                const std::vector<nb::object> &defaults) {
  DeclaredCounts c;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].kind == ParamKind::var_positional)
      c.has_args = true;
    else if (params[i].kind == ParamKind::var_keyword)
      c.has_kwargs = true;
    else if (defaults[i].is_valid())
      ++c.optional;
    else
      ++c.required;
  }
  return c;
}

void check_argument_count(const std::string &func_name, const DeclaredCounts &declared,
                          std::size_t positional, std::size_t keywords) {
  // Keyword arguments count toward the total exactly like positionals.
  const std::size_t received = positional + keywords;
  const std::size_t maximum = declared.required + declared.optional;
  // The text always says "arguments" and "was given": maximum 2 and 3 given gives "f takes 2
  // arguments but 3 was given."
  auto message = [&](std::size_t given) {
    return func_name + " takes " + std::to_string(maximum) + " arguments but " +
           std::to_string(given) + " was given.";
  };
  // With both *args and **kwargs, only the lower bound is checked.
  if (declared.has_args && declared.has_kwargs) {
    if (received < declared.required) raise_type_error(message(received));
  } else if (declared.has_args) {
    if (keywords) raise_type_error(func_name + " got an unexpected keyword argument.");
    if (received < declared.required) raise_type_error(message(received));
  } else if (declared.has_kwargs) {
    // With only **kwargs, any positional argument is rejected, and the message reports the
    // positional count.
    if (received < declared.required || positional) raise_type_error(message(positional));
  } else if (declared.optional) {
    // With defaults and no variadics, the total must lie between required and maximum.
    if (received < declared.required || received > maximum) raise_type_error(message(received));
  } else if (received != declared.required) {
    // With neither defaults nor variadics, the count must be exact.
    raise_type_error(message(received));
  }
}

namespace {

// Counts as the host's signature inspection reports them.
DeclaredCounts inspect_counts(nb::handle func) {
  nb::module_ inspect = loaded_module("inspect");
  nb::object parameter = inspect.attr("Parameter");
  nb::object var_positional = parameter.attr("VAR_POSITIONAL");
  nb::object var_keyword = parameter.attr("VAR_KEYWORD");
  nb::object empty = parameter.attr("empty");
  nb::object params = inspect.attr("signature")(func).attr("parameters");
  DeclaredCounts c;
  std::size_t declared = nb::len(params);
  // A variadic parameter's default is empty, so each parameter lowers declared at most once.
  for (nb::handle p : params.attr("values")()) {
    nb::object kind = p.attr("kind");
    if (kind.equal(var_positional)) {
      --declared;
      c.has_args = true;
    }
    if (kind.equal(var_keyword)) {
      --declared;
      c.has_kwargs = true;
    }
    if (p.attr("default").not_equal(empty)) {
      --declared;
      ++c.optional;
    }
  }
  c.required = declared;
  return c;
}

} // namespace

void check_arguments_of(nb::handle func, std::size_t positional, std::size_t keywords) {
  if (const NativeFunction *native = as_native_function(func)) {
    if (native->descriptor().apply == Apply::elementwise) {
      // It presents itself as wrapper(value, *args, **kwargs).
      check_argument_count("wrapper", DeclaredCounts{1, 0, true, true}, positional, keywords);
    } else {
      check_argument_count(native->member_name(),
                           count_parameters(native->descriptor().params, native->defaults()),
                           positional, keywords);
    }
    return;
  }
  DeclaredCounts counts = inspect_counts(func);
  // Requires the callable to have __code__, which a plain function has.
  std::string name = utf8_of(func.attr("__code__").attr("co_name"));
  check_argument_count(name, counts, positional, keywords);
}

} // namespace tamblix::framework
