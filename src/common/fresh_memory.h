// Memory just allocated gets its pages from the system at its first write,
// each cleared then: a page of 4 KiB, or 2 MiB where the system backs large
// arrays with huge pages (NumPy asks it to).  On a machine short of memory
// that clearing takes tens of milliseconds a megabyte.  A pass that writes
// such memory out of order (a scatter), or a host call that writes a few
// megabytes of it at once (NumPy's copy of a slice), would take that time in
// one stretch without a poll.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace tamblix {

// Writes a zero byte to every page of the `bytes` at `data`, in order, with a
// poll before every mebibyte: the pages are the memory's own from then on.
// For memory of this call's own, not yet written or all zeros, that the
// caller writes whole afterwards; a mebibyte or less is left as it is.
// Polls: can run Python code.
void fault_in(void *data, std::size_t bytes);

// For a vector grown by doubling, whose growth copies what it holds, half of
// the new memory, at once: that half is faulted in first, with polls.  Each
// allocation polls (can run Python code) and throws what a poll throws, which
// leaves the vector as it was.
template <class T> struct FaultedInAllocator : std::allocator<T> {
  template <class U> struct rebind {
    using other = FaultedInAllocator<U>;
  };
  FaultedInAllocator() = default;
  template <class U> FaultedInAllocator(const FaultedInAllocator<U> &) noexcept {}

  T *allocate(std::size_t n) {
    T *data = std::allocator<T>::allocate(n);
    try {
      fault_in(data, n * sizeof(T) / 2);
    } catch (...) {
      std::allocator<T>::deallocate(data, n);
      throw;
    }
    return data;
  }
};

template <class T> using GrownVector = std::vector<T, FaultedInAllocator<T>>;

} // namespace tamblix
