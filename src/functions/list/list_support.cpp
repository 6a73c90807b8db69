#include "functions/list/list_support.h"

#include <cmath>
#include <string>
#include <utility>

#include <nanobind/stl/string.h>

#include "common/held_array.h"
#include "common/limits.h"
#include "common/module_names.h"
#include "common/python_calls.h"
#include "common/utf8.h"
#include "common/watched_names.h"
#include "framework/coercion.h"
#include "framework/descriptor.h"
#include "framework/errors.h"
#include "framework/modules.h"

namespace tamblix::functions::list {

nb::object as_any_array(nb::handle value) {
  return checked(PyArray_FromAny(held_list(value).ptr(), nullptr, 0, 0, 0, nullptr));
}

nb::object list_module_attribute(const char *name) {
  return framework::loaded_module(modules::LIST_FUNCTIONS).attr(name);
}

namespace {

// The list module's entry in sys.modules, and the names of ListFunction, in
// its order, in the namespace of the module last called through: each read
// again only after a change of its dict.
WatchedNames module_entry;
WatchedNames called_names;

// The list module as sys.modules holds it now, imported if it is not there.
nb::object list_module() {
  nb::handle modules = PyImport_GetModuleDict();
  if (!module_entry.watches(modules))
    module_entry.attach(modules, {{modules::LIST_FUNCTIONS, nb::object()}});
  nb::object module = module_entry.value_if_any(0);
  return module.is_valid() ? module : framework::loaded_module(modules::LIST_FUNCTIONS);
}

// The family's own function found under a name of ListFunction, with the
// versions of sys.modules and of the module's namespace it was found at: the
// same function is there while neither has changed (versions are never
// reused), and the namespace holds it alive.
struct OwnFound {
  std::uint64_t modules_version = 0, namespace_version = 0;
  const framework::NativeFunction *function = nullptr;
};
OwnFound own_found[4]; // by ListFunction

// The versions that a finding is remembered at; 0 for either when unknown.
std::pair<std::uint64_t, std::uint64_t> versions_now() {
  return {module_entry.version(), called_names.version()};
}

// The list module's name `which` as the module holds it now: the module's own
// namespace first (where a rebinding lands), then the host's full attribute
// look-up for anything else.
struct LookedUp {
  nb::object function;
  bool in_namespace;
  PyObject *namespace_; // compared only
};
LookedUp look_up(ListFunction which) {
  nb::object module = list_module();
  PyObject *namespace_ = PyModule_GetDict(module.ptr());
  if (!namespace_) throw nb::python_error();
  if (!called_names.watches(namespace_))
    called_names.attach(namespace_, {{"func_at", nb::object()},
                                     {"func_len", nb::object()},
                                     {"func_sort", nb::object()},
                                     {"np_sort", nb::object()}});
  const auto index = static_cast<unsigned>(which);
  nb::object function = called_names.value_if_any(index);
  const bool in_namespace = function.is_valid();
  if (!in_namespace) function = module.attr(called_names.name(index));
  return {std::move(function), in_namespace, namespace_};
}

} // namespace

nb::object list_function(ListFunction which) {
  return look_up(which).function;
}

nb::object call_list_function(ListFunction which, framework::Body own_body,
                              std::initializer_list<nb::handle> args) {
  const auto index = static_cast<unsigned>(which);
  const OwnFound &found = own_found[index];
  const auto versions = versions_now();
  if (found.function && versions.first != 0 && versions.second != 0 &&
      versions == std::make_pair(found.modules_version, found.namespace_version))
    return found.function->call(args.begin(), args.size());

  const LookedUp now = look_up(which);
  const framework::NativeFunction *native = framework::as_native_function(now.function);
  if (!native || native->descriptor().body != own_body)
    return framework::call_formula_function(now.function, args.begin(), args.size());
  // Remembered only when the look-ups ran no code that changed what they read.
  if (now.in_namespace && versions_now() == versions && called_names.watches(now.namespace_))
    own_found[index] = {versions.first, versions.second, native};
  return native->call(args.begin(), args.size());
}

void check_joined_size(std::initializer_list<nb::handle> pieces) {
  BuiltSize size;
  for (nb::handle piece : pieces)
    size.add(piece);
  check_value_size(size.size(), size.largest());
}

nb::object sliced(nb::handle value, nb::handle start, nb::handle stop, nb::handle step) {
  nb::object bounds = checked(PySlice_New(start.ptr(), stop.ptr(), step.ptr()));
  return checked(PyObject_GetItem(value.ptr(), bounds.ptr()));
}

std::optional<ArrayLayout> layout_if_array(nb::handle value) {
  if (!PyArray_Check(value.ptr())) return std::nullopt;
  return std::optional<ArrayLayout>(std::in_place, array_of(value));
}

void raise_indexing_error(nb::handle value, const std::optional<ArrayLayout> &read) {
  if (read && !read->holds(array_of(value)) && PyErr_ExceptionMatches(PyExc_IndexError)) {
    PyErr_Clear();
    framework::raise_error(PyExc_ValueError,
                           "The array changed while it was indexed by masks or positions made "
                           "for it as it was.");
  }
  throw nb::python_error();
}

namespace {

PyArray_Descr *descr_of(nb::handle element_type) {
  return reinterpret_cast<PyArray_Descr *>(element_type.ptr());
}

bool is_text_kind(char kind) {
  return kind == 'U' || kind == 'S';
}

bool is_number_kind(char kind) {
  return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f' || kind == 'c';
}

bool is_integer_kind(char kind) {
  return kind == 'i' || kind == 'u';
}

bool is_inexact_kind(char kind) {
  return kind == 'f' || kind == 'c';
}

// np.array(value, dtype=element_type): NumPy's own conversion of the value.
nb::object converted(nb::handle value, PyArray_Descr *element_type) {
  Py_INCREF(element_type); // stolen by PyArray_FromAny
  return checked(PyArray_FromAny(value.ptr(), element_type, 0, 0,
                                 NPY_ARRAY_ENSURECOPY | NPY_ARRAY_FORCECAST, nullptr));
}

bool same_entry(PyObject *a, PyObject *b) {
  if (PyFloat_Check(a) && PyFloat_Check(b) && std::isnan(PyFloat_AS_DOUBLE(a)) &&
      std::isnan(PyFloat_AS_DOUBLE(b)))
    return true;
  const int equal = PyObject_RichCompareBool(a, b, Py_EQ);
  if (equal < 0) throw nb::python_error();
  return equal == 1;
}

// The entries of an array, in C order, as host values (an int, a float, the
// object an object array holds).
struct Entries {
  explicit Entries(nb::handle array) : flat(checked(PyArray_Ravel(array_of(array), NPY_CORDER))) {}
  npy_intp size() const { return PyArray_SIZE(array_of(flat)); }
  nb::object operator[](npy_intp i) const {
    PyArrayObject *arr = array_of(flat);
    return checked(PyArray_GETITEM(arr, static_cast<char *>(PyArray_GETPTR1(arr, i))));
  }
  nb::object flat;
};

// Whether every entry of `value` (as np.array reads it: `own` is its element
// type) stored into `element_type` reads back as the same host value,
// compared as the host compares an int with a float, exactly: 2**53 + 1 is
// not held by float64, 2.5 not by an integer type, NaN holds NaN.  An integer
// that NumPy refuses as out of the type's range (300 into int8, 10**400 into
// float64) is not held either; any other refusal, a float's included, raises
// NumPy's error.  Both sides are new arrays of our own, which the comparisons
// (Python code) cannot reach.
bool held_exactly(nb::handle value, PyArray_Descr *own, PyArray_Descr *element_type) {
  Py_INCREF(element_type); // stolen by PyArray_FromAny
  PyObject *raw = PyArray_FromAny(value.ptr(), element_type, 0, 0,
                                  NPY_ARRAY_ENSURECOPY | NPY_ARRAY_FORCECAST, nullptr);
  if (!raw) {
    const bool integers = is_integer_kind(own->kind) || own->kind == 'O';
    if (!integers || !PyErr_ExceptionMatches(PyExc_OverflowError)) throw nb::python_error();
    PyErr_Clear();
    return false;
  }
  const Entries stored(nb::steal(raw));
  const Entries given(converted(value, own));
  if (stored.size() != given.size()) return false;
  for (npy_intp i = 0; i < given.size(); ++i)
    if (!same_entry(stored[i].ptr(), given[i].ptr())) return false;
  return true;
}

// Whether every integer of the array lies strictly within +-2**d, d the
// significand digits of the inexact `element_type`: each is then held exactly,
// with no entry compared (a sufficient test, read as doubles: an integer of
// 2**d or more never reads as less).
bool integers_below_significand(nb::handle values, PyArray_Descr *element_type) {
  PyArrayObject *array = array_of(values);
  if (PyArray_SIZE(array) == 0) return true;
  const npy_intp size = PyDataType_ELSIZE(element_type);
  const npy_intp part = element_type->kind == 'c' ? size / 2 : size; // of a real number
  const double bound = std::ldexp(1.0, part == 2 ? 11 : part == 4 ? 24 : 53);
  nb::object low = checked(PyArray_Min(array, NPY_RAVEL_AXIS, nullptr));
  nb::object high = checked(PyArray_Max(array, NPY_RAVEL_AXIS, nullptr));
  const double least = PyFloat_AsDouble(low.ptr()), greatest = PyFloat_AsDouble(high.ptr());
  if (PyErr_Occurred()) throw nb::python_error();
  return -bound < least && greatest < bound;
}

// The width in characters (or bytes) of the value's own text form.
npy_intp text_width(nb::handle value, char kind) {
  PyArray_Descr *unsized = PyArray_DescrNewFromType(kind == 'U' ? NPY_UNICODE : NPY_STRING);
  if (!unsized) throw nb::python_error();
  nb::object text = converted(value, unsized);
  Py_DECREF(unsized);
  const npy_intp bytes = PyArray_ITEMSIZE(array_of(text));
  return kind == 'U' ? bytes / 4 : bytes;
}

// element_type_holding of a value of our own (held_entries): it is converted
// through its entries' own code (a float(), a str()), which NumPy runs with
// each entry borrowed.
nb::object type_holding_held(nb::handle element_type, nb::handle value) {
  // np.dtype(element_type): the same object for a dtype, NumPy's TypeError for
  // what names no element type.
  PyArray_Descr *target = nullptr;
  if (!PyArray_DescrConverter(element_type.ptr(), &target)) throw nb::python_error();
  nb::object target_owner = nb::steal(reinterpret_cast<PyObject *>(target));
  nb::object value_array = checked(PyArray_FromAny(value.ptr(), nullptr, 0, 0, 0, nullptr));
  // Held: the conversions below may let another thread retype the value.
  nb::object own_owner = nb::borrow(reinterpret_cast<PyObject *>(PyArray_DESCR(array_of(value_array))));
  auto *own = descr_of(own_owner);
  const char target_kind = target->kind, own_kind = own->kind;
  const bool text_target = is_text_kind(target_kind);
  if (!text_target && !is_number_kind(target_kind)) return target_owner;
  if (!text_target && is_text_kind(own_kind)) return target_owner;
  nb::object promoted = nb::steal(reinterpret_cast<PyObject *>(PyArray_PromoteTypes(target, own)));
  if (!promoted.is_valid()) throw nb::python_error();
  // Integers into an inexact type of the same promotion may still be cut.
  const bool integers_into_inexact = is_integer_kind(own_kind) && is_inexact_kind(target_kind);
  if (PyArray_EquivTypes(target, descr_of(promoted)) && !integers_into_inexact) return target_owner;
  if (text_target) {
    const npy_intp capacity =
        target_kind == 'U' ? PyDataType_ELSIZE(target) / 4 : PyDataType_ELSIZE(target);
    return text_width(value, target_kind) <= capacity ? target_owner : promoted;
  }
  if (integers_into_inexact && integers_below_significand(value_array, target)) return target_owner;
  if (held_exactly(value, own, target)) return target_owner;
  if (descr_of(promoted)->type_num == NPY_OBJECT || held_exactly(value, own, descr_of(promoted)))
    return promoted;
  return nb::steal(reinterpret_cast<PyObject *>(PyArray_DescrFromType(NPY_OBJECT)));
}

// Whether the entries of the value are all text or numbers, which a text type
// stores as what they read as; none, a date or any other object would be
// stored as its text form, another value.
bool only_text_and_numbers(nb::handle value_array) {
  const char kind = PyArray_DESCR(array_of(value_array))->kind;
  if (kind != 'O') return is_text_kind(kind) || is_number_kind(kind);
  const Entries entries(value_array);
  for (npy_intp i = 0; i < entries.size(); ++i) {
    nb::object entry = entries[i];
    PyObject *e = entry.ptr();
    if (!(PyUnicode_Check(e) || PyBytes_Check(e) || PyLong_Check(e) || PyFloat_Check(e) ||
          PyComplex_Check(e) || PyArray_IsScalar(e, Number) || PyArray_IsScalar(e, Bool) ||
          PyArray_IsScalar(e, Character)))
      return false;
  }
  return true;
}

// Whether storing `value` into `element_type` changes it where the element
// type's own promotion sees nothing: text into booleans (any non-empty text
// is stored as True), none or another object into text (None as "None").
bool changed_in_place(PyArray_Descr *element_type, nb::handle value) {
  nb::object value_array = as_any_array(value);
  if (element_type->kind == 'b') return is_text_kind(PyArray_DESCR(array_of(value_array))->kind);
  return is_text_kind(element_type->kind) && !only_text_and_numbers(value_array);
}

} // namespace

nb::object element_type_holding(nb::handle element_type, nb::handle value) {
  return type_holding_held(element_type, held_entries(value));
}

void check_held_whole(nb::handle arr, nb::handle given_value) {
  if (!PyArray_Check(arr.ptr())) return;
  nb::object value = held_entries(given_value); // see type_holding_held
  // Held: the checks run Python code, which may retype the array.
  nb::object element_type = nb::borrow(reinterpret_cast<PyObject *>(PyArray_DESCR(array_of(arr))));
  PyArray_Descr *descr = descr_of(element_type);
  // None is stored into floats as NaN, nothing lost.
  if (descr->kind == 'f' && value.is_none()) return;
  nb::object holding = type_holding_held(element_type, value);
  if (holding.ptr() == element_type.ptr() && !changed_in_place(descr, value)) return;
  nb::object text = checked(
      PyUnicode_FromFormat("Value %R cannot be stored whole in an array of element type %S.",
                           value.ptr(), element_type.ptr()));
  framework::raise_error(PyExc_ValueError, utf8_of(text));
}

} // namespace tamblix::functions::list
