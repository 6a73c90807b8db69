// str_len: the number of characters of the text form.
#include "framework/families.h"
#include "functions/string/text_kernels.h"

namespace tamblix::functions::string {
namespace {

using framework::Apply;
using framework::Arguments;

nb::object str_len_body(Arguments args) {
  return measure_texts(args[0]);
}

const framework::FunctionDescriptor LENGTH_FUNCTIONS[] = {
    {"str_len",
     {{"source_string"}},
     Apply::whole_value,
     str_len_body,
     "Returns the number of characters of the string or of each string of an array.",
     nullptr,
     true},
};

TAMBLIX_FORMULA_FAMILY(string, LENGTH_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::string
