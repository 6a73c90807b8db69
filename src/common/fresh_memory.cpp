#include "common/fresh_memory.h"

#include <algorithm>
#include <cstdint>
#include <unistd.h>

#include "common/interrupts.h"

namespace tamblix {
namespace {

// Half a huge page: a piece faults one in at most.
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 20;

std::size_t page_bytes() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

} // namespace

void fault_in(void *data, std::size_t bytes) {
  if (bytes <= PIECE_BYTES) return;
  static const std::size_t PAGE = page_bytes();
  const auto first = reinterpret_cast<std::uintptr_t>(data);
  // The first byte, then the first byte of every page after it.  (The system's
  // own way to fault a range in, madvise's MADV_POPULATE_WRITE, measured slower
  // for the memory of NumPy's arrays.)
  std::uintptr_t at = first;
  const std::uintptr_t end = first + bytes;
  while (at < end) {
    poll_interrupts(WORK_BETWEEN_CHECKS);
    const std::uintptr_t piece_end = std::min(end, at + PIECE_BYTES);
    for (; at < piece_end; at = at / PAGE * PAGE + PAGE)
      *reinterpret_cast<volatile char *>(at) = 0;
  }
}

} // namespace tamblix
