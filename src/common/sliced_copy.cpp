#include "common/sliced_copy.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "common/interrupts.h"
#include "common/numpy.h"
#include "common/python_calls.h"

namespace tamblix {
namespace {

// The most bytes copied between two polls: a few milliseconds' work at most.
constexpr npy_intp SLICE_BYTES = npy_intp{1} << 22;

// Where an array's elements lie and what they are.
struct ArrayLayout {
  explicit ArrayLayout(PyArrayObject *array)
      : data(PyArray_BYTES(array)), descr(PyArray_DESCR(array)), dims(PyArray_NDIM(array)) {
    std::copy_n(PyArray_DIMS(array), dims, extent);
    std::copy_n(PyArray_STRIDES(array), dims, stride);
  }
  bool operator==(const ArrayLayout &other) const {
    return data == other.data && descr == other.descr && dims == other.dims &&
           std::equal(extent, extent + dims, other.extent) &&
           std::equal(stride, stride + dims, other.stride);
  }

  char *data;
  PyArray_Descr *descr;
  int dims;
  npy_intp extent[NPY_MAXDIMS], stride[NPY_MAXDIMS];
};

// A view of `dims` axes at `data`, for the copy of one slice (the array it
// lies in outlives it).
nb::object slice_view(PyArray_Descr *descr, int dims, npy_intp *extent, npy_intp *stride,
                      char *data, int flags) {
  Py_INCREF(descr); // taken by the view
  return checked(
      PyArray_NewFromDescr(&PyArray_Type, descr, dims, extent, stride, data, flags, nullptr));
}

} // namespace

nb::object copy_in_slices(nb::handle array) {
  auto *source = reinterpret_cast<PyArrayObject *>(array.ptr());
  if (PyArray_NDIM(source) == 0 || PyArray_NBYTES(source) <= SLICE_BYTES) return nb::object();
  // What numpy.array does for an array: a base-class array like it, then its
  // items copied in.
  nb::object copy = checked(PyArray_NewLikeArray(source, NPY_KEEPORDER, nullptr, 0));
  auto *target = reinterpret_cast<PyArrayObject *>(copy.ptr());
  const ArrayLayout from(source), to(target);
  const int dims = from.dims;
  const npy_intp item = PyArray_ITEMSIZE(source);
  // The axes from the outermost of the copy's memory to the innermost: a slice
  // is a run of indices along one axis `split`, with every index of the axes
  // inside it, at one index of each axis outside it.
  int order[NPY_MAXDIMS];
  std::iota(order, order + dims, 0);
  std::stable_sort(order, order + dims, [&](int a, int b) {
    return std::abs(to.stride[a]) > std::abs(to.stride[b]);
  });
  npy_intp extent[NPY_MAXDIMS] = {}, from_stride[NPY_MAXDIMS] = {}, to_stride[NPY_MAXDIMS] = {};
  for (int axis = 0; axis < dims; ++axis) {
    extent[axis] = from.extent[order[axis]];
    from_stride[axis] = from.stride[order[axis]];
    to_stride[axis] = to.stride[order[axis]];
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
          slice_view(from.descr, slice_dims, shape, from_stride + split,
                     from.data + from_offset + start * from_stride[split], 0);
      nb::object to_slice =
          slice_view(to.descr, slice_dims, shape, to_stride + split,
                     to.data + to_offset + start * to_stride[split], NPY_ARRAY_WRITEABLE);
      if (PyArray_CopyInto(reinterpret_cast<PyArrayObject *>(to_slice.ptr()),
                           reinterpret_cast<PyArrayObject *>(from_slice.ptr())) < 0)
        throw nb::python_error();
      const std::uint64_t checks = interrupt_checks_made();
      poll_interrupts(WORK_BETWEEN_CHECKS);
      if (checks != interrupt_checks_made() && !(ArrayLayout(source) == from)) return nb::object();
    }
    int axis = split - 1;
    while (axis >= 0 && ++index[axis] == extent[axis])
      index[axis--] = 0;
    if (axis < 0) return copy;
  }
}

} // namespace tamblix
