// `in` and `not in`: a right array becomes a host set of its elements (along
// its first axis); a left array is tested element by element with the host's
// membership test, giving a boolean array (empty for an empty left array).
// Two plain arrays of numbers, or of texts, are answered over both at once
// (array_in_array), an array of texts against a text by a search for each
// (texts_in_text), and one value against a plain array over the array's
// memory (one_value_in), with the same answers.
#include "operators/array_membership.h"
#include "operators/internal.h"
#include "operators/one_value_membership.h"

#include "common/interrupts.h"
#include "common/host_items.h"
#include "common/text_containment.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tamblix::operators {

namespace {

bool contains(nb::handle collection, nb::handle item) {
  int found = PySequence_Contains(collection.ptr(), item.ptr());
  if (found < 0) throw nb::python_error();
  return found != 0;
}

nb::object answers_array(const std::vector<npy_bool> &answers) {
  npy_intp size = static_cast<npy_intp>(answers.size());
  PyObject *array = PyArray_SimpleNew(1, &size, NPY_BOOL);
  nb::object result = checked(array);
  std::copy(answers.begin(), answers.end(),
            static_cast<npy_bool *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(array))));
  return result;
}

// Every answer of array_in_array negated.
nb::object negated(nb::object answers) {
  auto *array = reinterpret_cast<PyArrayObject *>(answers.ptr());
  auto *answer = static_cast<npy_bool *>(PyArray_DATA(array));
  for (npy_intp i = 0; i < PyArray_DIM(array, 0); ++i)
    answer[i] = !answer[i];
  return answers;
}

// The answers for two plain arrays worked out at once; empty for any other pair.
nb::object answers_at_once(nb::handle left, nb::handle right, bool negate) {
  if (!PyArray_CheckExact(left.ptr()) || !PyArray_CheckExact(right.ptr())) return nb::object();
  nb::object answers = array_in_array(reinterpret_cast<PyArrayObject *>(left.ptr()),
                                      reinterpret_cast<PyArrayObject *>(right.ptr()));
  if (answers.is_valid() && negate) return negated(std::move(answers));
  return answers;
}

} // namespace

nb::object within_constants(nb::handle left, nb::handle elements, nb::handle element_set,
                            bool negate) {
  if (nb::object answers = answers_at_once(left, elements, negate); answers.is_valid())
    return answers;
  return within(left, element_set, negate);
}

nb::object within(nb::handle left, nb::handle right, bool negate) {
  if (nb::object answers = answers_at_once(left, right, negate); answers.is_valid())
    return answers;
  if (!PyArray_Check(left.ptr())) {
    if (!PyArray_Check(right.ptr())) return nb::bool_(contains(right, left) != negate);
    if (const std::optional<bool> found = one_value_in(left, right))
      return nb::bool_(*found != negate);
    return nb::bool_(contains(set_of_items(right), left) != negate);
  }
  if (nb::object answers = texts_in_text(left, right); answers.is_valid())
    return negate ? negated(std::move(answers)) : answers;
  const nb::object collection =
      PyArray_Check(right.ptr()) ? set_of_items(right) : nb::borrow(right);

  nb::object iterator = checked(PyObject_GetIter(left.ptr()));
  std::vector<npy_bool> answers;
  auto *array = reinterpret_cast<PyArrayObject *>(left.ptr());
  answers.reserve(static_cast<std::size_t>(PyArray_DIM(array, 0)));
  const std::int32_t work = item_work(left);
  while (PyObject *item = PyIter_Next(iterator.ptr())) {
    nb::object element = nb::steal(item);
    poll_interrupts(work);
    answers.push_back(contains(collection, element) != negate);
  }
  if (PyErr_Occurred()) throw nb::python_error();
  return answers_array(answers);
}

} // namespace tamblix::operators
