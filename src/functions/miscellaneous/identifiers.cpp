// is_valid_cnpj, sanitize_cnpj, normalize_cnpj, format_cnpj, cnpj_random,
// generate_cnpj (deprecated) and is_valid_isin: company-registry numbers and
// securities identifiers, by the sibling's CNPJ and is_valid_isin as the
// module binds them (called directly while they are the sibling's own).
#include <cstdint>
#include <vector>

#include "common/held_array.h"
#include "common/host_items.h"
#include "common/interrupts.h"
#include "common/numpy.h"
#include "common/object_arrays.h"
#include "common/python_calls.h"
#include "framework/elementwise.h"
#include "framework/families.h"
#include "functions/miscellaneous/misc_support.h"
#include "platform/services/cnpj.h"
#include "platform/services/isin.h"

namespace tamblix::functions::miscellaneous {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;
using namespace nb::literals;

// One element-wise identifier function: its work for one value by the
// sibling's own code, and by the name the module binds.
struct Identifier {
  const char *bound_name;                      // CNPJ or is_valid_isin in the module
  const char *submodule, *native_name;         // where the sibling's own lives
  nb::object (*native)(nb::handle, Arguments); // args[0] is not read
  nb::object (*by_name)(nb::handle bound, nb::handle, Arguments);
};

nb::object valid_cnpj(nb::handle value, Arguments args) {
  return nb::bool_(services::cnpj_is_valid(value, args[1]));
}
nb::object valid_cnpj_by_name(nb::handle cnpj, nb::handle value, Arguments args) {
  return cnpj(value).attr("is_valid")("check_dv"_a = args[1]);
}
nb::object sanitized_cnpj(nb::handle value, Arguments args) {
  return services::cnpj_sanitize(value, args[1]);
}
nb::object sanitized_cnpj_by_name(nb::handle cnpj, nb::handle value, Arguments args) {
  return cnpj(value).attr("sanitize")("zfill"_a = args[1]);
}
nb::object normalized_cnpj(nb::handle value, Arguments args) {
  return services::cnpj_normalize(value, args[1], args[2]);
}
nb::object normalized_cnpj_by_name(nb::handle cnpj, nb::handle value, Arguments args) {
  return cnpj(value).attr("normalize")("zfill"_a = args[1], "errors"_a = args[2]);
}
nb::object formatted_cnpj(nb::handle value, Arguments args) {
  return services::cnpj_format(value, args[1]);
}
nb::object formatted_cnpj_by_name(nb::handle cnpj, nb::handle value, Arguments args) {
  return cnpj(value).attr("format")("errors"_a = args[1]);
}
nb::object valid_isin(nb::handle value, Arguments args) {
  return nb::bool_(services::is_valid_isin(value, args[1]));
}
nb::object valid_isin_by_name(nb::handle check, nb::handle value, Arguments args) {
  return check(value, "check_digit"_a = args[1]);
}

constexpr Identifier VALID_CNPJ{"CNPJ", "cnpj", "CNPJ", valid_cnpj, valid_cnpj_by_name};
constexpr Identifier SANITIZED_CNPJ{"CNPJ", "cnpj", "CNPJ", sanitized_cnpj, sanitized_cnpj_by_name};
constexpr Identifier NORMALIZED_CNPJ{"CNPJ", "cnpj", "CNPJ", normalized_cnpj,
                                     normalized_cnpj_by_name};
constexpr Identifier FORMATTED_CNPJ{"CNPJ", "cnpj", "CNPJ", formatted_cnpj, formatted_cnpj_by_name};
constexpr Identifier VALID_ISIN{"is_valid_isin", "isin", "is_valid_isin", valid_isin,
                                valid_isin_by_name};

// The module's name as bound now, or nothing while it is the sibling's own.
// Runs Python code.
nb::object replaced(const Identifier &identifier) {
  nb::object bound = misc_global(identifier.bound_name);
  return is_native(bound, identifier.submodule, identifier.native_name) ? nb::object() : bound;
}

template <const Identifier &Id> nb::object identifier_body(Arguments args) {
  nb::object bound = replaced(Id);
  return bound.is_valid() ? Id.by_name(bound, args[0], args) : Id.native(args[0], args);
}

// A one-dimensional array with the sibling's own code, the names looked up
// once.  An entry's code, a flag's truth test and a poll run Python code,
// which may reshape, retype or resize the host's array: an object array is
// walked as the host's own (object_arrays.h), any other read through a view
// of its own (held_array.h).
template <const Identifier &Id> nb::object identifier_shortcut(nb::handle array, Arguments args) {
  nb::object held = typed_view(array);
  auto *arr = reinterpret_cast<PyArrayObject *>(held.ptr());
  if (PyArray_NDIM(arr) != 1 || replaced(Id).is_valid()) return nb::object();
  std::vector<nb::object> results;
  results.reserve(static_cast<std::size_t>(PyArray_DIM(arr, 0)));
  if (PyArray_TYPE(arr) == NPY_OBJECT) {
    for_each_object(held, [&](nb::handle element, npy_intp) {
      results.push_back(Id.native(element, args));
    });
    return framework::array_from_results(results);
  }
  const npy_intp n = PyArray_DIM(arr, 0);
  const std::int32_t work = item_work(held);
  for (npy_intp i = 0; i < n; ++i) {
    poll_interrupts(work);
    nb::object element =
        checked(PyArray_GETITEM(arr, static_cast<char *>(PyArray_GETPTR1(arr, i))));
    results.push_back(Id.native(element, args));
  }
  return framework::array_from_results(results);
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

const framework::FunctionDescriptor IDENTIFIER_FUNCTIONS[] = {
    {"is_valid_cnpj",
     {{"value"}, {"check_dv", Default::boolean(false)}},
     Apply::elementwise,
     identifier_body<VALID_CNPJ>,
     nullptr,
     identifier_shortcut<VALID_CNPJ>},
    {"sanitize_cnpj",
     {{"value"}, {"zfill", Default::boolean(true)}},
     Apply::elementwise,
     identifier_body<SANITIZED_CNPJ>,
     nullptr,
     identifier_shortcut<SANITIZED_CNPJ>},
    {"normalize_cnpj",
     {{"value"}, {"zfill", Default::boolean(false)}, {"errors", Default::text("raise")}},
     Apply::elementwise,
     identifier_body<NORMALIZED_CNPJ>,
     nullptr,
     identifier_shortcut<NORMALIZED_CNPJ>},
    {"format_cnpj",
     {{"value"}, {"errors", Default::text("raise")}},
     Apply::elementwise,
     identifier_body<FORMATTED_CNPJ>,
     nullptr,
     identifier_shortcut<FORMATTED_CNPJ>},
    {"cnpj_random", {{"valid_dv", Default::boolean(false)}}, Apply::whole_value, cnpj_random_body},
    {"is_valid_isin",
     {{"value"}, {"check_digit", Default::boolean(true)}},
     Apply::elementwise,
     identifier_body<VALID_ISIN>,
     nullptr,
     identifier_shortcut<VALID_ISIN>},
    {"generate_cnpj",
     {{"valid_dv", Default::boolean(false)}},
     Apply::whole_value,
     generate_cnpj_body},
};

TAMBLIX_FORMULA_FAMILY(miscellaneous, IDENTIFIER_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::miscellaneous
