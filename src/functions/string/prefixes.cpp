// startswith and endswith: whether texts begin or end with a search text.
#include "framework/families.h"
#include "functions/string/string_support.h"
#include "functions/string/text_search.h"

namespace tamblix::functions::string {
namespace {

using framework::Apply;
using framework::Arguments;

// The search argument is one text: str() of it for startswith (none is
// "None"), the empty text for a none in endswith.
template <bool Ends> nb::object affix_body(Arguments args) {
  nb::object search = Ends ? text_or(args[1], nb::str("")) : host_text(args[1]);
  nb::object fast = numpy_affix(args[0], search, Ends);
  if (fast.is_valid()) return fast;
  return char_operation(Ends ? "char.endswith" : "char.startswith", args[0], {search});
}

const framework::FunctionDescriptor PREFIX_FUNCTIONS[] = {
    {"startswith",
     {{"source_string"}, {"search_string"}},
     Apply::whole_value,
     affix_body<false>,
     "Checks if the string starts with the given search string"},
    {"endswith",
     {{"source_string"}, {"search_string"}},
     Apply::whole_value,
     affix_body<true>,
     "Checks if the string ends with the given search string."},
};

TAMBLIX_FORMULA_FAMILY(string, PREFIX_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::string
