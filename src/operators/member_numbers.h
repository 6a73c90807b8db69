// The numbers of membership over whole arrays: each side read as int64
// (booleans and integers but uint64) or float64 (floats up to 64 bits), and
// the answers of host equality between them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/array_layout.h"
#include "common/interrupts.h"
#include "common/numpy.h"

namespace tamblix::operators {

namespace nb = nanobind;

// The element type a one-dimensional native-order array's numbers are read
// as: NPY_INT64 or NPY_DOUBLE; nothing for any other array.
std::optional<int> number_type_of(PyArrayObject *arr);

// Whether a float64 holds the integer exactly, so that their equality as
// doubles is the host's equality of the two numbers (and their hashes agree).
inline bool exact_as_double(std::int64_t v) {
  constexpr std::int64_t LIMIT = std::int64_t{1} << 53;
  return v <= LIMIT && v >= -LIMIT;
}

// Numbers read as int64 or float64, contiguous: a host's own array read where
// it lies (its layout read once, and looked at again after every poll of a
// pass over it), or a copy of ours.
class Numbers {
public:
  // Of numbers gathered by the caller.
  explicit Numbers(std::vector<std::int64_t> integers);
  explicit Numbers(std::vector<double> reals);
  Numbers(Numbers &&) = default; // the numbers stay where they are
  Numbers(const Numbers &) = delete;

  npy_intp size() const { return size_; }
  bool real() const { return real_; }
  const std::int64_t *integers() const { return static_cast<const std::int64_t *>(data_); }
  const double *reals() const { return static_cast<const double *>(data_); }
  double number_at(npy_intp i) const {
    return real_ ? reals()[i] : static_cast<double>(integers()[i]);
  }

  // Runs steps(start, end) over pieces of [0, size()) as polled_ranges_while
  // does; false when a poll let other code reshape, retype or move the host's
  // array read in place (the pass then ends there).
  template <class Steps> bool ranges(std::int32_t steps_per_unit, Steps &&steps) const {
    return polled_ranges_while(
        size_, steps_per_unit, [this] { return !layout_ || layout_->unchanged(); }, steps);
  }
  // The same, one step(i) at a time.
  template <class Step> bool steps(std::int32_t steps_per_unit, Step &&step) const {
    return ranges(steps_per_unit, [&](npy_intp start, npy_intp end) {
      for (npy_intp i = start; i < end; ++i)
        step(i);
    });
  }

private:
  friend std::optional<Numbers> numbers_of(PyArrayObject *arr, int wanted, bool in_place);
  Numbers(nb::object held, bool real, PyArrayObject *host);

  nb::object held_; // the array read: the host's own, or a copy
  std::vector<std::int64_t> integers_;
  std::vector<double> reals_;
  std::optional<WatchedLayout> layout_; // of the host's array read in place
  const void *data_ = nullptr;
  npy_intp size_ = 0;
  bool real_ = false;
};

// The numbers of `arr` read as `wanted` (as number_type_of gives it): in place
// when `in_place` and the array holds them so, contiguous; else as a new
// contiguous array, copied in slices with polls between them when no cast is
// needed.  Nothing when `arr` is no longer read as `wanted` (code run by a
// poll, or by another thread while an array was copied, reshaped or retyped
// it).
std::optional<Numbers> numbers_of(PyArrayObject *arr, int wanted, bool in_place = false);

// Entry i of the answer true when number i of `source` equals some number of
// `members` as the host's equality has it: numbers of different types equal
// by value, NaN equal to nothing (each is a new object), -0.0 equal to 0.
// `source` is read in place where it can be.  An empty object to decline:
// when `source` is no longer one-dimensional numbers of `source_type`,
// integers beyond 2**53 beside floats (whose equality as doubles is not the
// host's), or a host's array changed by a poll.
nb::object numbers_in_members(PyArrayObject *source, int source_type, const Numbers &members);

// The same for two arrays of numbers; an empty object for any other pair.
nb::object numbers_in_numbers(PyArrayObject *source, PyArrayObject *target);

// Dates against dates, or durations against durations, of one unit: NumPy's
// scalars of two of them are equal (and hash alike) exactly when their counts
// of that unit are, but NaT, which equals nothing.  An empty object for any
// other pair.
nb::object moments_in_moments(PyArrayObject *source, PyArrayObject *target);

} // namespace tamblix::operators
