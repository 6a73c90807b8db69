/*
 * Publishes the framework's entry points to other extension modules as one capsule that points at
 * a static FamilyInterface. The two local wrappers give each overload of make_native_function its
 * own plain function address for the struct.
 */
#include "framework/family_interface.h"

#include "common/bindings.h"

namespace tamblix::framework {
namespace {

nb::object make_function(std::shared_ptr<const FunctionDescriptor> descriptor,
                         const std::string &module_name) {
  return make_native_function(std::move(descriptor), module_name);
}

nb::object make_function_with_defaults(std::shared_ptr<const FunctionDescriptor> descriptor,
                                       std::vector<nb::object> defaults,
                                       const std::string &module_name) {
  return make_native_function(std::move(descriptor), std::move(defaults), module_name);
}

// The initialisers follow the field order of FamilyInterface; the leading size lets an importer
// compare it with its own sizeof.
const FamilyInterface INTERFACE = {
    sizeof(FamilyInterface),
    make_function,
    make_function_with_defaults,
    call_formula_function,
    float_vectorize,
    string_vectorize,
    call_with,
    numpy_function,
};

} // namespace
} // namespace tamblix::framework

namespace nb = nanobind;

TAMBLIX_BINDINGS(framework, 5) {
  namespace fw = tamblix::framework;
  m.attr("family_interface") = nb::capsule(&fw::INTERFACE, fw::FAMILY_INTERFACE_CAPSULE);
}
