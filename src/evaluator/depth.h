// The depth guard of the recursive walks: one level per nested node.
#pragma once

namespace tamblix::evaluator {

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
};

} // namespace tamblix::evaluator
