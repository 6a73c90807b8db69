#include "functions/list/list_support.h"

#include <cmath>
#include <string>
#include <utility>

#include <nanobind/stl/string.h>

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
  return checked(PyArray_FromAny(value.ptr(), nullptr, 0, 0, 0, nullptr));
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

// The value stored into `element_type` and read back under `promoted` equals
// the value read directly under `promoted`, entry by entry (NaN equals NaN).
bool survives(nb::handle value, PyArray_Descr *element_type, PyArray_Descr *promoted) {
  Py_INCREF(promoted);
  nb::object back =
      checked(PyArray_CastToType(array_of(converted(value, element_type)), promoted, 0));
  nb::object direct = converted(value, promoted);
  const npy_intp size = PyArray_SIZE(array_of(direct));
  if (PyArray_SIZE(array_of(back)) != size) return false;
  nb::object back_flat = checked(PyArray_Ravel(array_of(back), NPY_CORDER));
  nb::object direct_flat = checked(PyArray_Ravel(array_of(direct), NPY_CORDER));
  // Owned entries: a comparison runs Python code that may drop either array's
  // hold on them.
  for (npy_intp i = 0; i < size; ++i) {
    nb::object a = checked(PySequence_GetItem(back_flat.ptr(), i));
    nb::object b = checked(PySequence_GetItem(direct_flat.ptr(), i));
    if (!same_entry(a.ptr(), b.ptr())) return false;
  }
  return true;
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

} // namespace

nb::object element_type_holding(nb::handle element_type, nb::handle value) {
  // np.dtype(element_type): the same object for a dtype, NumPy's TypeError for
  // what names no element type.
  PyArray_Descr *target = nullptr;
  if (!PyArray_DescrConverter(element_type.ptr(), &target)) throw nb::python_error();
  nb::object target_owner = nb::steal(reinterpret_cast<PyObject *>(target));
  nb::object value_array = checked(PyArray_FromAny(value.ptr(), nullptr, 0, 0, 0, nullptr));
  PyArray_Descr *own = PyArray_DESCR(array_of(value_array));
  const char target_kind = target->kind, own_kind = own->kind;
  const bool text_target = is_text_kind(target_kind);
  if (!text_target && !is_number_kind(target_kind)) return target_owner;
  if (!text_target && is_text_kind(own_kind)) return target_owner;
  nb::object promoted = nb::steal(reinterpret_cast<PyObject *>(PyArray_PromoteTypes(target, own)));
  if (!promoted.is_valid()) throw nb::python_error();
  if (PyArray_EquivTypes(target, descr_of(promoted))) return target_owner;
  if (text_target) {
    const npy_intp capacity =
        target_kind == 'U' ? PyDataType_ELSIZE(target) / 4 : PyDataType_ELSIZE(target);
    return text_width(value, target_kind) <= capacity ? target_owner : promoted;
  }
  return survives(value, target, descr_of(promoted)) ? target_owner : promoted;
}

namespace {

// Whether storing `value` into `element_type` changes it where the element
// type's own promotion sees nothing: text into booleans (any non-empty text
// is stored as True), an integer into floats that do not hold it exactly.
bool changed_in_place(PyArray_Descr *element_type, nb::handle value) {
  nb::object value_array = as_any_array(value);
  PyArray_Descr *own = PyArray_DESCR(array_of(value_array));
  if (element_type->kind == 'b') return is_text_kind(own->kind);
  if (element_type->kind != 'f' || (own->kind != 'i' && own->kind != 'u')) return false;
  return !survives(value, element_type, own);
}

} // namespace

void check_held_whole(nb::handle arr, nb::handle value) {
  if (!PyArray_Check(arr.ptr())) return;
  PyArray_Descr *descr = PyArray_DESCR(array_of(arr));
  // None is stored into floats as NaN, nothing lost.
  if (descr->kind == 'f' && value.is_none()) return;
  nb::handle element_type = reinterpret_cast<PyObject *>(descr);
  nb::object holding = element_type_holding(element_type, value);
  if (holding.ptr() == element_type.ptr() && !changed_in_place(descr, value)) return;
  nb::object text = checked(
      PyUnicode_FromFormat("Value %R cannot be stored whole in an array of element type %S.",
                           value.ptr(), element_type.ptr()));
  framework::raise_error(PyExc_ValueError, utf8_of(text));
}

} // namespace tamblix::functions::list
