#include "functions/math/clean_vectors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/float_bits.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "functions/math/aggregate_support.h"

namespace tamblix::functions::math {
namespace {

PyArrayObject *array_of(nb::handle value) {
  return reinterpret_cast<PyArrayObject *>(value.ptr());
}

// Copies n doubles and tells whether every one is finite (by the exponent
// bits), in one pass; vectorised as all_finite is.
__attribute__((target_clones("avx2", "default"),
               optimize("tree-vectorize", "vect-cost-model=dynamic"))) bool
copied_all_finite(const double *in, double *out, npy_intp n) {
  const auto *bits = reinterpret_cast<const std::uint64_t *>(in);
  std::uint64_t non_finite = 0;
  for (npy_intp i = 0; i < n; ++i) {
    out[i] = in[i];
    non_finite |= !finite_bits(bits[i]);
  }
  return !non_finite;
}

// out[i] = R(in[i] * scale) / scale; false when a result is NaN or an
// infinity from a finite entry.
// out[i] = R(in[i] * scale) / scale for the rounding R, in blocks: each
// block computed in one loop and checked in another while it is in the
// cache; false when a result is NaN or an infinity from a finite entry.  The
// AVX2 clone rounds with the processor's own instruction, vectorised only
// where the compiler may ignore the floating-point status flags (nothing here
// reads them).
__attribute__((target_clones("avx2", "default"),
               optimize("tree-vectorize", "vect-cost-model=dynamic", "no-trapping-math"))) bool
scaled(const double *in, double *out, npy_intp n, Rounding rounding, double scale) {
  constexpr npy_intp BLOCK = 1024;
  const auto *in_bits = reinterpret_cast<const std::uint64_t *>(in);
  const auto *out_bits = reinterpret_cast<const std::uint64_t *>(out);
  std::uint64_t declined = 0;
  for (npy_intp start = 0; start < n; start += BLOCK) {
    const npy_intp stop = std::min(n, start + BLOCK);
    switch (rounding) {
    case Rounding::floor:
      for (npy_intp i = start; i < stop; ++i)
        out[i] = std::floor(in[i] * scale) / scale;
      break;
    case Rounding::ceil:
      for (npy_intp i = start; i < stop; ++i)
        out[i] = std::ceil(in[i] * scale) / scale;
      break;
    case Rounding::toward_zero:
      for (npy_intp i = start; i < stop; ++i)
        out[i] = std::trunc(in[i] * scale) / scale;
      break;
    }
    for (npy_intp i = start; i < stop; ++i)
      declined |= (out[i] != out[i]) | (finite_bits(in_bits[i]) & !finite_bits(out_bits[i]));
  }
  return !declined;
}

__attribute__((target_clones("avx2", "default"),
               optimize("tree-vectorize", "vect-cost-model=dynamic"))) bool
clipped(const double *in, double *out, npy_intp n, double lower, double upper) {
  const auto *bits = reinterpret_cast<const std::uint64_t *>(in);
  std::uint64_t non_finite = 0;
  for (npy_intp i = 0; i < n; ++i) {
    const double x = in[i];
    out[i] = x < lower ? lower : (x > upper ? upper : x);
    non_finite |= !finite_bits(bits[i]);
  }
  return !non_finite;
}

bool plain_numbers(nb::handle value) {
  PyObject *v = value.ptr();
  return plain_vector_of(v, NPY_INT64) || plain_vector_of(v, NPY_BOOL);
}

} // namespace

bool finite_vector(nb::handle value) {
  return plain_vector_of(value.ptr(), NPY_FLOAT64) &&
         all_finite(static_cast<const double *>(PyArray_DATA(array_of(value))),
                    PyArray_DIM(array_of(value), 0));
}

nb::object clean_cast(nb::handle value) {
  if (plain_numbers(value))
    return checked(PyArray_NewCopy(array_of(value), NPY_CORDER));
  if (!plain_vector_of(value.ptr(), NPY_FLOAT64)) return nb::object();
  npy_intp n = PyArray_DIM(array_of(value), 0);
  nb::object copy = checked(PyArray_SimpleNew(1, &n, NPY_FLOAT64));
  const bool clean = copied_all_finite(static_cast<const double *>(PyArray_DATA(array_of(value))),
                                       static_cast<double *>(PyArray_DATA(array_of(copy))), n);
  return clean ? copy : nb::object();
}

nb::object finite_entries(nb::handle value) {
  if (plain_numbers(value) || finite_vector(value))
    return checked(PyArray_NewCopy(array_of(value), NPY_CORDER));
  if (!plain_vector_of(value.ptr(), NPY_FLOAT64)) return nb::object();
  const auto *in = static_cast<const double *>(PyArray_DATA(array_of(value)));
  const auto *bits = reinterpret_cast<const std::uint64_t *>(in);
  const npy_intp n = PyArray_DIM(array_of(value), 0);
  npy_intp kept = 0;
  for (npy_intp i = 0; i < n; ++i)
    kept += finite_bits(bits[i]);
  nb::object result = checked(PyArray_SimpleNew(1, &kept, NPY_FLOAT64));
  // The allocation may let another thread fill the array: no more entries are
  // written than were counted, and a count that no longer holds leaves the
  // array to the general route, as it then is.
  auto *out = static_cast<double *>(PyArray_DATA(array_of(result)));
  double *const end = out + kept;
  for (npy_intp i = 0; i < n; ++i)
    if (finite_bits(bits[i])) {
      if (out == end) return nb::object();
      *out++ = in[i];
    }
  return out == end ? result : nb::object();
}

nb::object scaled_vector(nb::handle value, Rounding rounding, double scale) {
  if (!plain_vector_of(value.ptr(), NPY_FLOAT64)) return nb::object();
  npy_intp n = PyArray_DIM(array_of(value), 0);
  nb::object result = checked(PyArray_SimpleNew(1, &n, NPY_FLOAT64));
  const bool clean = scaled(static_cast<const double *>(PyArray_DATA(array_of(value))),
                            static_cast<double *>(PyArray_DATA(array_of(result))), n, rounding,
                            scale);
  return clean ? result : nb::object();
}

nb::object clipped_vector(nb::handle value, double lower, double upper) {
  if (!plain_vector_of(value.ptr(), NPY_FLOAT64)) return nb::object();
  npy_intp n = PyArray_DIM(array_of(value), 0);
  nb::object result = checked(PyArray_SimpleNew(1, &n, NPY_FLOAT64));
  const bool clean = clipped(static_cast<const double *>(PyArray_DATA(array_of(value))),
                             static_cast<double *>(PyArray_DATA(array_of(result))), n, lower, upper);
  return clean ? result : nb::object();
}

} // namespace tamblix::functions::math
