// is_substring, has_substring, find, rfind, index and rindex: whether and
// where one text occurs in another.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/held_array.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "framework/descriptor.h"
#include "framework/elementwise.h"
#include "framework/errors.h"
#include "framework/families.h"
#include "functions/string/bounded_find.h"
#include "functions/string/fixed_width_text.h"
#include "functions/string/string_support.h"
#include "functions/string/text_search.h"

namespace tamblix::functions::string {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

nb::object is_substring_body(Arguments args);

// Whether the module-level func_is_substring is still this family's own.
bool is_own_is_substring(nb::handle function) {
  const framework::NativeFunction *native = framework::as_native_function(function);
  return native && native->descriptor().body == is_substring_body;
}

// A text element as func_cast_string leaves it (NumPy's str, read without
// trailing NULs), none, or nothing for any other value.
std::optional<nb::object> plain_text(nb::handle value) {
  if (value.is_none()) return nb::none();
  if (is_plain_text(value)) {
    if (PyUnicode_GET_LENGTH(value.ptr()) == 0) return nb::borrow(value);
    const std::u32string points = code_points(value, true);
    if (points.size() == static_cast<std::size_t>(PyUnicode_GET_LENGTH(value.ptr())))
      return nb::borrow(value);
    return host_text_of(points);
  }
  return std::nullopt;
}

// One element-wise step: func_is_substring(source, target) with one side an
// element, the other side cast already.  Runs Python code.
nb::object substring_step(nb::handle source, nb::handle target, bool element_is_source) {
  nb::object function = string_module().attr("func_is_substring");
  nb::handle element = element_is_source ? source : target;
  std::optional<nb::object> text = is_own_is_substring(function) ? plain_text(element)
                                                                 : std::nullopt;
  if (!text) {
    nb::handle call[2] = {source, target};
    return framework::call_formula_function(function, call, 2);
  }
  nb::handle other = element_is_source ? target : source;
  if (text->is_none() || other.is_none()) return nb::bool_(false);
  nb::handle needle = element_is_source ? nb::handle(*text) : other;
  nb::handle haystack = element_is_source ? other : nb::handle(*text);
  const int found = PySequence_Contains(haystack.ptr(), needle.ptr());
  if (found < 0) throw nb::python_error();
  return nb::bool_(found);
}

// The steps over a text array when func_is_substring is this family's own:
// the containment of code points, element by element (the loop runs no Python
// code, so the name cannot be rebound meanwhile); nothing when declined.
std::optional<nb::object> substring_steps_over_texts(nb::handle array, nb::handle other,
                                                     bool array_is_source) {
  const TextColumn column(array);
  if (!column.valid() || !(other.is_none() || is_plain_text(other)) ||
      !is_own_is_substring(string_module().attr("func_is_substring")))
    return std::nullopt;
  npy_intp n = column.size();
  if (n == 0) return framework::empty_float_array();
  nb::object out = checked(PyArray_ZEROS(1, &n, NPY_BOOL, 0));
  if (other.is_none()) return out;
  const std::u32string fixed = code_points(other, false);
  auto *found = static_cast<npy_bool *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(out.ptr())));
  for (npy_intp i = 0; i < n; ++i) {
    const Text element = column[i];
    found[i] = array_is_source ? Text(fixed).find(element) != Text::npos
                               : element.find(Text(fixed)) != Text::npos;
  }
  return out;
}

nb::object each_substring_step(nb::handle array, nb::handle other, bool array_is_source) {
  if (std::optional<nb::object> done = substring_steps_over_texts(array, other, array_is_source))
    return *done;
  nb::object iterator = checked(PyObject_GetIter(array.ptr()));
  std::vector<nb::object> results;
  while (PyObject *item = PyIter_Next(iterator.ptr())) {
    nb::object element = nb::steal(item);
    results.push_back(array_is_source ? substring_step(element, other, true)
                                      : substring_step(other, element, false));
  }
  if (PyErr_Occurred()) throw nb::python_error();
  return framework::array_from_results(results);
}

nb::object is_substring_body(Arguments args) {
  nb::object source = call_member("func_cast_string", {args[0]});
  nb::object target = call_member("func_cast_string", {args[1]});
  const bool source_array = PyArray_Check(source.ptr()), target_array = PyArray_Check(target.ptr());
  if (source_array && target_array)
    framework::raise_type_error("Both source and target cannot be arrays.");
  if (target_array) return each_substring_step(target, source, false);
  if (source_array) return each_substring_step(source, target, true);
  if (source.is_none() || target.is_none()) return nb::bool_(false);
  const int found = PySequence_Contains(target.ptr(), source.ptr());
  if (found < 0) throw nb::python_error();
  return nb::bool_(found);
}

nb::object has_substring_body(Arguments args) {
  return call_member("func_is_substring", {args[1], args[0]});
}

// find and rfind: NumPy's char.find or char.rfind over the text form of the
// source, with native paths for texts and text arrays, also where a bound is
// an array.
template <bool Last> nb::object find_body(Arguments args) {
  nb::object target = Last ? host_text(args[1]) : text_or(args[1], nb::str(""));
  nb::object fast = numpy_find(args[0], target, args[2], args[3], Last);
  if (!fast.is_valid()) fast = numpy_find_in_bound_arrays(args[0], target, args[2], args[3], Last);
  if (fast.is_valid()) return fast;
  // NumPy reads the bounds as integers through their entries' own code, each
  // entry borrowed: the host's object arrays as copies that hold them.
  nb::object start = held_entries(args[2]), end = held_entries(args[3]);
  return char_operation(Last ? "char.rfind" : "char.find", args[0], {target, start, end});
}

// index and rindex of one value: the host text type's own operation.
template <bool Last> nb::object index_body(Arguments args) {
  nb::object source = text_or(args[0], Py_None);
  nb::object target = text_or(args[1], Py_None);
  if (source.is_none() || target.is_none()) return nb::none();
  return source.attr(Last ? "rindex" : "index")(target, args[2], args[3]);
}

template <bool Last> nb::object index_texts(nb::handle array, Arguments args) {
  TextColumn column(array);
  if (!column.valid()) return nb::object();
  nb::object target = text_or(args[1], Py_None);
  if (target.is_none()) {
    std::vector<nb::object> nones(static_cast<std::size_t>(column.size()), nb::none());
    return framework::array_from_results(nones);
  }
  std::optional<Range> range = range_of(args[2], args[3], true);
  if (!range) return nb::object();
  const std::u32string needle = code_points(target, false);
  npy_intp n = column.size();
  nb::object out = checked(PyArray_SimpleNew(1, &n, NPY_INT64));
  for (npy_intp i = 0; i < n; ++i) {
    const std::int64_t at = position(column[i], needle, *range, Last);
    if (at < 0) {
      // The host's own error for the absent target.
      host_text_of(column[i]).attr(Last ? "rindex" : "index")(target, args[2], args[3]);
    }
    *static_cast<std::int64_t *>(PyArray_GETPTR1(reinterpret_cast<PyArrayObject *>(out.ptr()),
                                                 i)) = at;
  }
  return out;
}

const framework::FunctionDescriptor SEARCH_FUNCTIONS[] = {
    {"is_substring",
     {{"source_string"}, {"target_string"}},
     Apply::whole_value,
     is_substring_body,
     "Checks whether `source_string` occurs within `target_string`."},
    {"has_substring",
     {{"source_string"}, {"target_string"}},
     Apply::whole_value,
     has_substring_body,
     "Checks whether `target_string` occurs within `source_string`."},
    {"find",
     {{"source_string"}, {"target_string"}, {"start", Default::integer(0)}, {"end", Default::none()}},
     Apply::whole_value,
     find_body<false>,
     "Searches for the first occurrence of a target string within a source string or array of "
     "strings."},
    {"index",
     {{"source_string"}, {"target_string"}, {"start", Default::integer(0)}, {"end", Default::none()}},
     Apply::elementwise,
     index_body<false>,
     "Searches for the first occurrence of a target string within a source string or array of "
     "strings.",
     index_texts<false>},
    {"rfind",
     {{"source_string"}, {"target_string"}, {"start", Default::integer(0)}, {"end", Default::none()}},
     Apply::whole_value,
     find_body<true>,
     "Searches for the last occurrence of a target string within a source string or array of "
     "strings."},
    {"rindex",
     {{"source_string"}, {"target_string"}, {"start", Default::integer(0)}, {"end", Default::none()}},
     Apply::elementwise,
     index_body<true>,
     "Finds the highest index of the target string within the source string.",
     index_texts<true>},
};

TAMBLIX_FORMULA_FAMILY(string, SEARCH_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::string
