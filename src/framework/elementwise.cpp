#include "framework/elementwise.h"
#include "common/python_calls.h"
#include "common/text_arrays.h"
#include "framework/modules.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/followed_array.h"
#include "common/held_array.h"
#include "common/interrupts.h"
#include "common/numpy.h"
#include "common/object_arrays.h"
#include "framework/call_scope.h"
#include "framework/errors.h"

namespace tamblix::framework {

nb::object empty_float_array() {
  npy_intp dims[1] = {0};
  return checked(PyArray_SimpleNew(1, dims, NPY_DOUBLE));
}

namespace {

nb::object numpy_array(nb::handle values) {
  return loaded_module("numpy").attr("array")(values);
}

} // namespace

nb::object array_from_list(nb::handle list) {
  // NumPy asks a list's entries whether they are sequences (their length,
  // their array attributes) as it walks it.
  return numpy_array(held_list(list));
}

namespace {

enum class Uniform { floats, integers, booleans, texts, mixed };

bool is_float(PyObject *o) {
  return Py_TYPE(o) == &PyFloat_Type || Py_TYPE(o) == &PyDoubleArrType_Type;
}

// All results of one kind the constructor maps to one element type without
// looking further (exact floats or float64 scalars; exact ints within int64;
// the two booleans; exact texts).  The vector holds the values, so the
// walks over them poll: millions of them take a while.
Uniform classify(const std::vector<nb::object> &results) {
  PyObject *first = results[0].ptr();
  Uniform kind = is_float(first)               ? Uniform::floats
                 : PyBool_Check(first)         ? Uniform::booleans
                 : PyLong_CheckExact(first)    ? Uniform::integers
                 : PyUnicode_CheckExact(first) ? Uniform::texts
                                               : Uniform::mixed;
  for (const nb::object &r : results) {
    poll_interrupts();
    PyObject *o = r.ptr();
    switch (kind) {
    case Uniform::floats:
      if (!is_float(o)) return Uniform::mixed;
      break;
    case Uniform::booleans:
      if (!PyBool_Check(o)) return Uniform::mixed;
      break;
    case Uniform::integers: {
      if (!PyLong_CheckExact(o)) return Uniform::mixed;
      int overflow = 0;
      PyLong_AsLongLongAndOverflow(o, &overflow);
      if (overflow) return Uniform::mixed;
      break;
    }
    case Uniform::texts:
      if (!PyUnicode_CheckExact(o)) return Uniform::mixed;
      break;
    case Uniform::mixed:
      return Uniform::mixed;
    }
  }
  return kind;
}

nb::object new_array(npy_intp n, int type) {
  npy_intp dims[1] = {n};
  return checked(PyArray_SimpleNew(1, dims, type));
}

// A new one-dimensional array of `type` whose elements, of C type T, are
// read(result) for each result in turn.
template <typename T, typename Read>
nb::object filled_array(const std::vector<nb::object> &results, int type, Read read) {
  const npy_intp n = static_cast<npy_intp>(results.size());
  nb::object arr = new_array(n, type);
  auto *out = static_cast<T *>(PyArray_DATA((PyArrayObject *)arr.ptr()));
  for (npy_intp i = 0; i < n; ++i) {
    poll_interrupts();
    out[i] = read(results[i].ptr());
  }
  return arr;
}

// Characters of a text copied between two polls.
constexpr Py_ssize_t CHARACTERS_BETWEEN_POLLS = 64;

template <typename Character>
void copy_characters(const Character *from, Py_ssize_t count, Py_UCS4 *to) {
  for (Py_ssize_t done = 0; done < count; done += CHARACTERS_BETWEEN_POLLS) {
    poll_interrupts();
    const Py_ssize_t piece = std::min(CHARACTERS_BETWEEN_POLLS, count - done);
    std::copy(from + done, from + done + piece, to + done);
  }
}

// np.array of exact texts: a '<U' array as wide as the longest text (one
// character at least), each text's code points followed by NULs.  NumPy's
// constructor makes it in one call; here it is made in pieces that poll, and
// each text is let go once copied, so that millions of texts (or one very long
// one) leave the host's other threads their turns.
nb::object text_array(std::vector<nb::object> &texts) {
  Py_ssize_t width = 1;
  for (const nb::object &text : texts) {
    poll_interrupts();
    width = std::max(width, PyUnicode_GET_LENGTH(text.ptr()));
  }
  const npy_intp count = static_cast<npy_intp>(texts.size());
  nb::object arr = zeroed_text_array(1, &count, static_cast<std::size_t>(width));
  auto *out = static_cast<Py_UCS4 *>(PyArray_DATA((PyArrayObject *)arr.ptr()));
  for (nb::object &text : texts) {
    PyObject *t = text.ptr();
    const Py_ssize_t length = PyUnicode_GET_LENGTH(t);
    switch (PyUnicode_KIND(t)) {
    case PyUnicode_1BYTE_KIND:
      copy_characters(PyUnicode_1BYTE_DATA(t), length, out);
      break;
    case PyUnicode_2BYTE_KIND:
      copy_characters(PyUnicode_2BYTE_DATA(t), length, out);
      break;
    default:
      copy_characters(PyUnicode_4BYTE_DATA(t), length, out);
    }
    text.reset();
    out += width;
  }
  return arr;
}

} // namespace

nb::object array_of_values(std::vector<nb::object> &results) {
  const npy_intp n = static_cast<npy_intp>(results.size());
  switch (n ? classify(results) : Uniform::mixed) {
  case Uniform::floats:
    return filled_array<double>(results, NPY_DOUBLE,
                                [](PyObject *o) { return PyFloat_AS_DOUBLE(o); });
  case Uniform::integers:
    return filled_array<std::int64_t>(results, NPY_INT64,
                                      [](PyObject *o) { return PyLong_AsLongLong(o); });
  case Uniform::booleans:
    return filled_array<npy_bool>(results, NPY_BOOL,
                                  [](PyObject *o) { return npy_bool{o == Py_True}; });
  case Uniform::texts:
    return text_array(results);
  case Uniform::mixed:
    break;
  }
  // NumPy walks a list among them as it walks the list it is given: the
  // host's (a variable in a list literal, an entry a function handed back) as
  // a copy, made before the list, which holds no empty slot when other code runs.
  for (nb::object &result : results) {
    poll_interrupts();
    result = held_list(result);
  }
  nb::object list = checked(PyList_New(n));
  for (npy_intp i = 0; i < n; ++i)
    PyList_SET_ITEM(list.ptr(), i, results[i].release().ptr());
  return numpy_array(list);
}

void GatheredResults::push(nb::object result) {
  size_.add(result);
  keep(std::move(result));
}

void GatheredResults::push_date(nb::object result) {
  size_.add_date();
  keep(std::move(result));
}

void GatheredResults::keep(nb::object result) {
  if (over_) return;
  results_.push_back(std::move(result));
  if (size_.at_least() > MAX_VALUE_SIZE && size_.at_least() > given()) {
    over_ = true;
    results_ = {}; // their memory goes now; the rest are only measured
  }
}

ValueSize GatheredResults::given() {
  if (given_ < 0) given_ = source_.is_valid() ? value_size(source_) : 0;
  return given_;
}

std::vector<nb::object> GatheredResults::take() {
  if (over_) check_value_size(size_.size(), given());
  return std::move(results_);
}

nb::object GatheredResults::array() {
  // The source is measured only for results over the ceiling.
  if (size_.size() > MAX_VALUE_SIZE) check_value_size(size_.size(), given());
  return array_of_values(results_);
}

nb::object array_from_results(std::vector<nb::object> &results, nb::handle source) {
  GatheredResults gathered(source);
  gathered.reserve(results.size());
  for (nb::object &result : results)
    gathered.push(std::move(result));
  return gathered.array();
}

// An element's call runs a formula function's body, of any cost: interrupts
// are checked every eight elements.
constexpr std::int32_t ELEMENT_WORK = WORK_BETWEEN_CHECKS / 64;

// A body may hand its element to NumPy, which walks an array element (an
// array an object array holds, a row) or a list while the entries' own code
// runs: it gets a copy that holds their entries, as FollowedArray gives it.
nb::object call_with_held(const std::function<nb::object(nb::handle)> &call_element,
                          nb::handle element) {
  return call_element(held_entries(element));
}

nb::object apply_elementwise(nb::handle value,
                             const std::function<nb::object(nb::handle)> &call_once,
                             const std::function<nb::object(nb::handle)> &call_element,
                             const std::function<nb::object(nb::handle)> &shortcut) {
  if (!PyArray_Check(value.ptr())) {
    if (PyList_Check(value.ptr()))
      raise_error(PyExc_ValueError, "Input value must be a a NumPy array.");
    return call_once(value);
  }
  GatheredResults results(value);
  if (!PyArray_CheckExact(value.ptr())) {
    // A subclass may iterate its own way: the host's iteration.
    CallScope scope;
    nb::object it = checked(PyObject_GetIter(value.ptr()));
    while (PyObject *item = PyIter_Next(it.ptr())) {
      nb::object element = nb::steal(item);
      poll_interrupts(ELEMENT_WORK);
      results.push(call_with_held(call_element, element));
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return results.array();
  }
  auto *arr = reinterpret_cast<PyArrayObject *>(value.ptr());
  if (PyArray_NDIM(arr) == 0) {
    // NumPy's own refusal to iterate a zero-dimensional array.
    checked(PyObject_GetIter(value.ptr()));
  }
  const npy_intp n = PyArray_NDIM(arr) ? PyArray_DIM(arr, 0) : 0;
  if (n == 0) return empty_float_array();
  if (shortcut) {
    nb::object done = shortcut(value);
    if (done.is_valid()) return done;
  }
  results.reserve(static_cast<std::size_t>(n));
  CallScope scope;
  if (PyArray_NDIM(arr) == 1 && PyArray_TYPE(arr) == NPY_OBJECT) {
    for_each_object(value, [&](nb::handle element, npy_intp) {
      results.push(call_with_held(call_element, element));
    });
    return results.array();
  }
  // The array is followed at every step, as the host's iteration follows it, so
  // a function or a handler that resizes, reshapes or retypes the array cannot
  // make the loop read past its end (common/followed_array.h).
  FollowedArray elements(value);
  for (npy_intp i = 0;; ++i) {
    // Polled before the array is followed: a handler may change it.
    poll_interrupts(ELEMENT_WORK);
    elements.follow();
    nb::object element = i < elements.length() ? elements.item(i) : nb::object();
    if (!element.is_valid()) break;
    results.push(call_element(element));
  }
  return results.array();
}

} // namespace tamblix::framework
