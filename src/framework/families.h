// Registration of the formula families' descriptor tables.
//
// A family source file adds its table at static initialisation:
//
//   const framework::FunctionDescriptor ROUNDING[] = {...};
//   TAMBLIX_FORMULA_FAMILY(math, ROUNDING);
//
// and the family's Python module creates the callables when it is imported:
//
//   from tamblix._native import families as _families
//   globals().update(_families.define("math", __name__))
//
// `define(family, module_name)` returns {member name: callable} for every entry
// of every table registered under `family` (in registration order), raising
// ValueError when two entries of a family share a name.  Every registered table
// is validated when the extension is imported.  `describe()` lists every entry
// as its table declares it, for the function reference (tools/function_reference.py).
#pragma once

#include <cstddef>

#include "framework/descriptor.h"

namespace tamblix::framework {

struct FamilyRegistration {
  // `source` is the registering file (__FILE__): its stem names the table's group.
  FamilyRegistration(const char *family, const FunctionDescriptor *table, std::size_t count,
                     const char *source);
};

// The registered descriptor of `family` named `name` (the one its callable is
// made from), or nullptr.
const FunctionDescriptor *registered_function(const char *family, const char *name);

} // namespace tamblix::framework

#define TAMBLIX_FAMILY_CONCAT2(a, b) a##b
#define TAMBLIX_FAMILY_CONCAT(a, b) TAMBLIX_FAMILY_CONCAT2(a, b)
#define TAMBLIX_FORMULA_FAMILY(family, table)                                                      \
  static ::tamblix::framework::FamilyRegistration TAMBLIX_FAMILY_CONCAT(                           \
      tamblix_family_##family##_, __LINE__)(#family, table, sizeof(table) / sizeof(table[0]), __FILE__)
