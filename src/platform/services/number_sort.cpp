#include "platform/services/number_sort.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/array_layout.h"
#include "common/interrupts.h"
#include "common/python_calls.h"
#include "common/sliced_copy.h"

namespace tamblix::services {
namespace {

// Entries as their bits: `Word` is an unsigned integer of the entry's width.
template <class Word, bool IsFloat> struct Entries {
  using Bits = Word;
  static constexpr bool FLOAT = IsFloat;
  static constexpr Word SIGN = Word(Word(1) << (8 * sizeof(Word) - 1));
  static constexpr Word EXPONENT = sizeof(Word) == 2   ? Word(0x7c00)
                                   : sizeof(Word) == 4 ? Word(0x7f800000)
                                                       : Word(0x7ff0000000000000ULL);
  static bool is_nan(Word w) { return IsFloat && Word(w & ~SIGN) > EXPONENT; }
  static bool is_zero(Word w) { return Word(w & ~SIGN) == 0; }
  // -1 below zero, 0 for either zero, 1 above zero (NaN excluded).
  static int rank(Word w) { return is_zero(w) ? 0 : (w & SIGN) ? -1 : 1; }
};

template <class Word> Word *words(const nb::object &array) {
  return static_cast<Word *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(array.ptr())));
}

// Entry i of a one-dimensional array of any stride and alignment, as it lay
// when read.  The input may be the caller's array, which the copy, the sort
// and the partition may let another thread reshape, retype or fill: it is
// read once, before any of them, and only through that reading.
template <class Word> Word entry(const ArrayLayout &input, npy_intp i) {
  Word w;
  std::memcpy(&w, input.data() + i * input.stride(0), sizeof w);
  return w;
}

nb::object new_vector(const ArrayLayout &like, npy_intp size) {
  Py_INCREF(like.descr()); // stolen
  return checked(PyArray_Empty(1, &size, like.descr(), 0));
}

void sort_in_place(const nb::object &array) {
  if (PyArray_Sort(reinterpret_cast<PyArrayObject *>(array.ptr()), 0, NPY_QUICKSORT) < 0)
    throw nb::python_error();
}

// Where the zeros are in `size` present entries sorted one way or the other.
template <class E> std::pair<npy_intp, npy_intp> zero_run(const typename E::Bits *data,
                                                         npy_intp size, bool descending) {
  using Word = typename E::Bits;
  const int before = descending ? 1 : -1;
  const Word *start = std::partition_point(data, data + size,
                                           [&](Word w) { return E::rank(w) == before; });
  const Word *end =
      std::partition_point(start, data + size, [](Word w) { return E::rank(w) == 0; });
  return {start - data, end - data};
}

// The first `count` zeros of the input, in input order, over the run at `to`.
template <class E>
void zeros_in_input_order(const ArrayLayout &input, typename E::Bits *to, npy_intp count) {
  using Word = typename E::Bits;
  const npy_intp n = input.extent(0);
  for (npy_intp i = 0; i < n && count > 0; ++i) {
    const Word w = entry<Word>(input, i);
    if (E::is_zero(w)) *to++ = w, --count;
  }
}

template <class E>
nb::object sorted_as(PyArrayObject *array, bool descending, bool missing_first) {
  using Word = typename E::Bits;
  const ArrayLayout input(array);
  nb::object result = checked(PyArray_NewCopy(array, NPY_CORDER));
  sort_in_place(result);
  Word *data = words<Word>(result);
  const npy_intp n = input.extent(0);
  npy_intp present = n;
  while (present > 0 && E::is_nan(data[present - 1]))
    --present;
  if (descending) std::reverse(data, data + present);
  if (!E::FLOAT) return result;
  const auto [first_zero, end_of_zeros] = zero_run<E>(data, present, descending);
  npy_intp z0 = first_zero;
  const bool has_zeros = z0 < present && E::is_zero(data[z0]);
  const npy_intp missing = n - present;
  if (!has_zeros && missing == 0) return result;
  if (missing_first) {
    std::memmove(data + missing, data, static_cast<std::size_t>(present) * sizeof(Word));
    z0 += missing;
  }
  // NumPy's sort keeps the values but not always the bits of equal entries
  // (a zero's sign, a NaN's payload): one pass puts back the zeros and the
  // NaN entries as the input has them (no more of either than the copy had,
  // should the input have been filled meanwhile).
  Word *zeros = has_zeros ? data + z0 : nullptr;
  Word *nans = missing_first ? data : data + present;
  npy_intp zeros_left = end_of_zeros - first_zero, nans_left = missing;
  for (npy_intp i = 0; i < n; ++i) {
    const Word w = entry<Word>(input, i);
    if (E::is_nan(w)) {
      if (nans_left > 0) *nans++ = w, --nans_left;
    } else if (zeros && E::is_zero(w) && zeros_left > 0) {
      *zeros++ = w, --zeros_left;
    }
  }
  return result;
}

// Fewer than this share of the entries are selected by a partition.
constexpr npy_intp PARTITION_SHARE = 8;

template <class E> nb::object leading_as(PyArrayObject *array, npy_intp count, bool descending) {
  using Word = typename E::Bits;
  const ArrayLayout input(array);
  const npy_intp n = input.extent(0);
  if (count == 0) return new_vector(input, 0);
  nb::object present_entries;
  npy_intp present = 0;
  if (count <= n / PARTITION_SHARE) {
    present_entries = new_vector(input, n);
    Word *to = words<Word>(present_entries);
    polled_steps(n, READS_PER_UNIT, [&](std::int64_t i) {
      const Word w = entry<Word>(input, i);
      if (!E::is_nan(w)) to[present++] = w;
    });
  }
  if (count > present) {
    // The new vector and the polls may have let other code retype the array:
    // the sort reads the entries as they were read here.
    const nb::object as_read = input.view(array);
    nb::object sorted =
        sorted_as<E>(reinterpret_cast<PyArrayObject *>(as_read.ptr()), descending, false);
    return sorted[nb::slice(nb::none(), nb::int_(count), nb::none())];
  }
  nb::object candidates = present == n ? present_entries
                                       : present_entries[nb::slice(npy_intp(0), present, npy_intp(1))];
  npy_intp one = 1;
  nb::object kth = checked(PyArray_SimpleNew(1, &one, NPY_INTP));
  *static_cast<npy_intp *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(kth.ptr()))) =
      descending ? present - count : count - 1;
  if (PyArray_Partition(reinterpret_cast<PyArrayObject *>(candidates.ptr()),
                        reinterpret_cast<PyArrayObject *>(kth.ptr()), 0, NPY_INTROSELECT) < 0)
    throw nb::python_error();
  nb::object result = new_vector(input, count);
  Word *data = words<Word>(result);
  const Word *selected = words<Word>(present_entries) + (descending ? present - count : 0);
  std::memcpy(data, selected, static_cast<std::size_t>(count) * sizeof(Word));
  sort_in_place(result);
  if (descending) std::reverse(data, data + count);
  if (E::FLOAT) {
    // The stable sort has the first zeros of the input, whichever the
    // partition took and whatever bits NumPy's sort gave them.
    auto [z0, z1] = zero_run<E>(data, count, descending);
    zeros_in_input_order<E>(input, data + z0, z1 - z0);
  }
  return result;
}

template <class Word, bool IsFloat> struct Tag {
  using E = Entries<Word, IsFloat>;
};

// `visit(Tag<...>{})` for the array's entry width and kind.
template <class Visit> nb::object by_entry(PyArrayObject *array, Visit &&visit) {
  const bool is_float = PyArray_DESCR(array)->kind == 'f';
  switch (PyArray_ITEMSIZE(array)) {
  case 1:
    return visit(Tag<std::uint8_t, false>{});
  case 2:
    return is_float ? visit(Tag<std::uint16_t, true>{}) : visit(Tag<std::uint16_t, false>{});
  case 4:
    return is_float ? visit(Tag<std::uint32_t, true>{}) : visit(Tag<std::uint32_t, false>{});
  default:
    return is_float ? visit(Tag<std::uint64_t, true>{}) : visit(Tag<std::uint64_t, false>{});
  }
}

// `sort` of `array` read in native byte order, its result of the array's
// own element type, which NumPy's sort keeps.  An array in the other order is
// read through its cast, made again from the array as it is then where another
// thread changed it while it was cast in slices.
template <class Sort> nb::object in_given_order(PyArrayObject *array, const Sort &sort) {
  if (!PyArray_ISBYTESWAPPED(array)) return sort(array);
  const nb::object given = nb::borrow(reinterpret_cast<PyObject *>(PyArray_DESCR(array)));
  auto *given_descr = reinterpret_cast<PyArray_Descr *>(given.ptr());
  nb::object native = in_native_order(reinterpret_cast<PyObject *>(array));
  if (!native.is_valid()) {
    PyArray_Descr *native_descr = PyArray_DescrNewByteorder(given_descr, NPY_NATIVE);
    if (!native_descr) throw nb::python_error();
    native = checked(PyArray_CastToType(array, native_descr, 0));
  }
  nb::object result = sort(reinterpret_cast<PyArrayObject *>(native.ptr()));
  Py_INCREF(given_descr); // taken by the cast
  return checked(
      PyArray_CastToType(reinterpret_cast<PyArrayObject *>(result.ptr()), given_descr, 0));
}

} // namespace

bool sorts_by_value(PyArrayObject *array) {
  const int type = PyArray_TYPE(array);
  const bool numbers = PyTypeNum_ISBOOL(type) || PyTypeNum_ISINTEGER(type) || type == NPY_HALF ||
                       type == NPY_FLOAT || type == NPY_DOUBLE;
  return numbers && PyArray_ITEMSIZE(array) <= 8;
}

nb::object sorted_numbers(PyArrayObject *array, bool descending, bool missing_first) {
  return in_given_order(array, [&](PyArrayObject *native) {
    return by_entry(native, [&](auto tag) {
      return sorted_as<typename decltype(tag)::E>(native, descending, missing_first);
    });
  });
}

nb::object leading_numbers(PyArrayObject *array, npy_intp count, bool descending) {
  return in_given_order(array, [&](PyArrayObject *native) {
    return by_entry(native, [&](auto tag) {
      return leading_as<typename decltype(tag)::E>(native, count, descending);
    });
  });
}

} // namespace tamblix::services
