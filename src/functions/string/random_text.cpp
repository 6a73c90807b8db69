// str_random: a random text drawn by the sibling library's identifier service.
#include "common/module_names.h"
#include "common/limits.h"
#include "common/python_calls.h"
#include "framework/families.h"
#include "framework/modules.h"
#include "functions/string/string_support.h"

namespace tamblix::functions::string {
namespace {

namespace nb = nanobind;
using namespace nb::literals;
using framework::Apply;
using framework::Arguments;
using framework::Default;

// Both defaults are read once, when the string module defines its functions.
nb::object unique_id_length() {
  return framework::loaded_module(modules::CONFIG)
      .attr("settings")
      .attr("SIMPLE_UNIQUE_ID_LENGTH");
}

nb::object alphanumeric() {
  return framework::loaded_module(modules::CRYPTOGRAPHY).attr("ALPHANUMERIC");
}

// The service gets the arguments as they came; an integer length beyond the
// size ceiling is refused first, before the service allocates anything.
nb::object str_random_body(Arguments args) {
  if (PyLong_Check(args[0].ptr())) check_host_size(args[0]);
  nb::object generate = string_module().attr("generate_random_id");
  return generate("length"_a = args[0], "characters"_a = args[1]);
}

const framework::FunctionDescriptor RANDOM_TEXT_FUNCTIONS[] = {
    {"str_random",
     {{"length", Default::computed(unique_id_length)},
      {"characters", Default::computed(alphanumeric)}},
     Apply::whole_value,
     str_random_body,
     "Generates a random string of the given length from the given characters."},
};

TAMBLIX_FORMULA_FAMILY(string, RANDOM_TEXT_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::string
