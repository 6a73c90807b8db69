// Keeps long native loops interruptible (Ctrl-C) and fair to the host's other
// threads.  A loop counts its work with `poll_interrupts`, in units of roughly
// 10 to 100 nanoseconds (a token read, a node visited; a step that costs more
// counts several units), and every WORK_BETWEEN_CHECKS units the host is asked
// whether a signal arrived (a few nanoseconds when none did); it then runs the
// Python signal handlers.  Once every two switch intervals of the host a check
// also lets the GIL go, so that other threads run during long native work as
// they do during long Python work.  Steps of unknown cost (a formula function's
// body) count a whole check's worth every few steps, so that a slow step
// delays an interrupt by a few steps only.
//
// `poll_interrupts` can run Python code (the handlers, and other threads while
// the GIL is let go) and leaves with the handler's exception, KeyboardInterrupt
// for Ctrl-C (throws nb::python_error): a loop that polls must keep what
// outlives it consistent at every poll, and must not hold borrowed references
// across it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tamblix {

inline constexpr std::int32_t WORK_BETWEEN_CHECKS = 256;

// Steps of a loop that each read or write a word or two of a flat array: a unit.
inline constexpr std::int32_t READS_PER_UNIT = 16;

// Bytes of text hashed, compared or copied in a unit.
inline constexpr std::int32_t BYTES_PER_UNIT = 512;

namespace detail {
// Work left until the next check, shared by every loop (all run under the GIL).
inline std::int32_t work_until_check = WORK_BETWEEN_CHECKS;
// The number of checks made so far.
inline std::uint64_t checks_made = 0;
// The number of checks whose signal handler raised.
inline std::uint64_t handler_errors = 0;
// Runs the host's pending signal handlers; throws what they raise.
void check_signals();
// Lets the GIL go when it is time to, as check_signals does; runs no handler.
void hand_over() noexcept;
} // namespace detail

// In the tests' fault-injection build (common/fault_points.h) every poll
// reaches its check while a test counts the points, so that the test's code can
// run at each poll of a short call.
#ifdef TAMBLIX_FAULT_POINTS
inline bool every_poll_checks() noexcept { return fault::armed; }
#else
constexpr bool every_poll_checks() noexcept { return false; }
#endif

inline void poll_interrupts(std::int32_t work = 1) {
  if ((detail::work_until_check -= work) <= 0 || every_poll_checks()) detail::check_signals();
}

// Runs step(i) for i from 0 to n - 1, `piece` steps at a time, with a poll
// counting `work` units before each piece.  A pass over what a poll lets other
// code change (a host's array) asks `unchanged()` after every poll, and ends
// there, false, when it answers false.
template <class Unchanged, class Step>
inline bool polled_pieces_while(std::int64_t n, std::int64_t piece, std::int32_t work,
                                Unchanged &&unchanged, Step &&step) {
  for (std::int64_t start = 0; start < n; start += piece) {
    poll_interrupts(work);
    if (!unchanged()) return false;
    const std::int64_t end = std::min(n, start + piece);
    for (std::int64_t i = start; i < end; ++i)
      step(i);
  }
  return true;
}

template <class Step>
inline void polled_pieces(std::int64_t n, std::int64_t piece, std::int32_t work, Step &&step) {
  polled_pieces_while(n, piece, work, [] { return true; }, step);
}

// The most entries of an array a pass reads without a poll where no other code
// may run until it is done (as NumPy's own copy of an array reads them): a
// few milliseconds' work.
inline constexpr std::int64_t MOST_READ_WITHOUT_POLL = std::int64_t{1} << 20;

// The steps of a piece where steps take a few nanoseconds: a poll in every
// step would cost about as much as the step.
inline constexpr std::int32_t STEPS_PER_PIECE = 64;

// Runs steps(start, end) over pieces [start, end) of [0, n), `steps_per_unit`
// steps counting one unit of work, with a poll before every piece rather than
// in each step.  A piece runs up to the next check: a pass of a few thousand
// steps is one loop, whose end is the one branch it mispredicts.  `unchanged`
// as for polled_pieces_while.
template <class Unchanged, class Steps>
inline bool polled_ranges_while(std::int64_t n, std::int32_t steps_per_unit,
                                Unchanged &&unchanged, Steps &&steps) {
  for (std::int64_t start = 0; start < n;) {
    const std::int64_t until_check = std::max(1, detail::work_until_check);
    const std::int64_t end = std::min(n, start + until_check * steps_per_unit);
    poll_interrupts(static_cast<std::int32_t>((end - start + steps_per_unit - 1) / steps_per_unit));
    if (!unchanged()) return false;
    steps(start, end);
    start = end;
  }
  return true;
}

// The same, one step(i) at a time.
template <class Unchanged, class Step>
inline bool polled_steps_while(std::int64_t n, std::int32_t steps_per_unit, Unchanged &&unchanged,
                               Step &&step) {
  return polled_ranges_while(n, steps_per_unit, unchanged,
                             [&](std::int64_t start, std::int64_t end) {
                               for (std::int64_t i = start; i < end; ++i)
                                 step(i);
                             });
}

template <class Step>
inline void polled_steps(std::int64_t n, std::int32_t steps_per_unit, Step &&step) {
  polled_steps_while(n, steps_per_unit, [] { return true; }, step);
}

// The whole units of work in reading `bytes` bytes of text, at most a check's
// worth (the count starts again at each check).
inline std::int32_t units_of_bytes(std::size_t bytes) {
  return static_cast<std::int32_t>(
      std::min<std::size_t>(bytes / BYTES_PER_UNIT, WORK_BETWEEN_CHECKS));
}

// Counts work towards the next poll without checking, for code that must run
// no Python code (inside a table's probe) in a loop that polls every few
// steps: a step counts at most a check's worth, so the count cannot run over.
inline void count_work(std::int32_t work) { detail::work_until_check -= work; }

// Whether the next poll checks: a loop whose steps count work of their own
// (count_work) and would otherwise poll after a fixed number of steps polls
// as soon as this is true.
inline bool check_due() { return detail::work_until_check <= 0; }

// For work that must not throw (a destructor's): counts its work as
// poll_interrupts does and lets the GIL go as often, but leaves pending
// signals to the next poll.  Other threads run meanwhile: the same care with
// borrowed references applies.
inline void poll_handover(std::int32_t work = 1) {
  if ((detail::work_until_check -= work) <= 0 || every_poll_checks()) detail::hand_over();
}

// Changes whenever polling may have run Python code: code that otherwise runs
// none can tell whether it must look again at what it read before.
inline std::uint64_t interrupt_checks_made() { return detail::checks_made; }

// Changes whenever a signal handler run by polling raised: code that catches
// some errors of its own can tell a handler's exception from them.
inline std::uint64_t signal_handler_errors() { return detail::handler_errors; }

} // namespace tamblix
