// The periods of a one-dimensional array read element by element as date_delta's
// element call reads a period (the integer cast: a float cut toward zero, NaN and
// the infinities none), saturated as the library's delta reads a count.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>

#include <nanobind/nanobind.h>

namespace tamblix::functions::date {

namespace nb = nanobind;

class PeriodColumn {
public:
  // Nothing for any array the walk does not read (other element types or
  // dimensions, subclasses, a swapped or unaligned layout, a length other than
  // `size`).
  static std::optional<PeriodColumn> of(nb::handle array, Py_ssize_t size);

  enum class Period {
    Count,  // an integer, read into the count
    None,   // a period that casts to none (None, NaN, an infinity)
    Unread, // any other element, or no element there now: left to the element call
  };
  // The element at `index`, read again from the array as it is now (it may have
  // changed since the last read, its type and length too).  Runs no Python code.
  Period read(Py_ssize_t index, std::int64_t &count) const;

private:
  PeriodColumn(nb::handle array, nb::handle descr)
      : array_(nb::borrow(array)), descr_(nb::borrow(descr)) {}
  nb::object array_;
  nb::object descr_; // the element type read from, held to tell it from a later one
};

} // namespace tamblix::functions::date
