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

struct FamilyTable {
  const char *family;
  const FunctionDescriptor *table;
  std::size_t count;
};

// Plain C++ data filled at static initialisation; no Python objects.
std::vector<FamilyTable> &registry() {
  static std::vector<FamilyTable> tables;
  return tables;
}

nb::dict define(const std::string &family, const std::string &module_name) {
  nb::dict members;
  for (const FamilyTable &t : registry()) {
    if (family != t.family) continue;
    for (std::size_t i = 0; i < t.count; ++i) {
      // Registered tables live for the whole process: a non-owning pointer.
      std::shared_ptr<const FunctionDescriptor> d(&t.table[i], [](const FunctionDescriptor *) {});
      nb::object f = make_native_function(d, module_name);
      nb::str member(nb::cast<const NativeFunction &>(f).member_name().c_str());
      if (members.contains(member))
        raise_error(PyExc_ValueError,
                    "Duplicate member in family " + family + ": " + utf8_of(member));
      members[member] = f;
    }
  }
  return members;
}

} // namespace

FamilyRegistration::FamilyRegistration(const char *family, const FunctionDescriptor *table,
                                       std::size_t count) {
  registry().push_back({family, table, count});
}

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
  for (const fw::FamilyTable &t : fw::registry())
    for (std::size_t i = 0; i < t.count; ++i)
      fw::validate_descriptor(t.table[i]);
  m.def("define", &fw::define, nb::arg("family"), nb::arg("module_name"),
        "Create the formula functions of `family` for the module `module_name`: "
        "{member name: callable}.");
}
