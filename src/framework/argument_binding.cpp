/*
 * Binds a call's positional handles and optional keyword dict to a declared parameter list, giving
 * one owned slot per parameter. Positionals fill the leading positional_or_keyword slots and any
 * surplus goes into a tuple for *args. Keywords are matched by name against the named parameters
 * or gathered into the **kwargs dict. Counts are then checked and defaults fill the gaps, with
 * every failure raised as a TypeError whose text is built here.
 */
#include "framework/argument_binding.h"
#include "common/python_calls.h"
#include "common/utf8.h"

#include <nanobind/stl/string.h>

#include <Python.h>

namespace tamblix::framework {

// The text's repr as UTF-8, quotes included, so a parameter a shows as 'a'.
std::string quoted(nb::handle text) {
  return utf8_of(checked(PyObject_Repr(text.ptr())));
}

namespace {

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'"
std::string join_names(const std::vector<std::string> &names) {
  // Callers pass at least one name, since an empty list would index before its start; four names
  // give "'a', 'b', 'c', and 'd'".
  std::size_t n = names.size();
  if (n == 1) return names[0];
  if (n == 2) return names[0] + " and " + names[1];
  std::string out;
  for (std::size_t i = 0; i + 2 < n; ++i)
    out += (i ? ", " : "") + names[i];
  return out + ", " + names[n - 2] + ", and " + names[n - 1];
}

// For example qualname f with two names gives "f() missing 2 required positional arguments: 'a'
// and 'b'".
[[noreturn]] void raise_missing(const std::string &qualname, const char *kind,
                                const std::vector<std::string> &names) {
  raise_type_error(qualname + "() missing " + std::to_string(names.size()) + " required " + kind +
                   " argument" + (names.size() == 1 ? "" : "s") + ": " + join_names(names));
}

[[noreturn]] void raise_with_keyword(const std::string &qualname, const char *what,
                                     nb::handle key) {
  // The %S directive inserts str() of the key, so the quotes around it come from the format.
  PyErr_Format(PyExc_TypeError, "%s() %s '%S'", qualname.c_str(), what, key.ptr());
  throw nb::python_error();
}

nb::object param_name(const Param &p) {
  return nb::str(p.name);
}

} // namespace

std::vector<nb::object> bind_arguments(const std::vector<Param> &params,
                                       const std::vector<nb::object> &defaults,
                                       const std::string &qualname, const nb::handle *positional,
                                       std::size_t count, nb::handle kwargs) {
  const std::size_t total = params.size();
  std::vector<nb::object> slots(total);
  // The defaults vector runs parallel to params, and the later filling assumes the defaulted
  // positional_or_keyword parameters are the last defcount of them.
  std::size_t argcount = 0, defcount = 0;
  std::ptrdiff_t var_args = -1, var_kwargs = -1;
  for (std::size_t i = 0; i < total; ++i) {
    switch (params[i].kind) {
    case ParamKind::positional_or_keyword:
      ++argcount;
      if (defaults[i].is_valid()) ++defcount;
      break;
    case ParamKind::var_positional:
      var_args = static_cast<std::ptrdiff_t>(i);
      break;
    case ParamKind::var_keyword:
      var_kwargs = static_cast<std::ptrdiff_t>(i);
      break;
    case ParamKind::keyword_only:
      break;
    }
  }

  // Positional parameters come first in every valid list.
  std::size_t copied = count < argcount ? count : argcount;
  for (std::size_t i = 0; i < copied; ++i)
    slots[i] = nb::borrow(positional[i]);
  if (var_args >= 0) {
    // The tuple holds only the surplus: with count 5 and argcount 2 it holds positionals 2 to 4,
    // and it is empty when count does not exceed argcount.
    nb::object extra = checked(PyTuple_New(count > argcount ? count - argcount : 0));
    for (std::size_t i = argcount; i < count; ++i)
      PyTuple_SET_ITEM(extra.ptr(), i - argcount, nb::borrow(positional[i]).release().ptr());
    slots[var_args] = extra;
  }
  // A new empty dict on each call, even when no keywords are passed.
  if (var_kwargs >= 0) slots[var_kwargs] = nb::dict();

  if (kwargs.is_valid() && kwargs.ptr() != Py_None) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs.ptr(), &pos, &key, &value)) {
      // Owned: storing a key hashes it, which may run Python code.
      nb::object owned_key = nb::borrow(key), owned_value = nb::borrow(value);
      // Matching reads each key as a str, so any other key type is rejected before the search.
      if (!PyUnicode_Check(key)) raise_type_error(qualname + "() keywords must be strings");
      std::ptrdiff_t found = -1;
      for (std::size_t j = 0; j < total; ++j) {
        ParamKind kind = params[j].kind;
        if ((kind == ParamKind::positional_or_keyword || kind == ParamKind::keyword_only) &&
            PyUnicode_CompareWithASCIIString(key, params[j].name) == 0) {
          found = static_cast<std::ptrdiff_t>(j);
          break;
        }
      }
      if (found < 0) {
        if (var_kwargs < 0) raise_with_keyword(qualname, "got an unexpected keyword argument", key);
        // A keyword no parameter takes goes into the **kwargs dict under its own key.
        if (PyDict_SetItem(slots[var_kwargs].ptr(), key, value) < 0) throw nb::python_error();
        continue;
      }
      // Dict keys are distinct, so a filled slot here can only have come from a positional
      // argument.
      if (slots[found].is_valid())
        raise_with_keyword(qualname, "got multiple values for argument", key);
      slots[found] = nb::borrow(value);
    }
  }

  // For example argcount 2, defcount 1 and count 3 give "f() takes from 1 to 2 positional
  // arguments but 3 were given", with " positional arguments (and 1 keyword-only argument)"
  // inserted after the 3 when one keyword-only argument was given.
  if (count > argcount && var_args < 0) {
    std::size_t kwonly_given = 0;
    for (std::size_t j = 0; j < total; ++j)
      if (params[j].kind == ParamKind::keyword_only && slots[j].is_valid()) ++kwonly_given;
    std::string sig =
        defcount ? "from " + std::to_string(argcount - defcount) + " to " + std::to_string(argcount)
                 : std::to_string(argcount);
    bool plural = defcount ? true : argcount != 1;
    std::string kwonly_sig;
    if (kwonly_given)
      kwonly_sig = std::string(" positional argument") + (count != 1 ? "s" : "") + " (and " +
                   std::to_string(kwonly_given) + " keyword-only argument" +
                   (kwonly_given != 1 ? "s" : "") + ")";
    raise_type_error(qualname + "() takes " + sig + " positional argument" + (plural ? "s" : "") +
                     " but " + std::to_string(count) + kwonly_sig + " " +
                     (count == 1 && !kwonly_given ? "was" : "were") + " given");
  }

  // When count reaches argcount every positional slot is already filled; otherwise keywords may
  // have filled some, so the required ones are checked first and the defaulted ones then take
  // their defaults.
  if (count < argcount) {
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < argcount - defcount; ++i)
      if (!slots[i].is_valid()) missing.push_back(quoted(param_name(params[i])));
    if (!missing.empty()) raise_missing(qualname, "positional", missing);
    for (std::size_t i = argcount - defcount; i < argcount; ++i)
      if (!slots[i].is_valid()) slots[i] = defaults[i];
  }

  // Each unfilled keyword-only parameter takes its default, and all that lack one are reported
  // together.
  std::vector<std::string> missing_kwonly;
  for (std::size_t j = 0; j < total; ++j) {
    if (params[j].kind != ParamKind::keyword_only || slots[j].is_valid()) continue;
    if (defaults[j].is_valid())
      slots[j] = defaults[j];
    else
      missing_kwonly.push_back(quoted(param_name(params[j])));
  }
  if (!missing_kwonly.empty()) raise_missing(qualname, "keyword-only", missing_kwonly);
  return slots;
}

} // namespace tamblix::framework
