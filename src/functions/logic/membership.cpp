// is_in and contains: whether a value, or each element of an array, is in a
// container, by the membership test of the interpreter's `in` that the logic
// module bound when it was imported.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "common/module_names.h"
#include "common/open_set.h"
#include "common/python_calls.h"
#include "framework/families.h"
#include "framework/modules.h"
#include "functions/logic/logic_support.h"
#include "operators/operators.h"

namespace tamblix::functions::logic {
namespace {

using framework::Apply;
using framework::Arguments;

constexpr char LOGIC[] = "tamblix.sdk.engines.expression.functions.logic";

// The logic module's `within_in` as it is bound now, and whether that is
// still the engine's own operator.
struct WithinIn {
  nb::object function;
  bool native;
};

WithinIn logic_within_in() {
  nb::object bound = framework::loaded_module(LOGIC).attr("within_in");
  nb::object own = framework::loaded_module(modules::NATIVE_OPERATORS).attr("within_in");
  return {bound, bound.ptr() == own.ptr()};
}

nb::object is_in_body(Arguments args) {
  WithinIn within = logic_within_in();
  if (within.native) return operators::binary(parser::NodeKind::within_in, args[0], args[1]);
  return checked(
      PyObject_CallFunctionObjArgs(within.function.ptr(), args[0].ptr(), args[1].ptr(), nullptr));
}

// --- whole-array paths --------------------------------------------------------
// Each gives what the element loop gives with the engine's own `within_in`
// (which makes a host set of an array container for every element), or
// declines before any Python code has run.

bool one_dimensional_native(PyArrayObject *arr) {
  return PyArray_NDIM(arr) == 1 && PyArray_ISNOTSWAPPED(arr);
}

// Numbers of a one-dimensional array read as int64 (booleans and integers but
// uint64) or float64 (floats up to 64 bits), as a new contiguous array.
struct Numbers {
  nb::object array;
  bool real = false;
  npy_intp size() const { return PyArray_DIM(array_of(array), 0); }
  const std::int64_t *integers() const {
    return static_cast<const std::int64_t *>(PyArray_DATA(array_of(array)));
  }
  const double *reals() const { return static_cast<const double *>(PyArray_DATA(array_of(array))); }
};

std::optional<Numbers> numbers_of(PyArrayObject *arr) {
  if (!one_dimensional_native(arr)) return std::nullopt;
  const int type = PyArray_TYPE(arr);
  const bool integer =
      PyTypeNum_ISBOOL(type) ||
      (PyTypeNum_ISINTEGER(type) && !(PyTypeNum_ISUNSIGNED(type) && PyArray_ITEMSIZE(arr) == 8));
  const bool real = type == NPY_HALF || type == NPY_FLOAT || type == NPY_DOUBLE;
  if (!integer && !real) return std::nullopt;
  PyArray_Descr *wanted = PyArray_DescrFromType(real ? NPY_DOUBLE : NPY_INT64);
  return Numbers{checked(PyArray_CastToType(arr, wanted, 0)), real};
}

// Integers that a float64 holds exactly, so that equality as doubles is the
// host's equality of the two numbers (and their hashes agree).
bool exact_as_doubles(const Numbers &numbers) {
  constexpr std::int64_t LIMIT = std::int64_t{1} << 53;
  if (numbers.real) return true;
  for (npy_intp i = 0; i < numbers.size(); ++i)
    if (numbers.integers()[i] > LIMIT || numbers.integers()[i] < -LIMIT) return false;
  return true;
}

double number_at(const Numbers &numbers, npy_intp i) {
  return numbers.real ? numbers.reals()[i] : static_cast<double>(numbers.integers()[i]);
}

// The bits of a number as a set key (0.0 for both zeros, which are equal);
// nothing for NaN.
std::optional<std::uint64_t> number_key(double x) {
  if (std::isnan(x)) return std::nullopt;
  if (x == 0) x = 0.0;
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// Integers against integers: a table of flags over the members' range when
// it is narrow (no hashing at all), a hash set otherwise.
void integers_in_integers(const Numbers &left, const Numbers &right, npy_bool *out) {
  const std::int64_t *members = right.integers();
  const npy_intp count = right.size();
  if (count == 0) return;
  const auto [lowest, highest] = std::minmax_element(members, members + count);
  const std::uint64_t span =
      static_cast<std::uint64_t>(*highest) - static_cast<std::uint64_t>(*lowest);
  constexpr std::uint64_t NARROW = std::uint64_t{1} << 16;
  if (span < std::max<std::uint64_t>(NARROW, 8 * static_cast<std::uint64_t>(count))) {
    std::vector<npy_bool> present(span + 1, 0);
    for (npy_intp i = 0; i < count; ++i)
      present[static_cast<std::uint64_t>(members[i]) - static_cast<std::uint64_t>(*lowest)] = 1;
    for (npy_intp i = 0; i < left.size(); ++i) {
      const std::uint64_t offset =
          static_cast<std::uint64_t>(left.integers()[i]) - static_cast<std::uint64_t>(*lowest);
      out[i] = offset <= span && present[offset];
    }
    return;
  }
  OpenSet<std::uint64_t> set(static_cast<std::size_t>(count));
  for (npy_intp i = 0; i < count; ++i)
    set.insert(static_cast<std::uint64_t>(members[i]));
  for (npy_intp i = 0; i < left.size(); ++i)
    out[i] = set.contains(static_cast<std::uint64_t>(left.integers()[i]));
}

// NumPy numbers compare by value; a NaN equals nothing (each is a new object).
std::optional<nb::object> numbers_in_numbers(PyArrayObject *source, PyArrayObject *target) {
  std::optional<Numbers> left = numbers_of(source), right = numbers_of(target);
  if (!left || !right) return std::nullopt;
  nb::object result = false_array(left->size());
  npy_bool *out = bool_data(result);
  if (!left->real && !right->real) {
    integers_in_integers(*left, *right, out);
    return result;
  }
  OpenSet<std::uint64_t> members(static_cast<std::size_t>(right->size()));
  if (!exact_as_doubles(*left) || !exact_as_doubles(*right)) return std::nullopt;
  for (npy_intp i = 0; i < right->size(); ++i)
    if (std::optional<std::uint64_t> key = number_key(number_at(*right, i))) members.insert(*key);
  for (npy_intp i = 0; i < left->size(); ++i) {
    std::optional<std::uint64_t> key = number_key(number_at(*left, i));
    out[i] = key && members.contains(*key);
  }
  return result;
}

// An entry of a text array as NumPy reads it: without its trailing zeros.
std::u32string_view text_at(PyArrayObject *arr, npy_intp i) {
  const auto *entry = static_cast<const char32_t *>(PyArray_GETPTR1(arr, i));
  std::size_t length = static_cast<std::size_t>(PyArray_ITEMSIZE(arr)) / sizeof(char32_t);
  while (length > 0 && entry[length - 1] == 0)
    --length;
  return {entry, length};
}

std::optional<nb::object> texts_in_texts(PyArrayObject *source, PyArrayObject *target) {
  if (!one_dimensional_native(source) || !one_dimensional_native(target) ||
      PyArray_TYPE(source) != NPY_UNICODE || PyArray_TYPE(target) != NPY_UNICODE)
    return std::nullopt;
  OpenSet<std::u32string_view, std::hash<std::u32string_view>> members(
      static_cast<std::size_t>(PyArray_DIM(target, 0)));
  for (npy_intp i = 0; i < PyArray_DIM(target, 0); ++i)
    members.insert(text_at(target, i));
  const npy_intp n = PyArray_DIM(source, 0);
  nb::object result = false_array(n);
  npy_bool *out = bool_data(result);
  for (npy_intp i = 0; i < n; ++i)
    out[i] = members.contains(text_at(source, i));
  return result;
}

// Element i of a one-dimensional source when testing it runs no Python code:
// NumPy's scalar of a typed array, or a plain entry of an object array.
nb::object plain_element(PyArrayObject *source, npy_intp i) {
  if (PyArray_TYPE(source) != NPY_OBJECT)
    return checked(PyArray_GETITEM(source, static_cast<char *>(PyArray_GETPTR1(source, i))));
  PyObject *stored = stored_object(source, i);
  return is_plain(stored) ? nb::borrow(stored) : nb::object();
}

bool holds_only_plain(PyArrayObject *arr) {
  if (PyArray_TYPE(arr) != NPY_OBJECT) return true;
  for (npy_intp i = 0; i < PyArray_DIM(arr, 0); ++i)
    if (!is_plain(stored_object(arr, i))) return false;
  return true;
}

// Every element tested against one container (a host set made once of an
// array of plain values, or a text); declines at the first element whose test
// could run Python code, before anything but plain tests has run.
std::optional<nb::object> plain_elements_in(PyArrayObject *source, nb::handle container) {
  const npy_intp n = PyArray_DIM(source, 0);
  nb::object result = false_array(n);
  npy_bool *out = bool_data(result);
  for (npy_intp i = 0; i < n; ++i) {
    nb::object element = plain_element(source, i);
    if (!element.is_valid()) return std::nullopt;
    if (PyUnicode_CheckExact(container.ptr()) && !PyUnicode_Check(element.ptr()))
      return std::nullopt; // the element loop raises the host's error for it
    const int found = PySequence_Contains(container.ptr(), element.ptr());
    if (found < 0) throw nb::python_error();
    out[i] = found != 0;
  }
  return result;
}

nb::object is_in_shortcut(nb::handle array, Arguments args) {
  PyArrayObject *source = array_of(array);
  nb::handle target = args[1];
  if (PyArray_NDIM(source) != 1 || !logic_within_in().native) return nb::object();
  if (PyUnicode_CheckExact(target.ptr()))
    return plain_elements_in(source, target).value_or(nb::object());
  if (!PyArray_CheckExact(target.ptr())) return nb::object();
  PyArrayObject *members = array_of(target);
  if (std::optional<nb::object> done = numbers_in_numbers(source, members)) return *done;
  if (std::optional<nb::object> done = texts_in_texts(source, members)) return *done;
  if (PyArray_NDIM(members) != 1 || !holds_only_plain(members)) return nb::object();
  nb::object member_set = checked(PySet_New(target.ptr()));
  return plain_elements_in(source, member_set).value_or(nb::object());
}

// contains(source, target) is is_in(target, source), through the logic
// module's `func_is_in` as it is bound at the call.
nb::object contains_body(Arguments args) {
  nb::object is_in = framework::loaded_module(LOGIC).attr("func_is_in");
  const nb::handle swapped[] = {args[1], args[0]};
  return framework::call_formula_function(is_in, swapped, 2);
}

const framework::FunctionDescriptor MEMBERSHIP_FUNCTIONS[] = {
    {"is_in", {{"source"}, {"target"}}, Apply::elementwise, is_in_body, nullptr, is_in_shortcut},
    {"contains", {{"source"}, {"target"}}, Apply::whole_value, contains_body},
};

TAMBLIX_FORMULA_FAMILY(logic, MEMBERSHIP_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::logic
