#include "common/recycled_arrays.h"

#include <cstddef>
#include <mutex>
#include <utility>

#include "common/python_calls.h"

namespace tamblix {

namespace {

// Blocks from this size on are kept; above the largest, none (the memory held
// while no result uses it stays bounded).
constexpr std::size_t SMALLEST_KEPT = std::size_t{1} << 22;
constexpr std::size_t LARGEST_KEPT = std::size_t{1} << 27;

// NumPy's default handler, which makes and releases every block.
PyDataMem_Handler *default_handler() {
  return static_cast<PyDataMem_Handler *>(
      PyCapsule_GetPointer(PyDataMem_DefaultHandler, "mem_handler"));
}

std::mutex kept_lock; // arrays may be freed on any thread
void *kept = nullptr;
std::size_t kept_size = 0;

void release(void *block, std::size_t size) {
  PyDataMemAllocator &base = default_handler()->allocator;
  base.free(base.ctx, block, size);
}

void *recycling_malloc(void *, std::size_t size) {
  void *block = nullptr, *stale = nullptr;
  std::size_t stale_size = 0;
  {
    std::lock_guard<std::mutex> hold(kept_lock);
    if (kept && kept_size == size)
      block = kept;
    else
      stale = kept, stale_size = kept_size;
    kept = nullptr;
  }
  if (block) return block;
  if (stale) release(stale, stale_size); // before the new block: no two at once
  PyDataMemAllocator &base = default_handler()->allocator;
  return base.malloc(base.ctx, size);
}

void *recycling_calloc(void *, std::size_t count, std::size_t size) {
  PyDataMemAllocator &base = default_handler()->allocator;
  return base.calloc(base.ctx, count, size);
}

void *recycling_realloc(void *, void *block, std::size_t size) {
  PyDataMemAllocator &base = default_handler()->allocator;
  return base.realloc(base.ctx, block, size);
}

void recycling_free(void *, void *block, std::size_t size) {
  if (block && size >= SMALLEST_KEPT && size <= LARGEST_KEPT) {
    std::lock_guard<std::mutex> hold(kept_lock);
    std::swap(block, kept);
    std::swap(size, kept_size);
  }
  if (block) release(block, size);
}

PyDataMem_Handler recycling_handler = {
    "tamblix_recycling",
    1,
    {nullptr, recycling_malloc, recycling_calloc, recycling_realloc, recycling_free}};

} // namespace

nb::object new_recycled_array(npy_intp length, int type) {
  npy_intp shape[] = {length};
  auto *descr = PyArray_DescrFromType(type); // a built-in type's: never null
  const std::size_t bytes =
      static_cast<std::size_t>(length) * static_cast<std::size_t>(PyDataType_ELSIZE(descr));
  Py_DECREF(descr);
  nb::object current;
  if (bytes >= SMALLEST_KEPT && bytes <= LARGEST_KEPT) current = checked(PyDataMem_GetHandler());
  if (!current.is_valid() || !current.is(PyDataMem_DefaultHandler))
    return checked(PyArray_SimpleNew(1, shape, type));
  // The handler is a context variable: set for this one allocation, which
  // records it in the array for the array's own release.
  static PyObject *const capsule = // kept for the process, as arrays refer to it
      checked(PyCapsule_New(&recycling_handler, "mem_handler", nullptr)).release().ptr();
  nb::object previous = checked(PyDataMem_SetHandler(capsule));
  PyObject *made = PyArray_SimpleNew(1, shape, type);
  nb::object ours = nb::steal(PyDataMem_SetHandler(previous.ptr()));
  if (!ours.is_valid()) {
    Py_XDECREF(made);
    throw nb::python_error();
  }
  return checked(made);
}

} // namespace tamblix
