#include "common/parallel.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace tamblix {

namespace {

// How long a worker that has done its share keeps looking for the next job
// before it sleeps, and how long a caller that has done its own share looks
// for the workers to finish theirs before it looks less often.  Waking a
// sleeping thread costs tens of microseconds (more in a virtual machine): a
// caller that runs one job after another finds the workers awake.
constexpr auto SPIN = std::chrono::microseconds(100);

// One job's generation and seats in one word, so that a worker claims a seat
// of the job it saw and the caller closes the job and counts the workers still
// running in one step: the generation in the high half, then the seats nobody
// has claimed yet, then the workers running.
constexpr unsigned SEAT_BITS = 16;
constexpr std::uint64_t SEAT_MASK = (std::uint64_t{1} << SEAT_BITS) - 1;
constexpr std::uint64_t ONE_UNCLAIMED = std::uint64_t{1} << SEAT_BITS;
constexpr std::uint32_t generation_of(std::uint64_t state) {
  return static_cast<std::uint32_t>(state >> 32);
}
constexpr std::uint64_t unclaimed_of(std::uint64_t state) { return state >> SEAT_BITS & SEAT_MASK; }
constexpr std::uint64_t running_of(std::uint64_t state) { return state & SEAT_MASK; }

// Tells the core that the thread waits in a loop.
void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Workers wait for a new job generation; each job offers a number of seats,
// and those that claim one run the job.  The pool is made on first use and
// never destroyed (its threads may still be waiting when the process exits).
struct Pool {
  // As many workers as the system lets the process start (none under a tight
  // memory or thread limit: the callers then work alone).
  explicit Pool(unsigned worker_count) {
    worker_count = worker_count < SEAT_MASK ? worker_count : static_cast<unsigned>(SEAT_MASK);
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
    std::uint32_t seen = 0;
    for (;;) {
      std::uint64_t now = state.load(std::memory_order_acquire);
      if (generation_of(now) == seen) now = await(seen);
      seen = generation_of(now);
      if (!claim(now)) continue;
      void (*const job)(void *) = work; // the claimed job's, until it returns
      void *const job_context = context;
      job(job_context);
      state.fetch_sub(1, std::memory_order_release);
    }
  }

  // The state once its generation is not `seen`: looked for during SPIN, then
  // slept for.
  std::uint64_t await(std::uint32_t seen) {
    const auto until = std::chrono::steady_clock::now() + SPIN;
    std::uint64_t now;
    do {
      for (int i = 0; i < 64; ++i) {
        now = state.load(std::memory_order_acquire);
        if (generation_of(now) != seen) return now;
        relax();
      }
    } while (std::chrono::steady_clock::now() < until);
    sleepers.fetch_add(1);
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [&] { return generation_of(now = state.load()) != seen; });
    }
    sleepers.fetch_sub(1);
    return now;
  }

  // A seat of the job of `now`'s generation, if one is left (`now` is updated).
  bool claim(std::uint64_t &now) {
    const std::uint32_t generation = generation_of(now);
    while (generation_of(now) == generation && unclaimed_of(now) > 0)
      if (state.compare_exchange_weak(now, now - ONE_UNCLAIMED + 1, std::memory_order_acquire))
        return true;
    return false;
  }

  // Wakes the sleeping workers, if any (the lock orders this after the check
  // of a worker about to sleep).  At once: a chain of wake-ups, each of which
  // costs tens of microseconds, takes longer.
  void wake_all() {
    if (sleepers.load() == 0) return;
    { std::lock_guard<std::mutex> lock(mutex); }
    wake.notify_all();
  }

  std::mutex busy; // held by the caller whose job the pool runs
  unsigned workers = 0;
  std::atomic<std::uint64_t> state{0};
  void (*work)(void *) = nullptr; // the job, written before its generation
  void *context = nullptr;
  std::atomic<unsigned> sleepers{0};
  std::mutex mutex; // for sleeping
  std::condition_variable wake;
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
  p->work = work;
  p->context = context;
  // No worker runs a job now: the seats are all free, and the new generation
  // publishes the job.
  const std::uint64_t before = p->state.load(std::memory_order_relaxed);
  p->state.store(std::uint64_t{generation_of(before) + 1u} << 32 |
                     std::uint64_t{helpers} << SEAT_BITS,
                 std::memory_order_seq_cst);
  p->wake_all();
  work(context);
  // Workers that have not claimed a seat yet are not waited for: the work is
  // shared out, so what is left is being done by those that took part.
  std::uint64_t now = p->state.load(std::memory_order_relaxed);
  while (!p->state.compare_exchange_weak(now, now & ~(SEAT_MASK << SEAT_BITS),
                                         std::memory_order_acquire)) {
  }
  // Looked for during SPIN, then now and then (a worker the system has
  // stopped may take long).
  const auto until = std::chrono::steady_clock::now() + SPIN;
  while (running_of(p->state.load(std::memory_order_acquire)) > 0) {
    if (std::chrono::steady_clock::now() < until)
      relax();
    else
      std::this_thread::sleep_for(SPIN / 5);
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
