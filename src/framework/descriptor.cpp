#include "framework/descriptor.h"

#include <set>
#include <stdexcept>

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
  return nb::object();
}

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
      stage = 1;
      break;
    case ParamKind::var_keyword:
      if (stage > 1) fail("one **kwargs, last");
      stage = 2;
      break;
    }
  }
}

NativeFunction::NativeFunction(std::shared_ptr<const FunctionDescriptor> descriptor,
                               std::vector<nb::object> defaults)
    : descriptor_(std::move(descriptor)), defaults_(std::move(defaults)),
      member_name_(std::string("func_") + descriptor_->name) {
  const std::vector<Param> &params = descriptor_->params;
  defaults_.resize(params.size());
  positional_only_ = descriptor_->apply == Apply::whole_value && params.size() <= MAX_PARAMS;
  for (std::size_t i = 0; i < params.size(); ++i) {
    positional_only_ = positional_only_ && params[i].kind == ParamKind::positional_or_keyword;
    if (!defaults_[i].is_valid()) required_ = i + 1;
  }
}

namespace {

nb::object invoke(const FunctionDescriptor &d, const std::vector<nb::object> &slots) {
  std::vector<nb::handle> handles(slots.begin(), slots.end());
  return d.body(Arguments(handles.data(), handles.size()));
}

bool has_key(nb::handle dict, const char *key) {
  return dict.is_valid() && dict.ptr() != Py_None && PyDict_GetItemString(dict.ptr(), key);
}

} // namespace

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
    rest_kwargs = checked(PyDict_Copy(rest_kwargs.ptr()));
    value_ref = nb::borrow(PyDict_GetItemString(rest_kwargs.ptr(), "value"));
    if (PyDict_DelItemString(rest_kwargs.ptr(), "value") < 0) throw nb::python_error();
    call_args.push_back(value_ref);
  }
  check_argument_count(member_name_, count_parameters(d.params, defaults_), call_args.size(),
                       static_cast<std::size_t>(PyDict_Size(rest_kwargs.ptr())));

  // The bound arguments of the first element call are kept; later elements only
  // replace the first slot when the first parameter takes it.
  const bool reuse = !d.params.empty() && d.params[0].kind == ParamKind::positional_or_keyword;
  std::vector<nb::object> slots;
  std::vector<nb::handle> handles;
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
    shortcut = [&](nb::handle array) -> nb::object {
      if (!reuse) return nb::object();
      call_args[0] = array;
      std::vector<nb::object> bound = bind_arguments(
          d.params, defaults_, member_name_, call_args.data(), call_args.size(), rest_kwargs);
      std::vector<nb::handle> h(bound.begin(), bound.end());
      return d.shortcut(array, Arguments(h.data(), h.size()));
    };
  }
  return apply_elementwise(value_ref, call_element, call_element, shortcut);
}

namespace {

std::string qualname_of(const NativeFunction &f) {
  return f.descriptor().apply == Apply::elementwise ? "vectorize.<locals>.wrapper"
                                                    : f.member_name();
}

nb::object signature_of(const NativeFunction &f) {
  nb::module_ inspect = nb::module_::import_("inspect");
  nb::object parameter = inspect.attr("Parameter");
  nb::list params;
  if (f.descriptor().apply == Apply::elementwise) {
    nb::object any = nb::module_::import_("typing").attr("Any");
    params.append(
        parameter("value", parameter.attr("POSITIONAL_OR_KEYWORD"), "annotation"_a = any));
    params.append(parameter("args", parameter.attr("VAR_POSITIONAL"), "annotation"_a = any));
    params.append(parameter("kwargs", parameter.attr("VAR_KEYWORD"), "annotation"_a = any));
    return inspect.attr("Signature")(params, "return_annotation"_a = any);
  }
  static const char *KIND_NAMES[] = {"POSITIONAL_OR_KEYWORD", "VAR_POSITIONAL", "KEYWORD_ONLY",
                                     "VAR_KEYWORD"};
  const auto &ps = f.descriptor().params;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    nb::object kind = parameter.attr(KIND_NAMES[static_cast<int>(ps[i].kind)]);
    if (f.defaults()[i].is_valid())
      params.append(parameter(ps[i].name, kind, "default"_a = f.defaults()[i]));
    else
      params.append(parameter(ps[i].name, kind));
  }
  return inspect.attr("Signature")(params);
}

} // namespace

nb::object make_native_function(std::shared_ptr<const FunctionDescriptor> descriptor,
                                std::vector<nb::object> defaults, const std::string &module_name) {
  validate_descriptor(*descriptor);
  const bool elementwise = descriptor->apply == Apply::elementwise;
  nb::object obj = nb::cast(NativeFunction(std::move(descriptor), std::move(defaults)));
  const NativeFunction &f = nb::cast<const NativeFunction &>(obj);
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

// The class of native formula functions, which admits no subclass: compared
// only, never used past the module's life.
static PyTypeObject *native_function_type = nullptr;

const NativeFunction *as_native_function(nb::handle callable) {
  if (Py_TYPE(callable.ptr()) != native_function_type) return nullptr;
  return nb::inst_ptr<NativeFunction>(callable);
}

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
  return checked(PyObject_Vectorcall(callable.ptr(), raw.data(), count, nullptr));
}

} // namespace tamblix::framework

namespace {

// tp_call of NativeFunction: the host's call protocol straight to call(),
// without a dispatch layer.
PyObject *native_function_call(PyObject *self, PyObject *args, PyObject *kwargs) {
  using namespace tamblix::framework;
  try {
    const NativeFunction &f = *nanobind::inst_ptr<NativeFunction>(self);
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

PyType_Slot NATIVE_FUNCTION_SLOTS[] = {{Py_tp_call, (void *)native_function_call}, {0, nullptr}};

} // namespace

namespace nb = nanobind;

TAMBLIX_BINDINGS(framework, 5) {
  using tamblix::framework::NativeFunction;
  auto native_class = nb::class_<NativeFunction>(
      m, "NativeFunction", nb::dynamic_attr(), nb::is_final(),
      nb::type_slots(NATIVE_FUNCTION_SLOTS), "A formula function implemented natively.");
  tamblix::framework::native_function_type = reinterpret_cast<PyTypeObject *>(native_class.ptr());
  native_class.def("__repr__", [](nb::handle self) {
    return tamblix::str_of("<native function " + tamblix::utf8_of(self.attr("__qualname__")) +
                           ">");
  });
}
