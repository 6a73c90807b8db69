// The sample formula family for the framework's tests and benchmark, built as an
// extension module of its own (tamblix_sample_family) so that the engine users install
// carries no test fixtures.  Its functions are the engine's own NativeFunction objects,
// made through the framework's family interface (framework/family_interface.h):
//   define(module_name)   {member name: callable} of the family, as families.define gives
//   probe(name, params, elementwise, module)   a function of any parameter list
//   call_positional(function, *args)   a call the way the evaluator makes it
// and the engine's keyed tables over a hash that collides (colliding_tables.cpp).
#include <cmath>
#include <memory>
#include <string>
#include <vector>

// The module's only user of NumPy's C API imports the API table.
#define TAMBLIX_NUMPY_IMPORT
#include "common/module_names.h"
#include "common/numpy.h"
#include "framework/descriptor.h"
#include "framework/errors.h"
#include "framework/family_interface.h"
#include "framework/modules.h"
#include <nanobind/stl/string.h>

namespace tamblix::framework {
namespace {

const FamilyInterface *engine = nullptr; // set when the module is imported

nb::object scale_body(Arguments args) {
  PyObject *r = PyNumber_Multiply(args[0].ptr(), args[1].ptr());
  if (!r) throw nb::python_error();
  return nb::steal(r);
}

// A factor that multiplies a float exactly as a double does.
bool exact_double_factor(nb::handle factor, double &out) {
  if (PyFloat_CheckExact(factor.ptr())) {
    out = PyFloat_AS_DOUBLE(factor.ptr());
    return true;
  }
  if (!PyLong_CheckExact(factor.ptr())) return false;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(factor.ptr(), &overflow);
  if (overflow || v > (1LL << 53) || v < -(1LL << 53)) return false;
  out = static_cast<double>(v);
  return true;
}

// Whole-array form of scale for one-dimensional object arrays holding only
// exact floats (host float products neither warn nor fail, unlike NumPy
// scalars, so float64 arrays go through the element loop).
nb::object scale_shortcut(nb::handle array, Arguments args) {
  double factor;
  auto *arr = reinterpret_cast<PyArrayObject *>(array.ptr());
  if (PyArray_NDIM(arr) != 1 || !exact_double_factor(args[1], factor)) return nb::object();
  const npy_intp n = PyArray_DIM(arr, 0);
  if (PyArray_TYPE(arr) != NPY_OBJECT) return nb::object();
  npy_intp dims[1] = {n};
  nb::object out = nb::steal(PyArray_SimpleNew(1, dims, NPY_DOUBLE));
  if (!out.is_valid()) throw nb::python_error();
  auto *data = static_cast<double *>(PyArray_DATA((PyArrayObject *)out.ptr()));
  const char *item = static_cast<const char *>(PyArray_DATA(arr));
  const npy_intp stride = PyArray_STRIDE(arr, 0);
  for (npy_intp i = 0; i < n; ++i, item += stride) {
    PyObject *x = *reinterpret_cast<PyObject *const *>(item);
    if (!x || !PyFloat_CheckExact(x)) return nb::object();
    data[i] = PyFloat_AS_DOUBLE(x) * factor;
  }
  return out;
}

nb::object bound_arguments_body(Arguments args) {
  nb::object out = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  if (!out.is_valid()) throw nb::python_error();
  for (std::size_t i = 0; i < args.size(); ++i)
    PyTuple_SET_ITEM(out.ptr(), i, nb::borrow(args[i]).release().ptr());
  return out;
}

// Whole-value functions built on the coercion wrappers, as the families write them.
nb::object sqrt_body(Arguments args) {
  nb::object sqrt = engine->numpy_function("sqrt");
  return engine->float_vectorize(engine->call_with(sqrt, {}, nb::handle()), Py_False, args[1],
                                 args[0], framework::Booleans::widened);
}

nb::object upper_body(Arguments args) {
  nb::object upper = engine->numpy_function("char.upper");
  return engine->string_vectorize(engine->call_with(upper, {}, nb::handle()), args[1], args[0]);
}

// A default read from the settings when the family module defines its functions.
nb::object unique_id_length() {
  return loaded_module(modules::CONFIG).attr("settings").attr("SIMPLE_UNIQUE_ID_LENGTH");
}

nb::object first_argument(Arguments args) {
  return nb::borrow(args[0]);
}

const FunctionDescriptor SAMPLES[] = {
    {"sample_length",
     {{"length", Default::computed(unique_id_length)}},
     Apply::whole_value,
     first_argument},
    {"sample_sqrt", {{"value"}, {"default", Default::none()}}, Apply::whole_value, sqrt_body},
    {"sample_upper", {{"value"}, {"default", Default::none()}}, Apply::whole_value, upper_body},
    {"sample_scale",
     {{"value"}, {"factor", Default::integer(2)}},
     Apply::elementwise,
     scale_body,
     "The value times the factor, element by element.",
     scale_shortcut},
    {"sample_scale_each",
     {{"value"}, {"factor", Default::integer(2)}},
     Apply::elementwise,
     scale_body,
     "As sample_scale, always element by element."},
    {"sample_bound",
     {{"value"}, {"label", Default::text("x")}, var_positional("rest")},
     Apply::whole_value,
     bound_arguments_body,
     "The bound arguments as a tuple."},
};

// A descriptor built at run time with its own storage for the names.
struct OwnedDescriptor {
  std::vector<std::string> names;
  std::string name;
  FunctionDescriptor descriptor;
};

ParamKind kind_named(const std::string &kind) {
  if (kind == "positional_or_keyword") return ParamKind::positional_or_keyword;
  if (kind == "var_positional") return ParamKind::var_positional;
  if (kind == "keyword_only") return ParamKind::keyword_only;
  if (kind == "var_keyword") return ParamKind::var_keyword;
  raise_error(PyExc_ValueError, "unknown parameter kind: " + kind);
}

// probe(name, [(param, kind[, default]), ...], elementwise, module): a native
// formula function whose body returns its bound arguments as a tuple.
nb::object probe(const std::string &name, nb::list params, bool elementwise,
                 const std::string &module) {
  auto owned = std::make_shared<OwnedDescriptor>();
  owned->name = name;
  for (nb::handle p : params)
    owned->names.push_back(nb::cast<std::string>(p[0]));
  owned->descriptor = FunctionDescriptor{owned->name.c_str(),
                                         {},
                                         elementwise ? Apply::elementwise : Apply::whole_value,
                                         bound_arguments_body};
  std::vector<nb::object> defaults;
  for (std::size_t i = 0; i < owned->names.size(); ++i) {
    nb::handle p = params[i];
    Param param{owned->names[i].c_str(), {}, kind_named(nb::cast<std::string>(p[1]))};
    bool has_default = nb::len(p) > 2;
    if (has_default) param.default_value = Default::none(); // the object is given below
    owned->descriptor.params.push_back(param);
    defaults.push_back(has_default ? nb::borrow(p[2]) : nb::object());
  }
  std::shared_ptr<const FunctionDescriptor> d(owned, &owned->descriptor);
  return engine->make_function_with_defaults(d, std::move(defaults), module);
}

nb::dict define(const std::string &module_name) {
  nb::dict members;
  for (const FunctionDescriptor &d : SAMPLES) {
    // A static table: a non-owning pointer.
    std::shared_ptr<const FunctionDescriptor> p(&d, [](const FunctionDescriptor *) {});
    members[nb::str(("func_" + std::string(d.name)).c_str())] =
        engine->make_function(p, module_name);
  }
  return members;
}

const FamilyInterface &engine_interface() {
  auto *found = static_cast<const FamilyInterface *>(PyCapsule_Import(FAMILY_INTERFACE_CAPSULE, 0));
  if (!found) throw nb::python_error();
  if (found->size != sizeof(FamilyInterface))
    raise_error(PyExc_ImportError, "tamblix._native was built from other sources");
  return *found;
}

} // namespace
} // namespace tamblix::framework

namespace nb = nanobind;

void define_colliding_tables(nb::module_ &m); // colliding_tables.cpp

NB_MODULE(tamblix_sample_family, m) {
  namespace fw = tamblix::framework;
  if (_import_array() < 0) throw nb::python_error();
  fw::engine = &fw::engine_interface();
  m.def("define", &fw::define, nb::arg("module_name"),
        "The sample family's functions for the module `module_name`: {member name: callable}.");
  m.def(
      "call_positional",
      [](nb::handle function, nb::args args) {
        std::vector<nb::handle> handles;
        for (nb::handle a : args)
          handles.push_back(a);
        return fw::engine->call_formula_function(function, handles.data(), handles.size());
      },
      nb::arg("function"), nb::arg("args"),
      "Call a function-table entry the way the evaluator does (positional arguments).");
  m.def("probe", &fw::probe, nb::arg("name"), nb::arg("params"), nb::arg("elementwise"),
        nb::arg("module"));
  define_colliding_tables(m);
}
