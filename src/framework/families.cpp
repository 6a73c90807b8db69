/*
 * Collects the descriptor tables that family files register during static initialisation into one
 * process-wide list and serves them three ways: define turns one family's entries into native
 * callables keyed by member name, describe reports every entry's declared shape as plain dicts,
 * and registered_function finds one descriptor by family and name. The registry holds only C++
 * pointers and strings, so registration can run before any Python object exists. The bindings
 * block validates every registered table when the module is bound, then exposes define and
 * describe.
 */
#include "framework/families.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nanobind/stl/string.h>

#include "common/bindings.h"
#include "common/utf8.h"
#include "framework/errors.h"

namespace tamblix::framework {
namespace {

// One registered table. The family and table pointers are kept as given, so they must stay valid
// for the process, as the registration macro's string literal and static array do.
struct FamilyTable {
  const char *family;
  const FunctionDescriptor *table;
  std::size_t count;
  std::string group; // the registering file's stem
};

// Plain C++ data filled at static initialisation; no Python objects.
std::vector<FamilyTable> &registry() {
  // A function-local static is constructed on first use, so registrations from other files' static
  // initialisers find it ready whatever order those files initialise in.
  static std::vector<FamilyTable> tables;
  return tables;
}

// The key is the made callable's member_name(), not the descriptor's name. A clash across two
// tables of the same family is refused too, and the error is raised before any partial dict is
// returned.
nb::dict define(const std::string &family, const std::string &module_name) {
  nb::dict members;
  for (const FamilyTable &t : registry()) {
    if (family != t.family) continue;
    for (std::size_t i = 0; i < t.count; ++i) {
      // Registered tables live for the whole process: a non-owning pointer.
      std::shared_ptr<const FunctionDescriptor> d(&t.table[i], [](const FunctionDescriptor *) {});
      nb::object f = make_native_function(d, module_name);
      nb::str member(as_native_function(f)->member_name().c_str());
      if (members.contains(member))
        raise_error(PyExc_ValueError,
                    "Duplicate member in family " + family + ": " + utf8_of(member));
      members[member] = f;
    }
  }
  return members;
}

// Indexed by the integer value of a parameter's kind, so this order must match the values of the
// kind enumerators.
const char *const KIND_NAMES[] = {"positional_or_keyword", "var_positional", "keyword_only",
                                  "var_keyword"};

// Every registered entry as its table declares it: family, group, name, apply
// ("whole_value" or "elementwise"), doc (or None) and params, a list of
// (name, kind, default) with the default absent for a required or variadic one.
nb::list describe() {
  nb::list entries;
  for (const FamilyTable &t : registry())
    for (std::size_t i = 0; i < t.count; ++i) {
      const FunctionDescriptor &d = t.table[i];
      nb::list params;
      for (const Param &p : d.params) {
        nb::object value = p.default_value.make();
        // A present default is wrapped in a one-element tuple and a missing one gives an empty
        // tuple, so a None default, giving (None,), stays distinct from a required parameter,
        // giving ().
        params.append(nb::make_tuple(p.name, KIND_NAMES[static_cast<int>(p.kind)],
                                     value.is_valid() ? nb::make_tuple(value) : nb::tuple()));
      }
      nb::dict entry;
      entry["family"] = t.family;
      entry["group"] = t.group;
      entry["name"] = d.name;
      entry["apply"] = d.apply == Apply::elementwise ? "elementwise" : "whole_value";
      entry["doc"] = d.doc ? nb::object(nb::str(d.doc)) : nb::none();
      entry["params"] = params;
      entries.append(entry);
    }
  return entries;
}

// For example, "src/math/rounding.cpp" gives "rounding" and "dir\\a.b.cpp" gives "a.b"; a path
// with no dot keeps its whole last part.
std::string file_stem(const char *path) {
  std::string stem(path);
  const std::size_t slash = stem.find_last_of("/\\");
  if (slash != std::string::npos) stem.erase(0, slash + 1);
  const std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos) stem.erase(dot);
  return stem;
}

} // namespace

FamilyRegistration::FamilyRegistration(const char *family, const FunctionDescriptor *table,
                                       std::size_t count, const char *source) {
  registry().push_back({family, table, count, file_stem(source)});
}

// Linear search in registration order; the first table of the family holding the name wins.
const FunctionDescriptor *registered_function(const char *family, const char *name) {
  for (const FamilyTable &t : registry()) {
    if (std::strcmp(family, t.family) != 0) continue;
    for (std::size_t i = 0; i < t.count; ++i)
      if (std::strcmp(name, t.table[i].name) == 0) return &t.table[i];
  }
  return nullptr;
}

} // namespace tamblix::framework

namespace nb = nanobind;

TAMBLIX_BINDINGS(families, 6) {
  namespace fw = tamblix::framework;
  // Runs when the module is bound, after static initialisation has filled the registry, so every
  // table is checked once on import.
  for (const fw::FamilyTable &t : fw::registry())
    for (std::size_t i = 0; i < t.count; ++i)
      fw::validate_descriptor(t.table[i]);
  m.def("define", &fw::define, nb::arg("family"), nb::arg("module_name"),
        "Create the formula functions of `family` for the module `module_name`: "
        "{member name: callable}.");
  m.def("describe", &fw::describe,
        "Every formula function as its descriptor table declares it: a list of dicts "
        "(family, group, name, apply, doc, params).");
}
