// A small pool of worker threads for native loops that run without the GIL.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tamblix {

// The number of cores this process may run on now (at least 1).
unsigned available_cores();

// Calls work(context) on `threads` threads at once, the calling thread being
// one of them, and returns when every call has returned.  When the pool is
// already busy with another caller's work, the calling thread does it alone
// (work must share itself out, e.g. through an atomic counter).  The workers
// look for the next job for a moment after each one before they sleep.  Never
// calls Python: call it with the GIL released.
void run_on_threads(unsigned threads, void (*work)(void *context), void *context);

// The units [0, count) shared out between the threads of one run_on_threads
// call: one contiguous region per thread, which its thread takes piece by
// piece from the front (each thread walks its own memory in order), and which
// the threads that have finished theirs, or that came too late to get one,
// take from the back.  Every unit is taken exactly once, whoever takes part.
class SharedRange {
public:
  static constexpr unsigned MAX_REGIONS = 64;

  // `regions` regions (at most MAX_REGIONS) of about equal size, their bounds
  // at `offset` plus a multiple of `align` units where the regions hold a few
  // such steps each.  count must be below 2**32.
  SharedRange(std::size_t count, unsigned regions, std::size_t align, std::size_t offset);

  // The region of the calling thread (one past the regions for a late one).
  unsigned join() { return joined_.fetch_add(1, std::memory_order_relaxed); }

  // The next piece of at most `piece` units for the thread that joined as
  // `slot`: from its own region, else from another's; false when none is left.
  bool take(unsigned slot, std::size_t piece, std::size_t &begin, std::size_t &end);

private:
  // A region's bounds, front in the low half and back in the high one, each in
  // a cache line of its own.
  struct alignas(64) Region {
    std::atomic<std::uint64_t> bounds{0};
  };

  // A piece from the front of `region` or from its back.
  bool take_piece(Region &region, std::size_t piece, bool from_front, std::size_t &begin,
                  std::size_t &end);

  Region regions_[MAX_REGIONS];
  unsigned count_;
  std::atomic<unsigned> joined_{0};
};

} // namespace tamblix
