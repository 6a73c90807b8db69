// The depth guard of everything that recurses through formulas: one level per
// nested node of a walk, one per formula function that native code calls (a
// function named by the formula, as apply calls it, may call it again).
#pragma once

namespace tamblix {

// Counts one level against the host's recursion limit for its lifetime, and
// refuses to go deeper when the thread's machine stack is nearly used up (so
// a raised recursion limit cannot exhaust it either).  Both raise the host's
// RecursionError (throws nb::python_error).
class DepthGuard {
public:
  DepthGuard();
  ~DepthGuard();
  DepthGuard(const DepthGuard &) = delete;
  DepthGuard &operator=(const DepthGuard &) = delete;

private:
  int *open_levels_; // the thread's count, found once
};

} // namespace tamblix
