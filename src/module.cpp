// The extension module tamblix._native: imports NumPy's C API, then lets every
// area of the engine bind its submodule (see common/bindings.h).
#define TAMBLIX_NUMPY_IMPORT
#include "common/numpy.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/bindings.h"

namespace tamblix {
namespace {

// One binder's entry: the submodule it fills, its priority in the run order, and the function that
// fills it.
struct Registered {
  const char *submodule;
  int priority;
  Binder binder;
};

// A function-local static is built on first use, so registrations made by static objects in other
// translation units can push into it whatever order those objects are initialised in.
std::vector<Registered> &registry() {
  static std::vector<Registered> binders;
  return binders;
}

} // namespace

BinderRegistration::BinderRegistration(const char *submodule, int priority, Binder binder) {
  registry().push_back({submodule, priority, binder});
}

void run_binders(nb::module_ &extension) {
  // Copied rather than sorted in place, so the shared registry keeps its order. The sort runs
  // lower priorities first and breaks ties by submodule name, which makes the binding order fixed
  // however registrations arrived.
  auto binders = registry();
  std::sort(binders.begin(), binders.end(), [](const Registered &a, const Registered &b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return std::string(a.submodule) < b.submodule;
  });
  for (const Registered &entry : binders) {
    // Binders that share a submodule name fill the same module object; a second def_submodule call
    // would replace the one already filled.
    nb::module_ sub = nb::hasattr(extension, entry.submodule)
                          ? nb::borrow<nb::module_>(extension.attr(entry.submodule))
                          : extension.def_submodule(entry.submodule);
    entry.binder(sub);
  }
}

} // namespace tamblix

NB_MODULE(_native, m) {
  // NumPy's C API must be imported before any binder runs, since binders may call it.
  if (_import_array() < 0) throw nanobind::python_error();
  m.doc() = "Native core of the tamblix formula engine";
  tamblix::run_binders(m);
}
