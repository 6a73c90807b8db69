/*
 * Keeps one module namespace's interned names and their originals, borrowed from a single owning
 * list, and caches two findings keyed by the namespace's dict version: the bitmask of replaced
 * names and each name's value. A finding is stored only when the version read before the lookup
 * still holds after it, because comparisons and lookups may run Python code that changes the
 * namespace. A version of 0 is never cached.
 */
#include "common/watched_names.h"

#include <algorithm>

#include "common/python_calls.h"

namespace tamblix {

void WatchedNames::attach(nb::handle namespace_, std::vector<Name> names, Equivalent equivalent) {
  nb::list kept;
  kept.append(namespace_);
  std::vector<PyObject *> interned_names, originals;
  for (const Name &name : names) {
    nb::object text = interned(name.name);
    kept.append(text);
    interned_names.push_back(text.ptr());
    if (name.original.is_valid()) kept.append(name.original);
    originals.push_back(name.original.ptr());
  }
  version_ = watch_dict(namespace_.ptr());
  this->namespace_ = namespace_.ptr();
  names_ = std::move(interned_names);
  originals_ = std::move(originals);
  equivalent_ = equivalent;
  // Zero matches no cached version, so the first `replaced` or `value` after attaching looks
  // everything up.
  replaced_version_ = values_version_ = 0;
  values_.assign(names_.size(), nullptr);
  // Whatever was watched before is released last, once nothing points to it.
  Py_XSETREF(kept_, kept.release().ptr());
}

std::uint64_t WatchedNames::replaced_anew(std::uint64_t version) {
  std::uint64_t replaced = 0;
  for (unsigned i = 0; i < names_.size(); ++i) {
    // Names given without an original never set a bit.
    if (!originals_[i]) continue;
    PyObject *found = PyDict_GetItemWithError(namespace_, names_[i]);
    if (!found && PyErr_Occurred()) throw nb::python_error();
    // Owned at once: comparing may run Python code that rebinds the name.
    nb::object value = nb::borrow(found);
    if (!found || !is_original(i, value)) replaced |= std::uint64_t(1) << i;
  }
  if (version != 0 && *version_ == version) {
    replaced_version_ = version;
    replaced_ = replaced;
  }
  return replaced;
}

nb::object WatchedNames::value_anew(unsigned index, std::uint64_t version) {
  // Any change of version drops every cached value, not only this one.
  if (version != values_version_) {
    std::fill(values_.begin(), values_.end(), nullptr);
    values_version_ = version;
  }
  PyObject *found = PyDict_GetItemWithError(namespace_, names_[index]);
  if (!found) {
    if (PyErr_Occurred()) throw nb::python_error();
    return nb::object();
  }
  nb::object value = nb::borrow(found);
  // Kept only when the lookup ran no code that changed the namespace.
  if (version != 0 && *version_ == version) values_[index] = found;
  return value;
}

void WatchedNames::raise_name_error(unsigned index) const {
  PyErr_Format(PyExc_NameError, "name '%U' is not defined", names_[index]);
  throw nb::python_error();
}

} // namespace tamblix
