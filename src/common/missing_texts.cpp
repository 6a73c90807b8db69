// The variable-width text API of NumPy 2 (the package's least NumPy), for
// this file only: the others keep the older API level that they need.
#define NPY_TARGET_VERSION NPY_2_0_API_VERSION
#include "common/missing_texts.h"

#include <algorithm>
#include <cstdint>

#include <nanobind/nanobind.h>

#include "common/interrupts.h"

namespace tamblix {

namespace {

const PyArray_StringDTypeObject *variable_width_texts(PyArrayObject *array) {
  PyArray_Descr *descr = PyArray_DESCR(array);
  return descr->type_num == NPY_VSTRING ? reinterpret_cast<PyArray_StringDTypeObject *>(descr)
                                        : nullptr;
}

// The allocator of a dtype, held while it is read.
class HeldAllocator {
public:
  explicit HeldAllocator(const PyArray_StringDTypeObject *texts)
      : allocator_(NpyString_acquire_allocator(texts)) {}
  ~HeldAllocator() { NpyString_release_allocator(allocator_); }
  HeldAllocator(const HeldAllocator &) = delete;
  HeldAllocator &operator=(const HeldAllocator &) = delete;
  npy_string_allocator *get() const { return allocator_; }

private:
  npy_string_allocator *allocator_;
};

} // namespace

bool has_texts_missing_as_none(PyArrayObject *array) {
  const PyArray_StringDTypeObject *texts = variable_width_texts(array);
  return texts && texts->na_object == Py_None;
}

void mark_present_texts(PyArrayObject *array, npy_bool *present) {
  constexpr npy_intp CHUNK = 4096;
  const npy_intp n = PyArray_DIM(array, 0);
  // A poll between chunks may run Python code, which may resize, reshape or
  // retype the array: it is looked at again after each.
  for (npy_intp first = 0; first < n && PyArray_NDIM(array) == 1 &&
                           variable_width_texts(array) && first < PyArray_DIM(array, 0);
       first += CHUNK) {
    const npy_intp end = std::min({first + CHUNK, n, PyArray_DIM(array, 0)});
    {
      HeldAllocator allocator(variable_width_texts(array));
      for (npy_intp i = first; i < end; ++i) {
        npy_static_string text = {0, nullptr};
        const auto *packed =
            static_cast<const npy_packed_static_string *>(PyArray_GETPTR1(array, i));
        const int loaded = NpyString_load(allocator.get(), packed, &text);
        if (loaded < 0) {
          PyErr_SetString(PyExc_MemoryError, "Failed to load string");
          throw nanobind::python_error();
        }
        present[i] = loaded == 0;
      }
    }
    poll_interrupts(static_cast<std::int32_t>(CHUNK / 16));
  }
}

} // namespace tamblix
