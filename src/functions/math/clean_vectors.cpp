#include "functions/math/clean_vectors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/array_layout.h"
#include "common/float_bits.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "common/sliced_copy.h"
#include "common/sliced_pass.h"
#include "functions/math/aggregate_support.h"

namespace tamblix::functions::math {
namespace {

PyArrayObject *array_of(nb::handle value) {
  return reinterpret_cast<PyArrayObject *>(value.ptr());
}

template <class T> T *data_of(nb::handle array) {
  return static_cast<T *>(PyArray_DATA(array_of(array)));
}

// The entries as read, as the bits they are stored in.
const std::uint64_t *bits_of(const ArrayLayout &layout) {
  return reinterpret_cast<const std::uint64_t *>(layout.data());
}

nb::object new_vector(npy_intp n, int type) {
  return checked(PyArray_SimpleNew(1, &n, type));
}

// The exponent bits of a float64 as it lies in memory in the machine's byte
// order, or in the other.
std::uint64_t stored_exponent(bool swapped) {
  return swapped ? __builtin_bswap64(FLOAT64_EXPONENT) : FLOAT64_EXPONENT;
}

// Copies n float64 (as their bits, in whichever byte order) while every one is
// finite (`exponent` as stored), a block at a time: false as soon as a block
// holds one that is not.  Vectorised as all_finite is.
__attribute__((target_clones("avx2", "default"),
               optimize("tree-vectorize", "vect-cost-model=dynamic"))) bool
copied_all_finite(const std::uint64_t *in, std::uint64_t *out, npy_intp n,
                  std::uint64_t exponent) {
  constexpr npy_intp BLOCK = 1024;
  for (npy_intp start = 0; start < n; start += BLOCK) {
    const npy_intp stop = std::min(n, start + BLOCK);
    std::uint64_t non_finite = 0;
    for (npy_intp i = start; i < stop; ++i) {
      out[i] = in[i];
      non_finite |= (in[i] & exponent) == exponent;
    }
    if (non_finite) return false;
  }
  return true;
}

__attribute__((target_clones("avx2", "default"),
               optimize("tree-vectorize", "vect-cost-model=dynamic"))) npy_intp
finite_count(const std::uint64_t *bits, npy_intp n) {
  npy_intp count = 0;
  for (npy_intp i = 0; i < n; ++i)
    count += finite_bits(bits[i]);
  return count;
}

// Copies the finite entries of in[0] ... in[n - 1] to out, in order, at most
// `room` of them: how many, or -1 when there are more.  Where a whole block's
// stores lie within the room it is copied without a branch: every entry is
// stored at the next place, which only a finite one keeps.
npy_intp copied_finite(const std::uint64_t *in, std::uint64_t *out, npy_intp n, npy_intp room) {
  constexpr npy_intp BLOCK = 256;
  npy_intp kept = 0, i = 0;
  for (; i + BLOCK <= n && kept + BLOCK <= room; i += BLOCK)
    for (npy_intp j = i; j < i + BLOCK; ++j) {
      out[kept] = in[j];
      kept += finite_bits(in[j]);
    }
  for (; i < n; ++i)
    if (finite_bits(in[i])) {
      if (kept == room) return -1;
      out[kept++] = in[i];
    }
  return kept;
}

// out[i] = in[i] where it is finite, else `replacement`; `in` in the machine's
// byte order or the other.  How many were replaced.
__attribute__((target_clones("avx2", "default"),
               optimize("tree-vectorize", "vect-cost-model=dynamic"))) npy_intp
replaced(const std::uint64_t *in, double *out, npy_intp n, bool swapped, double replacement) {
  npy_intp count = 0;
  const auto pass = [&](auto read) {
    for (npy_intp i = 0; i < n; ++i) {
      const std::uint64_t bits = read(in[i]);
      double x;
      std::memcpy(&x, &bits, sizeof x);
      const bool finite = finite_bits(bits);
      out[i] = finite ? x : replacement;
      count += !finite;
    }
  };
  if (swapped)
    pass([](std::uint64_t b) { return __builtin_bswap64(b); });
  else
    pass([](std::uint64_t b) { return b; });
  return count;
}

// Entries are read a block at a time, turned to the machine's byte order
// first when stored in the other: `block` holds such a block.
constexpr npy_intp BLOCK = 1024;

// The `count` doubles at `in` in the machine's byte order: `in` itself, or
// their copy in `native`.
const double *natively(const double *in, npy_intp count, bool swapped, double *native) {
  if (!swapped) return in;
  to_native_order(in, native, count);
  return native;
}

// out[i] = R(in[i] * scale) / scale for the rounding R (for Scaling::divided
// R(in[i] / scale) * scale), `in` in the other byte order when `swapped_in`,
// in blocks: each block computed in one loop and checked in another while it
// is in the cache, then turned to the other byte order when `swapped_out`;
// false when a result is NaN or an infinity from a finite entry, or a quotient
// underflows.  The AVX2 clone rounds with the processor's own instruction,
// vectorised only where the compiler may ignore the floating-point status
// flags (nothing here reads them).
__attribute__((target_clones("avx2", "default"),
               optimize("tree-vectorize", "vect-cost-model=dynamic", "no-trapping-math"))) bool
scaled(const double *in, double *out, npy_intp n, Rounding rounding, double scale,
       Scaling scaling, bool swapped_in, bool swapped_out) {
  // Below this an entry's quotient by the scale would underflow, a condition
  // NumPy's error state may ask to report.
  const double smallest_quotient = std::numeric_limits<double>::min() * scale;
  double native[BLOCK];
  std::uint64_t declined = 0;
  for (npy_intp start = 0; start < n; start += BLOCK) {
    const npy_intp count = std::min(BLOCK, n - start);
    const double *x = natively(in + start, count, swapped_in, native);
    double *y = out + start;
    switch (rounding) {
    case Rounding::floor:
      for (npy_intp i = 0; i < count; ++i)
        y[i] = std::floor(x[i] * scale) / scale;
      break;
    case Rounding::ceil:
      for (npy_intp i = 0; i < count; ++i)
        y[i] = std::ceil(x[i] * scale) / scale;
      break;
    case Rounding::toward_zero:
      for (npy_intp i = 0; i < count; ++i)
        y[i] = std::trunc(x[i] * scale) / scale;
      break;
    case Rounding::half_even:
      if (scaling == Scaling::divided)
        for (npy_intp i = 0; i < count; ++i)
          y[i] = std::rint(x[i] / scale) * scale;
      else
        for (npy_intp i = 0; i < count; ++i)
          y[i] = std::rint(x[i] * scale) / scale;
      break;
    }
    const auto *x_bits = reinterpret_cast<const std::uint64_t *>(x);
    auto *y_bits = reinterpret_cast<std::uint64_t *>(y);
    for (npy_intp i = 0; i < count; ++i)
      declined |= (y[i] != y[i]) | (finite_bits(x_bits[i]) & !finite_bits(y_bits[i]));
    if (scaling == Scaling::divided)
      for (npy_intp i = 0; i < count; ++i)
        declined |= (x[i] != 0.0) & (std::fabs(x[i]) < smallest_quotient);
    if (swapped_out)
      for (npy_intp i = 0; i < count; ++i)
        y_bits[i] = __builtin_bswap64(y_bits[i]);
  }
  return !declined;
}

// out[i] = in[i] clipped to [lower, upper], `in` in the other byte order when
// `swapped`; false when an entry is not finite.
__attribute__((target_clones("avx2", "default"),
               optimize("tree-vectorize", "vect-cost-model=dynamic"))) bool
clipped(const double *in, double *out, npy_intp n, double lower, double upper, bool swapped) {
  double native[BLOCK];
  std::uint64_t non_finite = 0;
  for (npy_intp start = 0; start < n; start += BLOCK) {
    const npy_intp count = std::min(BLOCK, n - start);
    const double *x = natively(in + start, count, swapped, native);
    const auto *bits = reinterpret_cast<const std::uint64_t *>(x);
    double *y = out + start;
    for (npy_intp i = 0; i < count; ++i) {
      y[i] = x[i] < lower ? lower : (x[i] > upper ? upper : x[i]);
      non_finite |= !finite_bits(bits[i]);
    }
  }
  return !non_finite;
}

bool plain_numbers(nb::handle value) {
  PyObject *v = value.ptr();
  return plain_vector_of(v, NPY_INT64) || plain_vector_of(v, NPY_BOOL);
}

// A new copy of a plain int64 or boolean vector, a large one copied a slice
// at a time; declined when the copy found it changed and it is no such vector
// any more (else it is copied as it is then).
nb::object copied_numbers(nb::handle value) {
  if (nb::object copy = copy_in_slices(value); copy.is_valid()) return copy;
  if (!plain_numbers(value)) return nb::object();
  return checked(PyArray_NewCopy(array_of(value), NPY_CORDER));
}

// NumPy's element type `type`.
nb::object element_type(int type) {
  return nb::steal(reinterpret_cast<PyObject *>(PyArray_DescrFromType(type)));
}

// A new vector of the element type `type` as long as the array read as
// `layout`, and fill(out, start, stop) run over each slice of it, `out` the
// new vector's entries; empty when `fill` declines a slice or the array
// changed.
template <class T, class Fill>
nb::object filled_in_slices(PyArrayObject *source, const ArrayLayout &layout, nb::handle type,
                            npy_intp slice, Fill fill) {
  auto *descr = reinterpret_cast<PyArray_Descr *>(type.ptr());
  Py_INCREF(descr); // taken by the new array
  npy_intp n = layout.extent(0);
  nb::object result =
      checked(PyArray_NewFromDescr(&PyArray_Type, descr, 1, &n, nullptr, nullptr, 0, nullptr));
  T *out = data_of<T>(result);
  const bool filled = passed_in_slices(source, layout, slice,
                                       [&](npy_intp start, npy_intp stop) {
                                         return fill(out, start, stop);
                                       });
  return filled ? result : nb::object();
}

// cast_float's replacement of the entries that are not finite of a float64
// vector in either byte order, into a new vector of `type` (of entries T):
// replace(in, out, n, swapped) writes n entries from the n read and counts
// those it replaced.  Empty when none was replaced, or the vector changed.
template <class T, class Replace>
nb::object replaced_in_slices(nb::handle value, nb::handle type, npy_intp slice,
                              Replace replace) {
  if (!dense_vector_of(value.ptr(), NPY_FLOAT64)) return nb::object();
  PyArrayObject *source = array_of(value);
  const ArrayLayout layout(source);
  const bool swapped = PyArray_ISBYTESWAPPED(source);
  const std::uint64_t *in = bits_of(layout);
  npy_intp count = 0;
  nb::object result =
      filled_in_slices<T>(source, layout, type, slice, [&](T *out, npy_intp start, npy_intp stop) {
        count += replace(in + start, out + start, stop - start, swapped);
        return true;
      });
  return count > 0 ? result : nb::object();
}

} // namespace

bool finite_vector(nb::handle value) {
  if (!dense_vector_of(value.ptr(), NPY_FLOAT64)) return false;
  PyArrayObject *source = array_of(value);
  const ArrayLayout layout(source);
  const auto *in = reinterpret_cast<const double *>(layout.data());
  const bool swapped = PyArray_ISBYTESWAPPED(source);
  return passed_in_slices(source, layout, WORD_SLICE, [&](npy_intp start, npy_intp stop) {
    return swapped ? all_finite_swapped(in + start, stop - start)
                   : all_finite(in + start, stop - start);
  });
}

nb::object clean_cast(nb::handle value) {
  if (plain_numbers(value)) return copied_numbers(value);
  if (!dense_vector_of(value.ptr(), NPY_FLOAT64)) return nb::object();
  PyArrayObject *source = array_of(value);
  const ArrayLayout layout(source);
  const std::uint64_t exponent = stored_exponent(PyArray_ISBYTESWAPPED(source));
  const std::uint64_t *in = bits_of(layout);
  return filled_in_slices<std::uint64_t>(
      source, layout, reinterpret_cast<PyObject *>(layout.descr()), WORD_SLICE,
      [&](std::uint64_t *out, npy_intp start, npy_intp stop) {
        return copied_all_finite(in + start, out + start, stop - start, exponent);
      });
}

nb::object replaced_vector(nb::handle value, double replacement) {
  return replaced_in_slices<double>(
      value, element_type(NPY_FLOAT64), WORD_SLICE,
      [&](const std::uint64_t *in, double *out, npy_intp n, bool swapped) {
        return replaced(in, out, n, swapped, replacement);
      });
}

nb::object objects_or_none(nb::handle value) {
  // NumPy's cast to objects makes a host float of each entry.  An entry left
  // unset (an error, a change) is null, which the vector's release skips.
  return replaced_in_slices<PyObject *>(
      value, element_type(NPY_OBJECT), slice_of_units(1),
      [](const std::uint64_t *in, PyObject **out, npy_intp n, bool swapped) {
        npy_intp count = 0;
        for (npy_intp i = 0; i < n; ++i) {
          const std::uint64_t bits = swapped ? __builtin_bswap64(in[i]) : in[i];
          if (!finite_bits(bits)) {
            out[i] = Py_NewRef(Py_None);
            ++count;
            continue;
          }
          double x;
          std::memcpy(&x, &bits, sizeof x);
          out[i] = PyFloat_FromDouble(x);
          if (!out[i]) throw nb::python_error();
        }
        return count;
      });
}

// The longest vector drop_nan counts before it copies.
constexpr npy_intp COUNTED_FIRST = 1024;

nb::object finite_entries(nb::handle value) {
  if (plain_numbers(value)) return copied_numbers(value);
  if (!plain_vector_of(value.ptr(), NPY_FLOAT64)) return nb::object();
  // A long vector is copied whole while it proves clean, in one pass; a short
  // one is counted first, which costs less than a copy made and dropped.
  if (PyArray_DIM(array_of(value), 0) > COUNTED_FIRST) {
    if (nb::object clean = clean_cast(value); clean.is_valid()) return clean;
    // Its polls may have let other code change the vector: it is looked at again.
    if (!plain_vector_of(value.ptr(), NPY_FLOAT64)) return nb::object();
  }
  PyArrayObject *source = array_of(value);
  const ArrayLayout layout(source);
  const std::uint64_t *in = bits_of(layout);
  npy_intp kept = 0;
  if (!passed_in_slices(source, layout, WORD_SLICE, [&](npy_intp start, npy_intp stop) {
        kept += finite_count(in + start, stop - start);
        return true;
      }))
    return nb::object();
  nb::object result = new_vector(kept, NPY_FLOAT64);
  // The allocation and the polls may let another thread fill the array: no
  // more entries are written than were counted, and a count that no longer
  // holds leaves the array to the general route, as it then is.
  auto *out = data_of<std::uint64_t>(result);
  npy_intp written = 0;
  const bool passed =
      passed_in_slices(source, layout, WORD_SLICE, [&](npy_intp start, npy_intp stop) {
        const npy_intp copied =
            copied_finite(in + start, out + written, stop - start, kept - written);
        if (copied < 0) return false;
        written += copied;
        return true;
      });
  return passed && written == kept ? result : nb::object();
}

nb::object scaled_vector(nb::handle value, Rounding rounding, double scale, Scaling scaling,
                         bool keeps_byte_order) {
  if (!dense_vector_of(value.ptr(), NPY_FLOAT64)) return nb::object();
  PyArrayObject *source = array_of(value);
  const ArrayLayout layout(source);
  const bool swapped = PyArray_ISBYTESWAPPED(source);
  const bool swapped_result = swapped && keeps_byte_order;
  const auto *in = reinterpret_cast<const double *>(layout.data());
  nb::object type = element_type(NPY_FLOAT64);
  if (swapped_result)
    type = checked(reinterpret_cast<PyObject *>(
        PyArray_DescrNewByteorder(reinterpret_cast<PyArray_Descr *>(type.ptr()), NPY_SWAP)));
  return filled_in_slices<double>(source, layout, type, WORD_SLICE,
                                  [&](double *out, npy_intp start, npy_intp stop) {
                                    return scaled(in + start, out + start, stop - start, rounding,
                                                  scale, scaling, swapped, swapped_result);
                                  });
}

nb::object clipped_vector(nb::handle value, double lower, double upper) {
  if (!dense_vector_of(value.ptr(), NPY_FLOAT64)) return nb::object();
  PyArrayObject *source = array_of(value);
  const ArrayLayout layout(source);
  const bool swapped = PyArray_ISBYTESWAPPED(source);
  const auto *in = reinterpret_cast<const double *>(layout.data());
  return filled_in_slices<double>(source, layout, element_type(NPY_FLOAT64), WORD_SLICE,
                                  [&](double *out, npy_intp start, npy_intp stop) {
                                    return clipped(in + start, out + start, stop - start, lower,
                                                   upper, swapped);
                                  });
}

} // namespace tamblix::functions::math
