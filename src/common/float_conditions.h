// The floating-point conditions NumPy reports after its loops (as a warning,
// or an error under np.seterr).  A loop of ours that computes in NumPy's stead
// and raises one of them leaves the work to NumPy, which reports it as it
// would.
#pragma once

#include <cfenv>

namespace tamblix {

inline constexpr int REPORTED_FLOAT_CONDITIONS =
    FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;

// Runs `loop` with the floating-point status cleared: whether it gave true
// and raised none of the reported conditions.
template <class Loop> bool ran_quietly(Loop &&loop) {
  std::feclearexcept(FE_ALL_EXCEPT);
  return loop() && !std::fetestexcept(REPORTED_FLOAT_CONDITIONS);
}

} // namespace tamblix
