#include "common/parallel.h"

#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace tamblix {

namespace {

// Workers wait for a new job generation; each job asks for a number of them,
// and those that claim a place in it are counted as running until they return.
// The pool is made on first use and never destroyed (its threads may still be
// waiting when the process exits).
struct Pool {
  // As many workers as the system lets the process start (none under a tight
  // memory or thread limit: the callers then work alone).
  explicit Pool(unsigned worker_count) {
    for (unsigned i = 0; i < worker_count; ++i) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error &) {
        break;
      }
      ++workers;
    }
  }

  void serve() {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return generation != seen && unclaimed > 0; });
      seen = generation;
      --unclaimed;
      ++running;
      void (*job)(void *) = work;
      void *job_context = context;
      lock.unlock();
      job(job_context);
      lock.lock();
      if (--running == 0) done.notify_one();
    }
  }

  std::mutex busy; // held by the caller whose job the pool runs
  std::mutex mutex;
  std::condition_variable wake, done;
  unsigned workers = 0;
  std::uint64_t generation = 0;
  unsigned unclaimed = 0, running = 0;
  void (*work)(void *) = nullptr;
  void *context = nullptr;
};

Pool *pool = nullptr;
std::mutex creation; // guards `pool` while it is made

// A forked child has none of the parent's threads: it makes its own pool.  The
// parent's is left as it is (its locks may be held by threads that are gone).
void forget_pool_in_child() {
  pool = nullptr;
  new (&creation) std::mutex();
}

Pool *shared_pool() {
  std::lock_guard<std::mutex> made(creation);
  if (!pool) {
    static const bool registered = pthread_atfork(nullptr, nullptr, forget_pool_in_child) == 0;
    (void)registered;
    // As many workers as the machine has cores: each job asks for what the
    // process may use at that moment.
    const unsigned hardware = std::thread::hardware_concurrency();
    pool = new Pool(hardware > 1 ? hardware - 1 : 0);
  }
  return pool;
}

} // namespace

unsigned available_cores() {
  cpu_set_t set; // read at every call: the process may be bound to fewer cores later
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1u;
}

void run_on_threads(unsigned threads, void (*work)(void *), void *context) {
  Pool *p = threads > 1 ? shared_pool() : nullptr;
  if (!p || p->workers == 0 || !p->busy.try_lock()) {
    work(context);
    return;
  }
  const unsigned helpers = threads - 1 < p->workers ? threads - 1 : p->workers;
  {
    std::lock_guard<std::mutex> lock(p->mutex);
    p->work = work;
    p->context = context;
    p->unclaimed = helpers;
    ++p->generation;
  }
  p->wake.notify_all();
  work(context);
  {
    // Workers that have not woken up yet are not waited for: the work is
    // shared out, so what is left is being done by those that took part.
    std::unique_lock<std::mutex> lock(p->mutex);
    p->unclaimed = 0;
    p->done.wait(lock, [&] { return p->running == 0; });
  }
  p->busy.unlock();
}

namespace {

constexpr std::uint64_t pack(std::size_t front, std::size_t back) {
  return static_cast<std::uint64_t>(front) | static_cast<std::uint64_t>(back) << 32;
}
constexpr std::size_t front_of(std::uint64_t bounds) { return bounds & 0xffffffffu; }
constexpr std::size_t back_of(std::uint64_t bounds) { return bounds >> 32; }

} // namespace

SharedRange::SharedRange(std::size_t count, unsigned regions, std::size_t align,
                         std::size_t offset) {
  count_ = regions < 1 ? 1 : regions > MAX_REGIONS ? MAX_REGIONS : regions;
  const bool aligned = align > 0 && count / count_ >= 4 * align;
  std::size_t front = 0;
  for (unsigned r = 0; r < count_; ++r) {
    std::size_t back = r + 1 == count_ ? count : count * (r + 1) / count_;
    if (aligned && r + 1 < count_) {
      // The nearest bound of a step (offset < align).
      const std::size_t steps = (back + align / 2 - offset % align) / align;
      back = steps * align + offset % align;
      if (back < front) back = front;
      if (back > count) back = count;
    }
    regions_[r].bounds.store(pack(front, back), std::memory_order_relaxed);
    front = back;
  }
}

bool SharedRange::take_piece(Region &region, std::size_t piece, bool from_front,
                             std::size_t &begin, std::size_t &end) {
  std::uint64_t bounds = region.bounds.load(std::memory_order_relaxed);
  for (;;) {
    const std::size_t front = front_of(bounds), back = back_of(bounds);
    if (front >= back) return false;
    const std::size_t size = back - front < piece ? back - front : piece;
    begin = from_front ? front : back - size;
    end = begin + size;
    const std::uint64_t left = from_front ? pack(end, back) : pack(front, begin);
    if (region.bounds.compare_exchange_weak(bounds, left, std::memory_order_relaxed)) return true;
  }
}

bool SharedRange::take(unsigned slot, std::size_t piece, std::size_t &begin, std::size_t &end) {
  if (slot < count_ && take_piece(regions_[slot], piece, true, begin, end)) return true;
  // The others' regions, from the next one on, so that late threads spread out.
  for (unsigned i = 1; i <= count_; ++i)
    if (take_piece(regions_[(slot + i) % count_], piece, false, begin, end)) return true;
  return false;
}

} // namespace tamblix
