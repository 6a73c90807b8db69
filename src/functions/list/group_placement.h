// group_by's counting sort: where each entry goes so that every group's
// entries lie side by side, in entry order, and where each group starts.
#pragma once

#include <cstddef>

#include "common/interrupts.h"
#include "common/numpy.h"
#include "common/unfilled_vector.h"
#include "functions/list/group_labels.h"

namespace tamblix::functions::list {

// Among few groups, entries are counted and placed two at a time, one from
// each half of the column, each half through its own cursors: an entry's
// cursor is then seldom the one the entry before has just moved, whose store
// the next load would otherwise wait on or be replayed after.  Among many, a
// second set of cursors would no longer stay in the cache with the first, and
// one set runs through the whole column.  The last set ends where each next
// group starts: those cursors are the starts themselves, one place on, once
// every entry is placed.
class Placement {
public:
  explicit Placement(const Grouping &g)
      : codes_(g.codes.data()), n_(static_cast<npy_intp>(g.codes.size())),
        half_(g.groups <= TWO_HALVES_UP_TO ? n_ / 2 : 0),
        first_(static_cast<std::size_t>(half_ > 0 ? g.groups : 0)),
        starts_(static_cast<std::size_t>(g.groups) + 1) {
    // Members read into locals: a store through an npy_intp pointer could be
    // one of them, which would then be loaded again at every step.
    const npy_intp *codes = codes_, half = half_, rest = 2 * half_;
    npy_intp *first = first_.data(), *last = starts_.data() + 1;
    // Filled here with polls between pieces, as is every array of n entries.
    starts_[0] = 0;
    polled_steps(g.groups, READS_PER_UNIT, [&](npy_intp k) { last[k] = 0; });
    polled_steps(static_cast<npy_intp>(first_.size()), READS_PER_UNIT,
                 [&](npy_intp k) { first[k] = 0; });
    polled_steps(half, READS_PER_UNIT / 2, [&](npy_intp i) {
      ++first[codes[i]];
      ++last[codes[half + i]];
    });
    polled_steps(n_ - rest, READS_PER_UNIT, [&](npy_intp i) { ++last[codes[rest + i]]; });
    // Counts become cursors: each group's first half, then its last.
    npy_intp start = 0;
    const bool halves = half > 0;
    polled_steps(g.groups, READS_PER_UNIT, [&](npy_intp k) {
      const npy_intp firsts = halves ? first[k] : 0, lasts = last[k];
      if (halves) first[k] = start;
      last[k] = start + firsts;
      start += firsts + lasts;
    });
  }

  // put(i, place) for every entry, in entry order within each group; once.
  template <class Put> void place(Put put) {
    const npy_intp *codes = codes_, half = half_, rest = 2 * half_;
    npy_intp *first = first_.data(), *last = starts_.data() + 1;
    polled_steps(half, READS_PER_UNIT / 2, [&](npy_intp i) {
      put(i, first[codes[i]]++);
      put(half + i, last[codes[half + i]]++);
    });
    polled_steps(n_ - rest, READS_PER_UNIT,
                 [&](npy_intp i) { put(rest + i, last[codes[rest + i]]++); });
  }

  // Where each group starts, and the end: read once the entries are placed.
  const UnfilledVector<npy_intp> &starts() const { return starts_; }

private:
  // Two sets of 1,024 cursors take 16 KiB.
  static constexpr npy_intp TWO_HALVES_UP_TO = 1024;

  const npy_intp *codes_;
  npy_intp n_, half_;
  UnfilledVector<npy_intp> first_, starts_;
};

} // namespace tamblix::functions::list
