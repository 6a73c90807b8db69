/*
 * Implements the string family's shared helpers declared in the header. Module lookup and calls by
 * name go through the framework's loaded module. Each cast or NumPy text operation is a thin
 * forward to a framework routine.
 */
#include "functions/string/string_support.h"

#include "common/module_names.h"
#include "common/python_calls.h"
#include "framework/casts.h"
#include "framework/coercion.h"
#include "framework/host_conversions.h"
#include "framework/modules.h"
#include "framework/number_texts.h"
#include "functions/string/fixed_width_text.h"

namespace tamblix::functions::string {

nb::module_ string_module() {
  return framework::loaded_module(modules::STRING_FUNCTIONS);
}

// The vector's storage is handed over as a contiguous run of borrowed handles, and the parameter
// outlives the call.
nb::object call_member(const char *member, std::vector<nb::handle> args) {
  nb::object function = string_module().attr(member);
  return framework::call_formula_function(function, args.data(), args.size());
}

nb::object cast_text(nb::handle value, nb::handle default_value) {
  if (value.is_none()) return nb::borrow(default_value);
  // Three ways are tried in order, and the first valid result wins: the framework's text form of
  // numbers, then a native text array, then str of each element through a vectorised np.array.
  nb::object numbers = framework::number_texts(value);
  if (numbers.is_valid()) return numbers;
  nb::object fast = texts_as_text_array(value, default_value);
  if (fast.is_valid()) return fast;
  nb::object array = framework::numpy_function("array");
  return framework::string_vectorize(framework::call_with(array), default_value, value);
}

nb::object text_or(nb::handle value, nb::handle default_value) {
  return framework::cast_string(value, default_value);
}

nb::object host_text(nb::handle value) {
  return framework::host_str(value);
}

nb::object char_operation(const char *numpy_name, nb::handle source,
                          std::vector<nb::handle> extra) {
  nb::object operation = framework::numpy_function(numpy_name);
  return framework::string_vectorize(framework::call_with(operation, std::move(extra)), Py_None,
                                     source);
}

void log_deprecated(const char *text) {
  framework::log_deprecated(modules::STRING_FUNCTIONS, text);
}

} // namespace tamblix::functions::string
