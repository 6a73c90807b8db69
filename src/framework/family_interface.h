// The framework's entry points for formula families compiled in another extension
// module (the test suite's sample family is one).
//
// This extension publishes one FamilyInterface as the capsule named
// FAMILY_INTERFACE_CAPSULE (the attribute `tamblix._native.framework.family_interface`).
// A module built from the same sources takes it with PyCapsule_Import and calls
// through it, so that its functions are this extension's NativeFunction objects
// (called directly by the evaluator) and its bodies use this extension's coercion.
// The structs passed across (descriptors, std::function, std::shared_ptr) have no
// stable layout: both modules must come from the same sources and compiler.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "framework/coercion.h"
#include "framework/descriptor.h"

namespace tamblix::framework {

inline constexpr char FAMILY_INTERFACE_CAPSULE[] = "tamblix._native.framework.family_interface";

struct FamilyInterface {
  std::size_t size; // sizeof(FamilyInterface) in the publishing extension
  // make_native_function (descriptor.h): defaults from the descriptor, or given.
  nb::object (*make_function)(std::shared_ptr<const FunctionDescriptor> descriptor,
                              const std::string &module_name);
  nb::object (*make_function_with_defaults)(std::shared_ptr<const FunctionDescriptor> descriptor,
                                            std::vector<nb::object> defaults,
                                            const std::string &module_name);
  nb::object (*call_formula_function)(nb::handle callable, const nb::handle *args,
                                      std::size_t count);
  // The coercion wrappers (coercion.h).
  nb::object (*float_vectorize)(const ArrayOperation &operation, nb::handle coerce_inf,
                                nb::handle default_value, nb::handle value, Booleans booleans);
  nb::object (*string_vectorize)(const ArrayOperation &operation, nb::handle default_value,
                                 nb::handle value);
  ArrayOperation (*call_with)(nb::handle func, std::vector<nb::handle> extra, nb::handle kwargs);
  nb::object (*numpy_function)(const char *dotted_name);
};

} // namespace tamblix::framework
