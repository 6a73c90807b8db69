// The module-level names that native code reads at every use, as the module's
// own code would, and whether each still holds its original.  A native path
// stands for the originals, so it is taken only while the names it stands for
// hold them; the facade, the validator and the evaluator each watch their
// module's names with one of these.
//
// The one invalidation rule: what was found (which names are replaced, and
// the values read) is kept while the module's namespace keeps the version it
// had when it was found, and is found anew after any change to the namespace
// (an assignment or a deletion, through the module or through its dict).  The
// version is the namespace's dict version (common/dict_version.h), which the
// namespace has from `attach` on.
#pragma once

#include <cstdint>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/dict_version.h"

namespace tamblix {

namespace nb = nanobind;

class WatchedNames {
public:
  struct Name {
    const char *name;
    nb::object original; // none given: the name is only read, never compared
  };
  // Whether `value`, which is not the original object itself, counts as the
  // original of name `index` anyway.  May run Python code.
  using Equivalent = bool (*)(unsigned index, nb::handle value);

  // Watches `namespace_` (a module's dict) for `names`, whose order gives the
  // indices used below; replaces whatever was watched before.
  void attach(nb::handle namespace_, std::vector<Name> names, Equivalent equivalent = nullptr);
  bool attached() const { return namespace_ != nullptr; }

  // Bit i is set when name i is missing or does not hold its original.  Runs
  // Python code (`equivalent`; the comparisons of a namespace's own keys).
  std::uint64_t replaced() {
    const std::uint64_t version = *version_;
    return version != 0 && version == replaced_version_ ? replaced_ : replaced_anew(version);
  }

  // The current value of name `index`, owned.  Raises the host's NameError
  // ("name '<name>' is not defined") when the module has no such name.  Runs
  // Python code as `replaced` does.
  nb::object value(unsigned index) {
    nb::object found = value_if_any(index);
    if (!found.is_valid()) raise_name_error(index);
    return found;
  }

  // The same, or an empty object when the module has no such name.
  nb::object value_if_any(unsigned index) {
    const std::uint64_t version = *version_;
    if (version != 0 && version == values_version_ && values_[index])
      return nb::borrow(values_[index]);
    return value_anew(index, version);
  }

  // Name `index` as an interned str.
  nb::handle name(unsigned index) const { return names_[index]; }

  // Whether `namespace_` is the namespace watched.
  bool watches(nb::handle namespace_) const { return namespace_.ptr() == this->namespace_; }

  // The watched namespace's version now (0 when unknown, or before `attach`):
  // what a caller that remembers a finding of its own compares it with.
  std::uint64_t version() const { return version_ ? *version_ : 0; }

  // Whether `value` is the original of name `index`.  Runs Python code.
  bool is_original(unsigned index, nb::handle value) const {
    if (value.ptr() == originals_[index]) return true;
    return equivalent_ && originals_[index] && equivalent_(index, value);
  }

private:
  std::uint64_t replaced_anew(std::uint64_t version);
  nb::object value_anew(unsigned index, std::uint64_t version);
  [[noreturn]] void raise_name_error(unsigned index) const;

  // A list that owns the namespace, the names and the originals (the pointers
  // below are borrowed from it): released when another namespace is attached,
  // never at exit, so that finalizers that run while the interpreter ends find
  // them all.
  PyObject *kept_ = nullptr;
  PyObject *namespace_ = nullptr;
  const std::uint64_t *version_ = nullptr; // the namespace's version
  std::vector<PyObject *> names_;     // interned
  std::vector<PyObject *> originals_; // null: never compared
  Equivalent equivalent_ = nullptr;
  std::uint64_t replaced_version_ = 0, replaced_ = 0;
  std::uint64_t values_version_ = 0;
  std::vector<PyObject *> values_; // borrowed from the namespace at values_version_
};

} // namespace tamblix
