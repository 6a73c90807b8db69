/*
 * Enforces one ceiling on the size of values a formula builds, counting sizes in 128-bit integers
 * with saturating products and sums so that a refusal can name the size asked for. A size is
 * refused only when it is over MAX_VALUE_SIZE and also larger than the largest value it is made
 * from. Text arrays are measured by kind: fixed-width arrays by width, object arrays by their
 * items' lengths, and StringDType arrays through numpy.strings.str_len. BuiltSize gathers values
 * one by one and predicts the common element type NumPy would choose, from which it works out the
 * built array's size.
 */
#include "common/limits.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/bindings.h"
#include "common/python_calls.h"

namespace tamblix {

namespace {

// The saturation value that size_product and size_sum return on overflow; it is always over the
// ceiling.
constexpr ValueSize LARGEST_SIZE = std::numeric_limits<ValueSize>::max();

// The digits of a positive size.
std::string decimal(ValueSize size) {
  // std::to_string takes no 128-bit integer, so the digits are built lowest first and then
  // reversed: 120 gives "021", which becomes "120". A size of zero or less gives an empty string,
  // but callers pass only sizes over the ceiling.
  std::string digits;
  for (; size > 0; size /= 10)
    digits.push_back(static_cast<char>('0' + size % 10));
  return {digits.rbegin(), digits.rend()};
}

[[noreturn]] void raise_too_large(const std::string &size) {
  // The size arrives already as text, so a host int wider than 128 bits can still be named
  // exactly.
  throw nb::value_error(("Value too large: " + size +
                         " elements or characters exceed the limit of " +
                         std::to_string(MAX_VALUE_SIZE))
                            .c_str());
}

// The value of a host int, or 0 with `overflow` set to its sign when it is
// beyond 64 bits.
std::int64_t host_int_value(nb::handle host_int, int &overflow) {
  // Out of range, this returns -1 with `overflow` set to ±1 and no error, so -1 counts as a
  // failure only when an error is also set.
  const long long value = PyLong_AsLongLongAndOverflow(host_int.ptr(), &overflow);
  if (value == -1 && PyErr_Occurred()) throw nb::python_error();
  return value;
}

PyArrayObject *as_array(nb::handle value) {
  return reinterpret_cast<PyArrayObject *>(value.ptr());
}

// The lengths of the sequences among the first `count` objects of an object
// array; reading them runs no Python code.
ValueSize object_characters(nb::handle array, npy_intp count) {
  // `owner` keeps the iterator alive, and the iterator walks in C order whatever the strides are.
  nb::object owner = checked(PyArray_IterNew(array.ptr()));
  auto *iterator = reinterpret_cast<PyArrayIterObject *>(owner.ptr());
  ValueSize total = 0;
  // Empty slots are skipped, and items that are not sequences give -1, which is clamped to 0.
  while (iterator->index < std::min(iterator->size, count)) {
    if (PyObject *item = *reinterpret_cast<PyObject **>(iterator->dataptr))
      total += std::max<Py_ssize_t>(sequence_length(item), 0);
    PyArray_ITER_NEXT(iterator);
  }
  return total;
}

// The length of each text of a variable-width text array, a missing entry
// none.  NumPy refuses to measure a missing entry (ValueError): the array is
// then measured as a copy whose missing entries are the empty text.
nb::object variable_width_lengths(nb::handle array) {
  // Looked up per call: a first import runs the module's code, which may let
  // the GIL go to a thread that would wait here for a static's guard.
  nb::object str_len = nb::module_::import_("numpy.strings").attr("str_len");
  // Only a ValueError leads to the retry; any other failure propagates.
  if (PyObject *lengths = PyObject_CallOneArg(str_len.ptr(), array.ptr())) return nb::steal(lengths);
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw nb::python_error();
  PyErr_Clear();
  // With na_object "", missing entries become empty texts and so measure 0.
  nb::object without_missing =
      nb::module_::import_("numpy.dtypes").attr("StringDType")(nb::arg("na_object") = "");
  nb::object measured = array.attr("astype")(without_missing);
  return checked(PyObject_CallOneArg(str_len.ptr(), measured.ptr()));
}

// Characters of the first `count` texts of a variable-width text array.
ValueSize variable_width_characters(nb::handle array, npy_intp count) {
  nb::object lengths = variable_width_lengths(array);
  // The lengths are made contiguous int64 so they can be read by pointer in C order; `count` never
  // exceeds their number, because text_characters clamps it.
  nb::object flat = checked(PyArray_FromAny(lengths.ptr(), PyArray_DescrFromType(NPY_INT64), 0, 0,
                                            NPY_ARRAY_C_CONTIGUOUS, nullptr));
  const auto *length = static_cast<const std::int64_t *>(PyArray_DATA(as_array(flat)));
  ValueSize total = 0;
  for (npy_intp i = 0; i < count; ++i)
    total += length[i];
  return total;
}

// NumPy's common element type of two, or null when they have none.
nb::object promoted(nb::handle common, PyArray_Descr *descr) {
  // With no common type yet, the type itself is the common one; it is borrowed because the caller
  // owns `descr`.
  if (!common) return nb::borrow(reinterpret_cast<PyObject *>(descr));
  PyArray_Descr *both =
      PyArray_PromoteTypes(reinterpret_cast<PyArray_Descr *>(common.ptr()), descr);
  // When there is no common type the error is cleared, so that null alone signals unrelated types.
  if (!both) PyErr_Clear();
  return nb::steal(reinterpret_cast<PyObject *>(both));
}

// A text type `length` characters (or bytes) wide, as the constructor gives a
// text of that length (an empty one still takes one).
nb::object text_type(int type, Py_ssize_t length) {
  // A new descriptor, so that setting its width leaves the shared one untouched.
  PyArray_Descr *descr = PyArray_DescrNewFromType(type);
  if (!descr) throw nb::python_error();
  nb::object owner = nb::steal(reinterpret_cast<PyObject *>(descr));
  // NPY_UNICODE stores 4 bytes per character, so a longest text of 5 gives an element size of 20,
  // which array_size reads back as 5 characters.
  PyDataType_SET_ELSIZE(descr, static_cast<npy_intp>(std::max<Py_ssize_t>(length, 1)) *
                                   (type == NPY_UNICODE ? 4 : 1));
  return owner;
}

nb::object descr_of_type(int type) {
  return nb::steal(reinterpret_cast<PyObject *>(PyArray_DescrFromType(type)));
}

} // namespace

void check_value_size(ValueSize size, ValueSize largest_given) {
  // Example: copying a given text of 200,000,000 characters passes, because it is no larger than
  // the value it came from.
  if (size > MAX_VALUE_SIZE && size > largest_given) raise_too_large(decimal(size));
}

void check_repeated_size(nb::handle count, ValueSize each, ValueSize largest_given) {
  int overflow = 0;
  const std::int64_t n = host_int_value(count, overflow);
  // A negative `n` gives a product of 0 through size_product.
  if (!overflow) return check_value_size(size_product(n, each), largest_given);
  // A count that is hugely negative, or an `each` of zero or less, builds nothing.
  if (overflow < 0 || each <= 0) return;
  // Beyond 64 bits: the product in the host's integers, over the limit anyway.
  nb::object size = checked(PyNumber_Multiply(
      checked(PyNumber_Index(count.ptr())).ptr(),
      nb::int_(static_cast<std::int64_t>(std::min<ValueSize>(each, INT64_MAX))).ptr()));
  raise_too_large(nb::cast<std::string>(nb::str(size)));
}

void check_host_size(nb::handle size) {
  int overflow = 0;
  const std::int64_t n = host_int_value(size, overflow);
  // A positive count beyond 64 bits is refused with its exact value; a negative one leaves `n` at
  // 0, which passes.
  if (overflow > 0) raise_too_large(nb::cast<std::string>(nb::str(checked(PyNumber_Index(size.ptr())))));
  check_value_size(n);
}

Py_ssize_t text_length(PyObject *value) {
  if (PyUnicode_Check(value)) return PyUnicode_GET_LENGTH(value);
  if (PyBytes_Check(value)) return PyBytes_GET_SIZE(value);
  return -1;
}

// Lists and tuples are checked first, and anything else falls through to text_length.
Py_ssize_t sequence_length(PyObject *value) {
  if (PyList_Check(value)) return PyList_GET_SIZE(value);
  if (PyTuple_Check(value)) return PyTuple_GET_SIZE(value);
  return text_length(value);
}

ValueSize repeated_size(nb::handle count, ValueSize each) {
  int overflow = 0;
  const std::int64_t n = host_int_value(count, overflow);
  // A positive count beyond 64 bits is treated as INT64_MAX, so any positive `each` still lands
  // over the ceiling.
  if (overflow) return overflow > 0 ? size_product(INT64_MAX, each) : 0;
  return size_product(n, each);
}

ValueSize size_product(ValueSize a, ValueSize b) {
  // Treating negatives as zero keeps every product non-negative.
  if (a <= 0 || b <= 0) return 0;
  ValueSize product;
  if (__builtin_mul_overflow(a, b, &product)) return LARGEST_SIZE;
  return product;
}

ValueSize size_sum(ValueSize a, ValueSize b) {
  ValueSize sum;
  // Negatives are clamped to 0 before the addition, so a -1 from a measurement adds nothing.
  if (__builtin_add_overflow(std::max<ValueSize>(a, 0), std::max<ValueSize>(b, 0), &sum))
    return LARGEST_SIZE;
  return sum;
}

ValueSize text_characters(nb::handle array, npy_intp count) {
  if (!PyArray_Check(array.ptr())) return -1;
  PyArrayObject *a = as_array(array);
  // A negative count means every element, and a larger one is clamped, so a count of 10 on 4
  // elements becomes 4.
  count = count < 0 ? PyArray_SIZE(a) : std::min(count, PyArray_SIZE(a));
  switch (PyArray_TYPE(a)) {
  case NPY_UNICODE:
  case NPY_STRING:
    // Fixed width is elements × width, worked out without reading the data.
    return array_size(count, PyArray_DESCR(a));
  case NPY_OBJECT:
    return object_characters(array, count);
  default:
    break;
  }
  // Kind 'T' is StringDType; every other array type gives -1.
  if (PyArray_DESCR(a)->kind != 'T') return -1;
  // A count of 0 skips the NumPy call entirely.
  return count == 0 ? 0 : variable_width_characters(array, count);
}

ValueSize array_size(ValueSize elements, PyArray_Descr *descr) {
  // Example: 3 elements of U5 (element size 20) give 3 × 20/4 = 15 characters.
  if (descr->type_num == NPY_UNICODE) return size_product(elements, PyDataType_ELSIZE(descr) / 4);
  if (descr->type_num == NPY_STRING) return size_product(elements, PyDataType_ELSIZE(descr));
  return elements;
}

void check_size_made_from(ValueSize size, std::initializer_list<nb::handle> made_from) {
  // The inputs are measured only on the rare path that is over the ceiling.
  if (size <= MAX_VALUE_SIZE) return;
  ValueSize largest = 0;
  for (nb::handle value : made_from)
    largest = std::max(largest, value_size(value));
  check_value_size(size, largest);
}

void check_array_size(ValueSize elements, PyArray_Descr *descr,
                      std::initializer_list<nb::handle> made_from) {
  check_size_made_from(array_size(elements, descr), made_from);
}

ValueSize value_size(nb::handle value) {
  PyObject *v = value.ptr();
  if (const Py_ssize_t length = text_length(v); length >= 0) return length;
  if (!PyArray_Check(v)) return 1;
  // For a U10 array of 3 elements, this gives max(3, 30) = 30; a non-text array's -1 loses to its
  // element count.
  return std::max<ValueSize>(PyArray_SIZE(as_array(value)), text_characters(value));
}

void BuiltSize::add(nb::handle value) {
  PyObject *v = value.ptr();
  ValueSize size = 1;
  // An array then adds elements - 1 more, so an array of 4 elements counts 4 in all.
  elements_ += 1; // an array's own are counted below instead
  if (PyUnicode_Check(v)) {
    size = PyUnicode_GET_LENGTH(v);
    // The longest lengths give the width of the fixed-width text type that size() predicts.
    longest_text_ = std::max(longest_text_, PyUnicode_GET_LENGTH(v));
    characters_ += size;
  } else if (PyBytes_Check(v)) {
    size = PyBytes_GET_SIZE(v);
    longest_bytes_ = std::max(longest_bytes_, PyBytes_GET_SIZE(v));
    characters_ += size;
  } else if (PyArray_Check(v)) {
    PyArray_Descr *descr = PyArray_DESCR(as_array(value));
    const ValueSize elements = PyArray_SIZE(as_array(value));
    const ValueSize characters = std::max<ValueSize>(text_characters(value), 0);
    elements_ += elements - 1;
    characters_ = size_sum(characters_, characters);
    size = std::max(elements, characters);
    variable_width_ = variable_width_ || descr->kind == 'T';
    // Once types are unrelated they stay so; a failed promotion leaves common_ null.
    if (!unrelated_) unrelated_ = !(common_ = promoted(common_, descr));
  } else if (PyArray_IsScalar(v, Generic)) {
    nb::object descr = checked(reinterpret_cast<PyObject *>(PyArray_DescrFromScalar(v)));
    if (!unrelated_)
      unrelated_ = !(common_ = promoted(common_, reinterpret_cast<PyArray_Descr *>(descr.ptr())));
  } else if (PyBool_Check(v)) {
    kinds_ |= boolean;
  } else if (PyFloat_Check(v)) {
    kinds_ |= floating;
  } else if (PyComplex_Check(v)) {
    kinds_ |= complex;
  } else if (PyLong_Check(v)) {
    int overflow = 0;
    // Only the range matters here: the error is cleared, and an int beyond 64 bits counts as the
    // object kind.
    PyLong_AsLongLongAndOverflow(v, &overflow);
    if (PyErr_Occurred()) PyErr_Clear();
    kinds_ |= overflow ? object : integer;
  } else {
    kinds_ |= object;
  }
  largest_ = std::max(largest_, size);
}

ValueSize BuiltSize::size() const {
  // A local copy, so that this const method can fold types without changing common_.
  nb::object common = common_;
  // For unrelated types, NumPy refuses to build the array, so only the running bound is given.
  if (unrelated_) return at_least();
  static constexpr std::pair<Kind, int> KIND_TYPES[] = {
      {boolean, NPY_BOOL}, {integer, NPY_INT64}, {floating, NPY_DOUBLE},
      {complex, NPY_CDOUBLE}, {object, NPY_OBJECT}};
  std::vector<nb::object> types;
  for (auto [kind, type] : KIND_TYPES)
    if (kinds_ & kind) types.push_back(descr_of_type(type));
  // -1 means no text of that kind was added.
  if (longest_text_ >= 0) types.push_back(text_type(NPY_UNICODE, longest_text_));
  if (longest_bytes_ >= 0) types.push_back(text_type(NPY_STRING, longest_bytes_));
  for (const nb::object &type : types)
    if (!(common = promoted(common, reinterpret_cast<PyArray_Descr *>(type.ptr()))))
      return at_least();
  // Nothing typed was added at all, so the array is empty.
  if (!common) return 0;
  auto *descr = reinterpret_cast<PyArray_Descr *>(common.ptr());
  // Object or variable-width results have no fixed width per element, so the gathered characters
  // and elements bound the size instead.
  if (descr->type_num == NPY_OBJECT || variable_width_) return at_least();
  // Example: texts "ab" and "abcde" promote to U5, so 2 elements give 10 characters.
  return array_size(elements_, descr);
}

void check_formula_length(std::int64_t length) {
  if (length > MAX_FORMULA_LENGTH)
    throw nb::value_error(("Formula too long: " + std::to_string(length) +
                           " characters exceed the limit of " +
                           std::to_string(MAX_FORMULA_LENGTH))
                              .c_str());
}

} // namespace tamblix

namespace nb = nanobind;

TAMBLIX_BINDINGS(limits, 0) {
  // The ceilings are exposed as module attributes.
  m.attr("MAX_VALUE_SIZE") = tamblix::MAX_VALUE_SIZE;
  m.attr("MAX_FORMULA_LENGTH") = tamblix::MAX_FORMULA_LENGTH;
  // The host-facing check_value_size is bound to check_host_size, so it takes a host int of any
  // size.
  m.def("check_value_size", &tamblix::check_host_size, nb::arg("size"),
        "Raise ValueError when a value of `size` elements or characters is over the limit.");
}
