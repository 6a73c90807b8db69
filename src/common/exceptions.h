// Raw C-API entry points (type slots, method tables) cannot let C++ exceptions
// escape: they translate the one being handled into the pending Python error,
// exactly as nanobind does for functions bound through it.
#pragma once

namespace tamblix {

// Call only inside a catch block (typically `catch (...)`): sets the Python
// error for the exception being handled.  Never throws.
void restore_current_exception() noexcept;

} // namespace tamblix
