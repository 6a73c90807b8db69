/*
 * Turns declarative function descriptors into Python callables and runs them. Default::make builds
 * each default value, and validate_descriptor checks the parameter list against the host's
 * ordering rules. NativeFunction keeps the descriptor and its defaults. It calls a whole-value
 * function through a stack fast path or through bind_arguments, and an element-wise function by
 * emulating `wrapper(value, *args, **kwargs)` and handing each element to apply_elementwise. Each
 * callable is an instance of a heap type built once in TAMBLIX_BINDINGS. That type must exist
 * before make_native_function allocates from it and as_native_function compares against it.
 */
#include "framework/descriptor.h"

#include <set>
#include <stdexcept>

#include <structmember.h>

#include "common/bindings.h"
#include "common/depth.h"
#include "common/exceptions.h"
#include "common/module_names.h"
#include "common/python_calls.h"
#include "common/utf8.h"
#include "framework/argument_binding.h"
#include "framework/argument_count.h"
#include "framework/elementwise.h"
#include <nanobind/stl/string.h>

namespace tamblix::framework {

using namespace nb::literals;

// An empty object stands for "no default", and NativeFunction reads it as a required parameter; a
// computed default calls its function now, at definition time.
nb::object Default::make() const {
  switch (kind) {
  case Kind::required:
    return nb::object();
  case Kind::none:
    return nb::none();
  case Kind::boolean:
    return nb::bool_(boolean_value);
  case Kind::integer:
    return nb::int_(integer_value);
  case Kind::real:
    return nb::float_(real_value);
  case Kind::text:
    return nb::str(text_value);
  case Kind::computed:
    return compute();
  }
  // Reached only for a kind outside the listed enumerators, which then also counts as required.
  return nb::object();
}

// Walks the parameters once, keeping a stage and whether a default has been seen. For example, (a,
// b=1, *args, c, **kw) passes, (a=1, b) fails because a required parameter follows a default, and
// (**kw, a) fails because positional parameters must come first.
void validate_descriptor(const FunctionDescriptor &d) {
  auto fail = [&](const std::string &why) {
    throw std::logic_error(std::string("formula function ") + (d.name ? d.name : "?") + ": " + why);
  };
  if (!d.name || !d.body) fail("a name and a body are required");
  if (d.shortcut && d.apply != Apply::elementwise)
    fail("only element-wise functions take an array shortcut");
  std::set<std::string> names;
  int stage = 0; // 0 positional, 1 after *args, 2 after **kwargs
  bool seen_default = false;
  for (const Param &p : d.params) {
    // A null name or a duplicate fails; insert reports a repeat through `.second == false`.
    if (!p.name || !names.insert(p.name).second) fail("parameter names must be unique");
    bool variadic = p.kind == ParamKind::var_positional || p.kind == ParamKind::var_keyword;
    if (variadic && !p.default_value.is_required()) fail("a variadic parameter has no default");
    switch (p.kind) {
    case ParamKind::positional_or_keyword:
      if (stage > 0) fail("positional parameters come first");
      if (p.default_value.is_required() && seen_default)
        fail("a required parameter follows one with a default");
      seen_default = seen_default || !p.default_value.is_required();
      break;
    case ParamKind::var_positional:
      if (stage > 0) fail("one *args, before keyword-only parameters");
      stage = 1;
      break;
    case ParamKind::keyword_only:
      if (stage > 1) fail("keyword-only parameters precede **kwargs");
      // A keyword-only parameter also moves the stage to 1, so a later positional parameter or
      // *args is refused even when no *args came before it.
      stage = 1;
      break;
    case ParamKind::var_keyword:
      if (stage > 1) fail("one **kwargs, last");
      stage = 2;
      break;
    }
  }
}

// `member_name_` is built in the initializer list from `descriptor_`, which is declared earlier
// and so is already moved in.
NativeFunction::NativeFunction(std::shared_ptr<const FunctionDescriptor> descriptor,
                               std::vector<nb::object> defaults)
    : descriptor_(std::move(descriptor)), defaults_(std::move(defaults)),
      member_name_(std::string("func_") + descriptor_->name) {
  const std::vector<Param> &params = descriptor_->params;
  // Padding with empty objects lets every parameter index into `defaults_`; an entry left empty
  // makes that parameter required.
  defaults_.resize(params.size());
  // The fast path fills a stack array of MAX_PARAMS slots, so it is enabled only for whole-value
  // functions with at most that many parameters, all positional-or-keyword.
  positional_only_ = descriptor_->apply == Apply::whole_value && params.size() <= MAX_PARAMS;
  for (std::size_t i = 0; i < params.size(); ++i) {
    positional_only_ = positional_only_ && params[i].kind == ParamKind::positional_or_keyword;
    // `required_` ends as one past the last parameter without a default. For example, (value,
    // precision=0) with defaults [empty, 0] gives 1.
    if (!defaults_[i].is_valid()) required_ = i + 1;
  }
}

namespace {

// `slots` owns the bound objects and outlives the body call, so the handles stay valid throughout
// it.
nb::object invoke(const FunctionDescriptor &d, const std::vector<nb::object> &slots) {
  std::vector<nb::handle> handles(slots.begin(), slots.end());
  return d.body(Arguments(handles.data(), handles.size()));
}

// PyDict_GetItemString returns a borrowed entry or null and suppresses lookup errors, so this only
// tests presence.
bool has_key(nb::handle dict, const char *key) {
  return dict.is_valid() && dict.ptr() != Py_None && PyDict_GetItemString(dict.ptr(), key);
}

} // namespace

// For (value, precision=0) called with one argument: count 1 ≥ `required_` 1 and ≤ total 2, so the
// slots are [arg0, 0]. A count outside that range goes to the general path, which raises the
// host's TypeError.
nb::object NativeFunction::call(const nb::handle *positional, std::size_t count) const {
  const std::size_t total = descriptor_->params.size();
  if (positional_only_ && count >= required_ && count <= total) {
    // The arguments fill the parameters from the left, the defaults the rest.
    nb::handle slots[MAX_PARAMS];
    for (std::size_t i = 0; i < total; ++i)
      slots[i] = i < count ? positional[i] : nb::handle(defaults_[i]);
    return descriptor_->body(Arguments(slots, total));
  }
  return call(positional, count, nb::handle());
}

nb::object NativeFunction::call(const nb::handle *positional, std::size_t count,
                                nb::handle kwargs) const {
  const FunctionDescriptor &d = *descriptor_;
  // A whole-value function binds by the host's full rules and runs its body once.
  if (d.apply == Apply::whole_value)
    return invoke(d, bind_arguments(d.params, defaults_, member_name_, positional, count, kwargs));

  // The decorator's wrapper(value, *args, **kwargs) binds first.
  nb::object rest_kwargs = kwargs.is_valid() && !kwargs.is_none() ? nb::borrow(kwargs) : nb::dict();
  std::vector<nb::handle> call_args;
  nb::object value_ref;
  if (count) {
    if (has_key(rest_kwargs, "value"))
      raise_type_error("vectorize.<locals>.wrapper() got multiple values for argument 'value'");
    call_args.assign(positional, positional + count);
    value_ref = nb::borrow(positional[0]);
  } else {
    if (!has_key(rest_kwargs, "value"))
      raise_type_error(
          "vectorize.<locals>.wrapper() missing 1 required positional argument: 'value'");
    // The value is removed from a copy so the caller's kwargs dict is left unchanged.
    rest_kwargs = checked(PyDict_Copy(rest_kwargs.ptr()));
    value_ref = nb::borrow(PyDict_GetItemString(rest_kwargs.ptr(), "value"));
    if (PyDict_DelItemString(rest_kwargs.ptr(), "value") < 0) throw nb::python_error();
    call_args.push_back(value_ref);
  }
  // The count is checked once against the whole call, so a wrong call raises before any element
  // runs, even for an empty array.
  check_argument_count(member_name_, count_parameters(d.params, defaults_), call_args.size(),
                       static_cast<std::size_t>(PyDict_Size(rest_kwargs.ptr())));

  // The bound arguments of the first element call are kept; later elements only
  // replace the first slot when the first parameter takes it.
  const bool reuse = !d.params.empty() && d.params[0].kind == ParamKind::positional_or_keyword;
  std::vector<nb::object> slots;
  std::vector<nb::handle> handles;
  // On the first element every argument is bound. Later elements reuse `slots` and `handles` and
  // only swap slot 0, unless the first parameter is variadic or keyword-only, in which case each
  // element is bound afresh.
  auto call_element = [&](nb::handle element) -> nb::object {
    if (handles.empty() || !reuse) {
      call_args[0] = element;
      slots = bind_arguments(d.params, defaults_, member_name_, call_args.data(), call_args.size(),
                             rest_kwargs);
      handles.assign(slots.begin(), slots.end());
    } else {
      handles[0] = element;
    }
    return d.body(Arguments(handles.data(), handles.size()));
  };
  std::function<nb::object(nb::handle)> shortcut;
  if (d.shortcut) {
    // The shortcut binds once with the whole array as the first argument. It declines with an
    // empty object when the first parameter does not take it, so the element loop runs instead.
    shortcut = [&](nb::handle array) -> nb::object {
      if (!reuse) return nb::object();
      call_args[0] = array;
      std::vector<nb::object> bound = bind_arguments(
          d.params, defaults_, member_name_, call_args.data(), call_args.size(), rest_kwargs);
      std::vector<nb::handle> h(bound.begin(), bound.end());
      return d.shortcut(array, Arguments(h.data(), h.size()));
    };
  }
  // A value that is not an array goes through call_element too, so it is bound exactly as an
  // element would be.
  return apply_elementwise(value_ref, call_element, call_element, shortcut);
}

namespace {

std::string qualname_of(const NativeFunction &f) {
  // An element-wise function reports the decorator wrapper's qualified name, matching the
  // `__name__` that make_native_function sets.
  return f.descriptor().apply == Apply::elementwise ? "vectorize.<locals>.wrapper"
                                                    : f.member_name();
}

nb::object signature_of(const NativeFunction &f) {
  nb::module_ inspect = nb::module_::import_("inspect");
  nb::object parameter = inspect.attr("Parameter");
  nb::list params;
  // An element-wise function always shows the wrapper's (value, *args, **kwargs) signature, all
  // annotated Any, whatever its declared parameters are.
  if (f.descriptor().apply == Apply::elementwise) {
    nb::object any = nb::module_::import_("typing").attr("Any");
    params.append(
        parameter("value", parameter.attr("POSITIONAL_OR_KEYWORD"), "annotation"_a = any));
    params.append(parameter("args", parameter.attr("VAR_POSITIONAL"), "annotation"_a = any));
    params.append(parameter("kwargs", parameter.attr("VAR_KEYWORD"), "annotation"_a = any));
    return inspect.attr("Signature")(params, "return_annotation"_a = any);
  }
  // Indexed by the ParamKind value, so this order must match the enum's declaration order.
  static const char *KIND_NAMES[] = {"POSITIONAL_OR_KEYWORD", "VAR_POSITIONAL", "KEYWORD_ONLY",
                                     "VAR_KEYWORD"};
  const auto &ps = f.descriptor().params;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    nb::object kind = parameter.attr(KIND_NAMES[static_cast<int>(ps[i].kind)]);
    // An empty default, which covers required and variadic parameters, is shown with no default in
    // the signature.
    if (f.defaults()[i].is_valid())
      params.append(parameter(ps[i].name, kind, "default"_a = f.defaults()[i]));
    else
      params.append(parameter(ps[i].name, kind));
  }
  return inspect.attr("Signature")(params);
}

} // namespace

// The class of native formula functions: an ordinary heap type, not a
// nanobind class, so that a function a host still holds when the interpreter
// has finished (CPython leaves the globals of __main__ alive when a logging
// handler defined there stays on a logger) is no nanobind instance that
// nanobind's exit check reports as leaked.  It admits no subclass and no
// instance from Python; compared only, never used past the module's life.
static PyTypeObject *native_function_type = nullptr;

namespace {

// The layout is the object header, then the attribute dict at the offset published as
// `__dictoffset__`, then the C++ function. That function is built in place and destroyed by hand
// in the dealloc.
struct NativeFunctionObject {
  PyObject ob_base;
  PyObject *dict; // the attributes that make it look like a function
  NativeFunction function;
};

NativeFunctionObject *native_object(PyObject *self) {
  return reinterpret_cast<NativeFunctionObject *>(self);
}

} // namespace

const NativeFunction *as_native_function(nb::handle callable) {
  // Exact type identity; before the type is created `native_function_type` is null, which no
  // object's type equals.
  if (Py_TYPE(callable.ptr()) != native_function_type) return nullptr;
  return &native_object(callable.ptr())->function;
}

nb::object make_native_function(std::shared_ptr<const FunctionDescriptor> descriptor,
                                std::vector<nb::object> defaults, const std::string &module_name) {
  validate_descriptor(*descriptor);
  const bool elementwise = descriptor->apply == Apply::elementwise;
  NativeFunction made(std::move(descriptor), std::move(defaults));
  // tp_alloc returns zeroed memory with `dict` null. The NativeFunction is placement-constructed
  // into it, and native_function_dealloc runs its destructor.
  nb::object obj = checked(native_function_type->tp_alloc(native_function_type, 0));
  new (&native_object(obj.ptr())->function) NativeFunction(std::move(made));
  const NativeFunction &f = native_object(obj.ptr())->function;
  // Looks like the function it stands for: the family's func_<name>, or, for an
  // element-wise one, the wrapper that the decorator returns.
  obj.attr("__name__") = elementwise ? "wrapper" : f.member_name();
  obj.attr("__qualname__") = qualname_of(f);
  obj.attr("__module__") = elementwise ? modules::FUNCTION_FRAMEWORK : module_name;
  obj.attr("__doc__") = !elementwise && f.descriptor().doc ? nb::object(nb::str(f.descriptor().doc))
                                                           : nb::object(nb::none());
  obj.attr("__signature__") = signature_of(f);
  return obj;
}

nb::object make_native_function(std::shared_ptr<const FunctionDescriptor> descriptor,
                                const std::string &module_name) {
  std::vector<nb::object> defaults;
  for (const Param &p : descriptor->params)
    defaults.push_back(p.default_value.make());
  return make_native_function(std::move(descriptor), std::move(defaults), module_name);
}

// The guard holds one depth level for the call's duration; call_formula_function_at_level is for
// callers that already counted the level.
nb::object call_formula_function(nb::handle callable, const nb::handle *args, std::size_t count) {
  DepthGuard level;
  return call_formula_function_at_level(callable, args, count);
}

nb::object call_formula_function_at_level(nb::handle callable, const nb::handle *args,
                                          std::size_t count) {
  if (const NativeFunction *native = as_native_function(callable)) return native->call(args, count);
  std::vector<PyObject *> raw(count);
  for (std::size_t i = 0; i < count; ++i)
    raw[i] = args[i].ptr();
  // Other callables get a vectorcall with positional arguments only and no keyword names.
  return checked(PyObject_Vectorcall(callable.ptr(), raw.data(), count, nullptr));
}

} // namespace tamblix::framework

namespace {

using tamblix::framework::native_object;
using tamblix::framework::NativeFunction;
using tamblix::framework::NativeFunctionObject;

// tp_call of NativeFunction: the host's call protocol straight to call(),
// without a dispatch layer.
PyObject *native_function_call(PyObject *self, PyObject *args, PyObject *kwargs) {
  // kwargs may be null here and is passed as an invalid handle, which the element-wise path turns
  // into an empty dict. Any C++ exception is converted back into the Python error state and null
  // is returned.
  try {
    const NativeFunction &f = native_object(self)->function;
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    std::vector<nanobind::handle> positional(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i)
      positional[i] = PyTuple_GET_ITEM(args, i);
    return f.call(positional.data(), positional.size(), kwargs).release().ptr();
  } catch (...) {
    tamblix::restore_current_exception();
  }
  return nullptr;
}

PyObject *native_function_repr(PyObject *self) {
  // `__qualname__` is read from the instance dict; if the lookup fails, its error propagates
  // through the null return.
  nanobind::object qualname = nanobind::steal(PyObject_GetAttrString(self, "__qualname__"));
  if (!qualname.is_valid()) return nullptr;
  return PyUnicode_FromFormat("<native function %S>", qualname.ptr());
}

int native_function_traverse(PyObject *self, visitproc visit, void *arg) {
  // The type is visited because each instance of a heap type holds a reference to it.
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(native_object(self)->dict);
  return 0;
}

int native_function_clear(PyObject *self) {
  Py_CLEAR(native_object(self)->dict);
  return 0;
}

// The object is untracked first so the collector never sees a half-torn-down object. Then the dict
// is cleared, the C++ member destroyed and the memory freed. Finally the reference the instance
// held on its heap type is released.
void native_function_dealloc(PyObject *self) {
  PyTypeObject *type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  native_function_clear(self);
  native_object(self)->function.~NativeFunction();
  type->tp_free(self);
  Py_DECREF(type);
}

PyMemberDef NATIVE_FUNCTION_MEMBERS[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(NativeFunctionObject, dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

PyGetSetDef NATIVE_FUNCTION_GETSET[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyType_Slot NATIVE_FUNCTION_SLOTS[] = {
    {Py_tp_call, (void *)native_function_call},
    {Py_tp_repr, (void *)native_function_repr},
    {Py_tp_traverse, (void *)native_function_traverse},
    {Py_tp_clear, (void *)native_function_clear},
    {Py_tp_dealloc, (void *)native_function_dealloc},
    {Py_tp_members, NATIVE_FUNCTION_MEMBERS},
    {Py_tp_getset, NATIVE_FUNCTION_GETSET},
    {Py_tp_doc, (void *)"A formula function implemented natively."},
    {0, nullptr}};

// Named after the module that exposes it (its type stub is there too).
PyType_Spec NATIVE_FUNCTION_SPEC = {
    "tamblix.sdk.engines.expression.functions.base.NativeFunction",
    sizeof(NativeFunctionObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    NATIVE_FUNCTION_SLOTS};

} // namespace

namespace nb = nanobind;

TAMBLIX_BINDINGS(framework, 5) {
  // Runs once at module binding; the global pointer is set here and compared by
  // as_native_function.
  nb::object type = tamblix::checked(PyType_FromSpec(&NATIVE_FUNCTION_SPEC));
  tamblix::framework::native_function_type = reinterpret_cast<PyTypeObject *>(type.ptr());
  m.attr("NativeFunction") = type;
}
