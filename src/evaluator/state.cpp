#include "evaluator/state.h"

#include <stdexcept>

namespace tamblix::evaluator {

namespace {

EvaluatorState *current_state = nullptr;

} // namespace

EvaluatorState &state() {
  if (!current_state) throw std::runtime_error("the evaluator module has been unloaded");
  return *current_state;
}

nb::object make_state() {
  nb::module_ numpy = nb::module_::import_("numpy");
  auto *created = new EvaluatorState();
  created->np_array = numpy.attr("array");
  created->np_true_divide = numpy.attr("true_divide");
  created->np_floor_divide = numpy.attr("floor_divide");
  created->np_remainder = numpy.attr("remainder");
  for (int g = 0; g < 3; ++g)
    created->global_names[g] = nb::steal(PyUnicode_InternFromString(GLOBAL_NAMES[g]));
  current_state = created;
  return nb::capsule(created, [](void *p) noexcept {
    auto *dying = static_cast<EvaluatorState *>(p);
    if (current_state == dying) current_state = nullptr;
    delete dying;
  });
}

nb::object namespace_global(Global name) {
  EvaluatorState &st = state();
  if (!st.namespace_dict) throw std::runtime_error("the evaluator class has not been made");
  nb::handle key = st.global_names[static_cast<int>(name)];
  PyObject *value = PyDict_GetItemWithError(st.namespace_dict.ptr(), key.ptr());
  if (!value) {
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", key.ptr());
    throw nb::python_error();
  }
  return nb::borrow(value);
}

} // namespace tamblix::evaluator
