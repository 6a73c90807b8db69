#include "common/sliced_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "common/array_layout.h"
#include "common/interrupts.h"
#include "common/numpy.h"
#include "common/python_calls.h"

namespace tamblix {
namespace {

// The most bytes copied between two polls: a fraction of a millisecond's work,
// and of memory just allocated, which a machine short of memory takes tens of
// milliseconds a megabyte to hand out (common/fresh_memory.h), a megabyte.
constexpr npy_intp SLICE_BYTES = npy_intp{1} << 20;

// A view of `dims` axes at `data`: of a slice to copy, or of what was read of
// the whole array (the array it lies in outlives it).
nb::object view(PyArray_Descr *descr, int dims, const npy_intp *extent, const npy_intp *stride,
                char *data, int flags) {
  Py_INCREF(descr); // taken by the view
  return checked(PyArray_NewFromDescr(&PyArray_Type, descr, dims, const_cast<npy_intp *>(extent),
                                      const_cast<npy_intp *>(stride), data, flags, nullptr));
}

// NumPy's copy of a slice of `source` into one of the target, casting as
// needed, then a poll; false, before or after, when `source` no longer lies
// where and as `from` read it.
bool copied_slice(const ArrayLayout &from, PyArrayObject *source, const nb::object &to_slice,
                  const nb::object &from_slice) {
  if (!from.holds(source)) return false;
  if (PyArray_CopyInto(reinterpret_cast<PyArrayObject *>(to_slice.ptr()),
                       reinterpret_cast<PyArrayObject *>(from_slice.ptr())) < 0)
    throw nb::python_error();
  poll_interrupts(WORK_BETWEEN_CHECKS);
  return from.holds(source);
}

// From how many bytes on the C library's memcpy writes a copy past the caches
// (three quarters of the last-level cache, as glibc reckons it), which one
// copy of the whole array by NumPy would do: copied a slice at a time through
// the caches, such a copy costs a fifth more.
npy_intp streamed_from() {
#if defined(__SSE2__) && defined(_SC_LEVEL3_CACHE_SIZE)
  const long cache = sysconf(_SC_LEVEL3_CACHE_SIZE);
  if (cache > 0) return cache / 4 * 3;
#endif
  return NPY_MAX_INTP;
}

// memcpy, its stores written past the caches when `streamed`.
void copy_bytes(char *to, const char *from, npy_intp bytes, bool streamed) {
#if defined(__SSE2__)
  if (streamed) {
    const npy_intp head =
        std::min<npy_intp>(bytes, -reinterpret_cast<std::uintptr_t>(to) & 15); // to align `to`
    std::memcpy(to, from, head);
    npy_intp at = head;
    for (; at + 64 <= bytes; at += 64) {
      // The source a kibibyte ahead, so that its loads do not wait on memory.
      _mm_prefetch(from + std::min(at + 1024, bytes - 1), _MM_HINT_NTA);
      for (int part = 0; part < 64; part += 16)
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + at + part),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + at + part)));
    }
    std::memcpy(to + at, from + at, bytes - at);
    _mm_sfence();
    return;
  }
#endif
  std::memcpy(to, from, bytes);
}

} // namespace

nb::object copy_in_slices(nb::handle array, NPY_ORDER layout) {
  auto *source = reinterpret_cast<PyArrayObject *>(array.ptr());
  if (PyArray_NDIM(source) == 0 || PyArray_NBYTES(source) <= SLICE_BYTES) return nb::object();
  // Nearly every call below may let other code run (NumPy lets the GIL go
  // while it allocates and copies, a poll offers it, a new object may collect
  // garbage), and another thread may then reshape, retype or move the array:
  // the copy is made from what is read here, and the array is checked against
  // it before and after each slice is read.
  const ArrayLayout from(source);
  // What numpy.array does for an array: a base-class array like it, then its
  // items copied in.
  nb::object copy = checked(PyArray_NewLikeArray(
      reinterpret_cast<PyArrayObject *>(
          view(from.descr(), from.dims(), from.extents(), from.strides(), from.data(), 0).ptr()),
      layout, nullptr, 0));
  auto *target = reinterpret_cast<PyArrayObject *>(copy.ptr());
  const int dims = from.dims();
  char *const to_data = PyArray_BYTES(target);
  const npy_intp *to_strides = PyArray_STRIDES(target);
  const npy_intp item = PyArray_ITEMSIZE(target), bytes = PyArray_NBYTES(target);

  // Laid out as the copy (which has no gaps) and of plain bytes: a run of bytes.
  bool run_of_bytes = !PyDataType_REFCHK(from.descr()) && !PyDataType_HASFIELDS(from.descr());
  for (int axis = 0; axis < dims; ++axis)
    run_of_bytes &= from.extent(axis) == 1 || from.stride(axis) == to_strides[axis];
  if (run_of_bytes) {
    static const npy_intp STREAMED_FROM = streamed_from();
    for (npy_intp start = 0; start < bytes; start += SLICE_BYTES) {
      if (!from.holds(source)) return nb::object();
      copy_bytes(to_data + start, from.data() + start, std::min(SLICE_BYTES, bytes - start),
                 bytes >= STREAMED_FROM);
      poll_interrupts(WORK_BETWEEN_CHECKS);
    }
    return copy;
  }

  // The axes from the outermost of the copy's memory to the innermost: a slice
  // is a run of indices along one axis `split`, with every index of the axes
  // inside it, at one index of each axis outside it.
  int order[NPY_MAXDIMS];
  std::iota(order, order + dims, 0);
  std::stable_sort(order, order + dims, [&](int a, int b) {
    return std::abs(to_strides[a]) > std::abs(to_strides[b]);
  });
  npy_intp extent[NPY_MAXDIMS] = {}, from_stride[NPY_MAXDIMS] = {}, to_stride[NPY_MAXDIMS] = {};
  for (int axis = 0; axis < dims; ++axis) {
    extent[axis] = from.extent(order[axis]);
    from_stride[axis] = from.stride(order[axis]);
    to_stride[axis] = to_strides[order[axis]];
  }
  int split = dims - 1;
  npy_intp inner = item; // bytes of one index along `split`
  while (split > 0 && inner * extent[split] <= SLICE_BYTES)
    inner *= extent[split--];
  const npy_intp run = std::max<npy_intp>(1, SLICE_BYTES / inner);

  npy_intp index[NPY_MAXDIMS] = {}; // of the axes outside `split`
  for (;;) {
    npy_intp from_offset = 0, to_offset = 0;
    for (int axis = 0; axis < split; ++axis) {
      from_offset += index[axis] * from_stride[axis];
      to_offset += index[axis] * to_stride[axis];
    }
    for (npy_intp start = 0; start < extent[split]; start += run) {
      npy_intp shape[NPY_MAXDIMS];
      std::copy(extent + split, extent + dims, shape);
      shape[0] = std::min(run, extent[split] - start);
      const int slice_dims = dims - split;
      nb::object from_slice =
          view(from.descr(), slice_dims, shape, from_stride + split,
               from.data() + from_offset + start * from_stride[split], 0);
      nb::object to_slice =
          view(PyArray_DESCR(target), slice_dims, shape, to_stride + split,
               to_data + to_offset + start * to_stride[split], NPY_ARRAY_WRITEABLE);
      if (!copied_slice(from, source, to_slice, from_slice)) return nb::object();
    }
    int axis = split - 1;
    while (axis >= 0 && ++index[axis] == extent[axis])
      index[axis--] = 0;
    if (axis < 0) return copy;
  }
}

nb::object cast_in_slices(nb::handle array, PyArray_Descr *type) {
  auto *source = reinterpret_cast<PyArrayObject *>(array.ptr());
  if (PyArray_NDIM(source) != 1 || PyArray_DIM(source, 0) * PyDataType_ELSIZE(type) <= SLICE_BYTES)
    return nb::object();
  // Read once, and checked around each slice, as copy_in_slices does.
  const ArrayLayout from(source);
  Py_INCREF(type); // taken by the new array
  nb::object cast = checked(
      PyArray_NewFromDescr(&PyArray_Type, type, 1, from.extents(), nullptr, nullptr, 0, nullptr));
  auto *target = reinterpret_cast<PyArrayObject *>(cast.ptr());
  npy_intp item = PyArray_ITEMSIZE(target);
  const npy_intp run = std::max<npy_intp>(1, SLICE_BYTES / item);
  for (npy_intp start = 0; start < from.extent(0); start += run) {
    const npy_intp shape = std::min(run, from.extent(0) - start);
    nb::object from_slice =
        view(from.descr(), 1, &shape, from.strides(), from.data() + start * from.stride(0), 0);
    nb::object to_slice = view(PyArray_DESCR(target), 1, &shape, &item,
                               PyArray_BYTES(target) + start * item, NPY_ARRAY_WRITEABLE);
    if (!copied_slice(from, source, to_slice, from_slice)) return nb::object();
  }
  return cast;
}

nb::object in_native_order(nb::handle array) {
  if (!PyArray_Check(array.ptr())) return nb::borrow(array);
  auto *source = reinterpret_cast<PyArrayObject *>(array.ptr());
  if (!PyArray_ISBYTESWAPPED(source)) return nb::borrow(array);
  PyArray_Descr *native = PyArray_DescrNewByteorder(PyArray_DESCR(source), NPY_NATIVE);
  if (!native) throw nb::python_error();
  if (PyArray_NDIM(source) != 1 || PyArray_NBYTES(source) <= SLICE_BYTES)
    return checked(PyArray_CastToType(source, native, 0));
  const nb::object held = nb::steal(reinterpret_cast<PyObject *>(native));
  return cast_in_slices(array, native);
}

} // namespace tamblix
