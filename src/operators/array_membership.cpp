#include "operators/array_membership.h"

#include <cstdint>
#include <optional>

#include "common/array_layout.h"
#include "common/bool_arrays.h"
#include "common/interrupts.h"
#include "common/keyed_table.h"
#include "common/sliced_copy.h"
#include "common/trailing_nuls.h"
#include "operators/member_numbers.h"
#include "operators/object_members.h"

namespace tamblix::operators {
namespace {

// The entries of a one-dimensional native-order text array as NumPy reads
// them: without their trailing NULs.  Where they lie is read once, and looked
// at again after each poll of a pass over them (unchanged).
class Texts {
public:
  explicit Texts(PyArrayObject *arr)
      : array_(arr), read_(arr), data_(read_.data()), stride_(read_.stride(0)),
        width_(static_cast<std::size_t>(PyArray_ITEMSIZE(arr)) / sizeof(char32_t)),
        size_(read_.extent(0)) {}
  // Whether `arr` may be read so.
  static bool of(PyArrayObject *arr) {
    return PyArray_NDIM(arr) == 1 && PyArray_ISNOTSWAPPED(arr) && PyArray_TYPE(arr) == NPY_UNICODE;
  }
  npy_intp size() const { return size_; }
  std::size_t width_bytes() const { return width_ * sizeof(char32_t); }
  __attribute__((always_inline)) HashedText operator[](npy_intp i) const {
    const auto *entry = reinterpret_cast<const char32_t *>(data_ + i * stride_);
    return {entry, length_without_nuls_filled_first(entry, width_), key_};
  }
  bool unchanged() const { return read_.holds(array_); }

private:
  PyArrayObject *array_;
  ArrayLayout read_;
  const char *data_;
  npy_intp stride_;
  std::size_t width_;
  npy_intp size_;
  const HashKey &key_ = process_hash_key();
};

// Whether each text of `source` is among the texts `right` (a Texts or
// MemberTexts), `right_unchanged()` telling after each poll whether they may
// still be read as before.
template <class Members, class Unchanged>
nb::object texts_among(PyArrayObject *source, const Members &right, Unchanged &&right_unchanged) {
  if (!Texts::of(source)) return {};
  const Texts left(source);
  KeyedSet<HashedText, HashedText::Stored> members(static_cast<std::size_t>(right.size()));
  if (!polled_key_steps_while(right.size(), right.width_bytes(), right_unchanged,
                              [&](npy_intp i) { members.insert(right[i]); }))
    return {};
  nb::object result = false_array(left.size());
  npy_bool *out = bool_data(result);
  const auto unchanged = [&] { return left.unchanged() && right_unchanged(); };
  // A set past the cache: each step fetches the slot of a text some rows ahead.
  if (members.size() < KEYS_PAST_THE_CACHE) {
    const bool read =
        polled_key_steps_while(left.size(), left.width_bytes(), unchanged,
                               [&](npy_intp i) { out[i] = members.contains(left[i]); });
    return read ? result : nb::object();
  }
  const bool read = steps_looking_ahead_while(
      members, 0, left.size(), left.width_bytes(), unchanged,
      [&](npy_intp i) __attribute__((always_inline)) { return left[i]; },
      [&](npy_intp i, const HashedText &text) { out[i] = members.contains(text); });
  return read ? result : nb::object();
}

nb::object texts_in_texts(PyArrayObject *source, PyArrayObject *target) {
  if (!Texts::of(source) || !Texts::of(target)) return {};
  const Texts right(target);
  return texts_among(source, right, [&] { return right.unchanged(); });
}

// Numbers or texts against the plain members of an object array: a number
// never equals a text, so a left array of numbers is answered over the
// members' numbers alone, one of texts over their texts alone.
nb::object in_object_members(PyArrayObject *source, PyArrayObject *target) {
  if (PyArray_TYPE(source) == NPY_UNICODE) {
    const std::optional<ObjectMembers> members = object_members(target, MemberKind::texts);
    if (!members) return {};
    return texts_among(source, members->texts, [] { return true; });
  }
  const std::optional<int> source_type = number_type_of(source);
  if (!source_type) return {};
  const std::optional<ObjectMembers> members = object_members(target, MemberKind::numbers);
  if (!members) return {};
  return numbers_in_members(source, *source_type, *members->numbers);
}

// Whether a pair above may take `arr` on the left, or with `right` on the
// right, read in native byte order.
bool of_taken_kind(PyArrayObject *arr, bool right) {
  const int type = PyArray_TYPE(arr);
  return PyArray_NDIM(arr) == 1 && (PyTypeNum_ISBOOL(type) || PyTypeNum_ISINTEGER(type) ||
                                    PyTypeNum_ISFLOAT(type) || type == NPY_DATETIME ||
                                    type == NPY_TIMEDELTA || type == NPY_UNICODE ||
                                    (right && type == NPY_OBJECT));
}

} // namespace

nb::object array_in_array(PyArrayObject *left_given, PyArrayObject *right_given) {
  if (!of_taken_kind(left_given, false) || !of_taken_kind(right_given, true)) return {};
  // An array in the other byte order is read through its cast, made once.
  const nb::object left_native = in_native_order(reinterpret_cast<PyObject *>(left_given));
  const nb::object right_native =
      left_native.is_valid() ? in_native_order(reinterpret_cast<PyObject *>(right_given))
                             : nb::object();
  if (!right_native.is_valid()) return {};
  auto *left = reinterpret_cast<PyArrayObject *>(left_native.ptr());
  auto *right = reinterpret_cast<PyArrayObject *>(right_native.ptr());
  if (PyArray_TYPE(right) == NPY_OBJECT) return in_object_members(left, right);
  if (nb::object done = numbers_in_numbers(left, right); done.is_valid()) return done;
  if (nb::object done = moments_in_moments(left, right); done.is_valid()) return done;
  return texts_in_texts(left, right);
}

} // namespace tamblix::operators
