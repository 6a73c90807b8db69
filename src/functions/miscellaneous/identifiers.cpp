// is_valid_cnpj, sanitize_cnpj, normalize_cnpj, format_cnpj, cnpj_random,
// generate_cnpj (deprecated) and is_valid_isin: company-registry numbers and
// securities identifiers, by the sibling's CNPJ and is_valid_isin as the
// module binds them.
#include "common/python_calls.h"
#include "framework/families.h"
#include "functions/miscellaneous/misc_support.h"

namespace tamblix::functions::miscellaneous {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;
using namespace nb::literals;

// A new CNPJ of the value, for one operation.  Runs Python code.
nb::object cnpj_of(nb::handle value) {
  return misc_global("CNPJ")(value);
}

nb::object is_valid_cnpj_body(Arguments args) {
  return cnpj_of(args[0]).attr("is_valid")("check_dv"_a = args[1]);
}

nb::object sanitize_cnpj_body(Arguments args) {
  return cnpj_of(args[0]).attr("sanitize")("zfill"_a = args[1]);
}

nb::object normalize_cnpj_body(Arguments args) {
  return cnpj_of(args[0]).attr("normalize")("zfill"_a = args[1], "errors"_a = args[2]);
}

nb::object format_cnpj_body(Arguments args) {
  return cnpj_of(args[0]).attr("format")("errors"_a = args[1]);
}

nb::object cnpj_random_body(Arguments args) {
  nb::object drawn = misc_global("CNPJ").attr("generate_random")(args[0]);
  return checked(PyObject_Str(drawn.ptr()));
}

nb::object generate_cnpj_body(Arguments args) {
  log_deprecated("Expression Engine 'generate_cnpj' is deprecated, use 'cnpj_random'.");
  const nb::handle valid_dv[] = {args[0]};
  return framework::call_formula_function(misc_global("func_cnpj_random"), valid_dv, 1);
}

nb::object is_valid_isin_body(Arguments args) {
  return misc_global("is_valid_isin")(args[0], "check_digit"_a = args[1]);
}

const framework::FunctionDescriptor IDENTIFIER_FUNCTIONS[] = {
    {"is_valid_cnpj",
     {{"value"}, {"check_dv", Default::boolean(false)}},
     Apply::elementwise,
     is_valid_cnpj_body},
    {"sanitize_cnpj",
     {{"value"}, {"zfill", Default::boolean(true)}},
     Apply::elementwise,
     sanitize_cnpj_body},
    {"normalize_cnpj",
     {{"value"}, {"zfill", Default::boolean(false)}, {"errors", Default::text("raise")}},
     Apply::elementwise,
     normalize_cnpj_body},
    {"format_cnpj",
     {{"value"}, {"errors", Default::text("raise")}},
     Apply::elementwise,
     format_cnpj_body},
    {"cnpj_random", {{"valid_dv", Default::boolean(false)}}, Apply::whole_value, cnpj_random_body},
    {"is_valid_isin",
     {{"value"}, {"check_digit", Default::boolean(true)}},
     Apply::elementwise,
     is_valid_isin_body},
    {"generate_cnpj",
     {{"valid_dv", Default::boolean(false)}},
     Apply::whole_value,
     generate_cnpj_body},
};

TAMBLIX_FORMULA_FAMILY(miscellaneous, IDENTIFIER_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::miscellaneous
