#include "operators/object_members.h"

#include <cstdint>
#include <utility>

#include "common/array_layout.h"
#include "common/interrupts.h"

namespace tamblix::operators {

bool MemberTexts::add(PyObject *str, std::size_t limit) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(str);
  const std::size_t start = points_.size(), size = static_cast<std::size_t>(length);
  if (size > limit - start) return false;
  points_.resize(start + size);
  const int kind = PyUnicode_KIND(str);
  const void *data = PyUnicode_DATA(str);
  for (std::size_t k = 0; k < size; ++k)
    points_[start + k] = PyUnicode_READ(kind, data, k);
  ends_.push_back(start + size);
  longest_ = std::max(longest_, size);
  return true;
}

namespace {

// The most code points the texts of one array of members take in a room of
// ours (256 MiB); more go to the host's set, which copies none.
constexpr std::size_t MOST_CODE_POINTS = std::size_t{1} << 26;

} // namespace

std::optional<ObjectMembers> object_members(PyArrayObject *arr, MemberKind kind) {
  if (PyArray_TYPE(arr) != NPY_OBJECT || PyArray_NDIM(arr) != 1) return std::nullopt;
  // Read once; a poll may let other code change the array, which is looked at
  // again after each.  Between polls no Python code runs, and the array holds
  // each entry read.
  const WatchedLayout watched(arr);
  const ArrayLayout &read = watched.read();
  const npy_intp n = read.extent(0);
  ObjectMembers members;
  std::vector<std::int64_t> integers;
  std::vector<double> reals;
  bool wide = false; // an integer beyond 2**53
  for (npy_intp i = 0; i < n; ++i) {
    PyObject *entry = *reinterpret_cast<PyObject **>(read.data() + i * read.stride(0));
    std::size_t bytes = 0; // of text read
    if (!entry || entry == Py_None) {
      // equal to no number and no text
    } else if (PyUnicode_CheckExact(entry)) {
      if (kind == MemberKind::texts) {
        if (!members.texts.add(entry, MOST_CODE_POINTS)) return std::nullopt;
        bytes = static_cast<std::size_t>(PyUnicode_GET_LENGTH(entry)) * sizeof(char32_t);
      }
    } else if (PyLong_CheckExact(entry) || PyBool_Check(entry)) {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(entry, &overflow);
      if (overflow) return std::nullopt;
      if (kind == MemberKind::numbers) {
        integers.push_back(v);
        wide |= !exact_as_double(v);
      }
    } else if (PyFloat_CheckExact(entry)) {
      if (kind == MemberKind::numbers) reals.push_back(PyFloat_AS_DOUBLE(entry));
    } else {
      return std::nullopt;
    }
    poll_interrupts((i % READS_PER_UNIT == 0) + units_of_bytes(bytes));
    if (!watched.unchanged()) return std::nullopt;
  }
  if (kind == MemberKind::texts) return members;
  if (reals.empty()) {
    members.numbers.emplace(std::move(integers));
    return members;
  }
  if (wide) return std::nullopt;
  reals.insert(reals.end(), integers.begin(), integers.end());
  members.numbers.emplace(std::move(reals));
  return members;
}

} // namespace tamblix::operators
