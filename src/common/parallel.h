// A small pool of worker threads for native loops that run without the GIL.
#pragma once

namespace tamblix {

// The number of cores this process may run on now (at least 1).
unsigned available_cores();

// Calls work(context) on `threads` threads at once, the calling thread being
// one of them, and returns when every call has returned.  When the pool is
// already busy with another caller's work, the calling thread does it alone
// (work must share itself out, e.g. through an atomic counter).  Never calls
// Python: call it with the GIL released.
void run_on_threads(unsigned threads, void (*work)(void *context), void *context);

} // namespace tamblix
