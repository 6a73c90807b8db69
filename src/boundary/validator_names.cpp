/*
 * Gives the engine the current values of the `validator` module's names, and tells it whether each
 * is still the native original. The first call attaches a WatchedNames to the module's `__dict__`,
 * pairing each name in NAMES with the native module's attribute of that name. Later calls read the
 * values by index, so the order of NAMES, the fields of ValidatorNames and the ValidatorFunction
 * numbers must agree: `_validate_value` is index 0 and `sanitize` is index 5.
 */
#include "boundary/validator_names.h"

#include <vector>

#include "boundary/types.h"
#include "common/module_names.h"
#include "common/watched_names.h"

namespace tamblix::boundary {

namespace {

// In the order of ValidatorNames.
constexpr const char *NAMES[] = {"_validate_value",
                                 "EXTERNAL_SCALAR_TYPES",
                                 "EXTERNAL_VECTORIAL_TYPES",
                                 "INTERNAL_SCALAR_TYPES",
                                 "INTERNAL_VECTORIAL_TYPES",
                                 "sanitize",
                                 "Decimal",
                                 "time",
                                 "Date",
                                 "DateTime",
                                 "DEFAULT_TIME_FORMAT"};
// Eleven names here, and validator_names fills exactly eleven fields: a name added to NAMES needs
// a matching field and initialiser as well.
constexpr unsigned NAME_COUNT = sizeof NAMES / sizeof *NAMES;

} // namespace

// Watched from first use: the module imports this extension.  Every original
// is the native module's attribute of the same name.
WatchedNames detail::validator_watched_names;

WatchedNames &detail::attach_validator_names() {
  // Run first, so the late names are bound on the native module before they are read as originals.
  late_types(); // binds the late names of the native module
  nb::module_ natives = nb::module_::import_(modules::NATIVE_VALIDATOR);
  std::vector<WatchedNames::Name> originals;
  for (const char *name : NAMES)
    originals.push_back({name, natives.attr(name)});
  // The originals go in NAMES order, so index i of the watch is field i of ValidatorNames.
  validator_watched_names.attach(nb::module_::import_(modules::VALIDATOR).attr("__dict__"),
                                 std::move(originals));
  return validator_watched_names;
}

ValidatorNames validator_names() {
  WatchedNames &current = watched_validator_names();
  nb::object values[NAME_COUNT];
  for (unsigned i = 0; i < NAME_COUNT; ++i)
    values[i] = current.value(i);
  return {values[0], values[1], values[2], values[3], values[4],  values[5],
          values[6], values[7], values[8], values[9], values[10]};
}

bool is_native_validator_function(ValidatorFunction name, nb::handle function) {
  // Compares by index, so the enum value must be the name's place in NAMES.
  return watched_validator_names().is_original(static_cast<unsigned>(name), function);
}

} // namespace tamblix::boundary
