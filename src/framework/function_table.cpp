#include "framework/function_table.h"
#include "common/module_names.h"
#include "common/python_calls.h"
#include "common/utf8.h"
#include "framework/modules.h"

#include <nanobind/stl/string.h>

#include <string>

#include "common/bindings.h"
#include "common/dict_version.h"
#include "framework/descriptor.h"
#include "framework/errors.h"

namespace tamblix::framework {

namespace {

const char *TABLE_ATTR = "_function_table";
const char *NAMES_ATTR = "_function_names";

bool starts_with(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string without_prefix_occurrences(std::string name) {
  static const std::string PREFIX = "func_";
  for (std::size_t at; (at = name.find(PREFIX)) != std::string::npos;)
    name.erase(at, PREFIX.size());
  return name;
}

bool is_formula_function(nb::handle value) {
  return PyFunction_Check(value.ptr()) || as_native_function(value) != nullptr;
}

} // namespace

nb::object build_function_table(nb::handle framework_module) {
  std::string file = utf8_of(framework_module.attr("__file__"));
  std::string own = utf8_of(framework_module.attr("__name__"));
  std::string directory = file.substr(0, file.rfind('/'));
  std::string package = own.substr(0, own.rfind('.'));
  std::string own_short = own.substr(own.rfind('.') + 1);

  nb::module_ importlib = loaded_module("importlib");
  nb::object getmembers = loaded_module("inspect").attr("getmembers");
  nb::list search_path;
  search_path.append(str_of(directory));
  nb::dict table;
  for (nb::handle info : loaded_module("pkgutil").attr("iter_modules")(search_path)) {
    std::string name = utf8_of(info.attr("name"));
    if (starts_with(name, "_") || starts_with(name, own_short)) continue;
    nb::object module = importlib.attr("import_module")(str_of(package + "." + name));
    for (nb::handle member : getmembers(module)) {
      nb::handle value = member[1];
      std::string member_name = utf8_of(member[0]);
      if (!starts_with(member_name, "func_") || !is_formula_function(value)) continue;
      // Every "func_" is taken out of the name, not only the leading one
      // ("func_is_func_x" is listed as "is_x"), as the table has always been
      // built.  Interned, as the evaluator's names are: a lookup finds it by
      // identity.
      PyObject *name_key = str_of(without_prefix_occurrences(member_name)).release().ptr();
      PyUnicode_InternInPlace(&name_key);
      nb::object key = nb::steal(name_key);
      if (table.contains(key))
        raise_error(PyExc_ValueError,
                    "Duplicate function name: " + utf8_of(key) + ".");
      table[key] = value;
    }
  }
  return table;
}

// The namespace of the framework's native submodule, where the table and the
// names are cached (module attributes, as a host sees them), with where its
// version is read, and the table last read from it with the version it was
// read at: saves the lookups on every evaluation.  The namespace is owned from
// when the submodule is bound, for the process: a host that drops the module
// leaves the engine its cache.
static PyObject *cache_namespace = nullptr;
static const std::uint64_t *namespace_version = nullptr;
static std::uint64_t table_version = 0; // 0: no table read
static PyObject *table_read = nullptr;  // borrowed from the namespace

static void keep_cache_namespace(nb::module_ &module) {
  cache_namespace = kept_for_process(module.attr("__dict__"));
  namespace_version = watch_dict(cache_namespace);
}

static nb::object cached(const char *name) {
  PyObject *found = PyDict_GetItemString(cache_namespace, name);
  return found ? nb::borrow(found) : nb::object();
}

static void cache(const char *name, nb::handle value) {
  if (PyDict_SetItemString(cache_namespace, name, value.ptr()) < 0) throw nb::python_error();
}

nb::object get_functions() {
  const std::uint64_t version = *namespace_version;
  if (version != 0 && version == table_version) return nb::borrow(table_read);
  if (nb::object table = cached(TABLE_ATTR)) {
    table_version = version;
    table_read = table.ptr();
    return table;
  }
  nb::object table = build_function_table(loaded_module(modules::FUNCTION_FRAMEWORK));
  // No package of functions is empty: the host's listing of modules takes an
  // OSError (a signal handler's TimeoutError among them) for a folder it cannot
  // read.  Kept, such a table would leave every name unknown for the process.
  if (PyDict_GET_SIZE(table.ptr()) > 0) cache(TABLE_ATTR, table);
  return table;
}

nb::object get_names() {
  if (nb::object names = cached(NAMES_ATTR)) return names;
  nb::object names = nb::list(get_functions());
  cache(NAMES_ATTR, names);
  return names;
}

} // namespace tamblix::framework

namespace nb = nanobind;

TAMBLIX_BINDINGS(framework, 5) {
  namespace fw = tamblix::framework;
  fw::keep_cache_namespace(m);
  m.def("get_functions", &fw::get_functions,
        "The table of formula functions {formula name: function}, built once on first use.");
  m.def("get_names", &fw::get_names, "The formula names, in table order.");
  m.def("build_function_table", &fw::build_function_table, nb::arg("framework_module"),
        "Build a function table from the package of `framework_module` (uncached).");
}
