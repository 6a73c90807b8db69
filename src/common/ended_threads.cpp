// Threads the host ends while the interpreter exits.
//
// CPython 3.11 to 3.13 end a thread other than the finalising one that asks
// for the GIL back once the interpreter has begun to exit, from inside the
// host's take_gil: wherever the GIL is taken back, in our release points, in
// NumPy's (its sorts, reductions, copies and casts let the GIL go on large
// data) or in the eval loop of Python code that a formula calls.  The host
// calls pthread_exit there, which under glibc unwinds the thread with an
// exception of its own: it crosses the host's and NumPy's C frames, which have
// nothing to undo, and then reaches ours, whose destructors would release
// Python objects without the GIL while the interpreter is torn down, and whose
// catch-alls (ours, the bindings' dispatch) would swallow it: the process
// crashes or aborts at exit.  CPython 3.14 instead leaves such a thread waiting
// for the GIL until the process ends.
//
// The C++ runtime asks every frame's personality routine what to do with the
// exception before that frame's cleanups or handlers run.  The extension is
// linked (CMakeLists.txt) so that its frames' routine, the bindings' included,
// is this wrapper around the runtime's: a forced unwind that reaches the first
// of our frames with something to undo parks the thread there for good, as
// 3.14 does, none of its frames unwound.  The host ends threads this way only
// then and cancels none, so every forced unwind that reaches us is this one.
// The thread keeps the locks it held where the host stopped it and takes no
// other, and every Python object it owns stays owned.  Built only where the
// host's end of a thread unwinds it (glibc); a normal exception pays one test
// per frame.
#ifdef TAMBLIX_PARK_ENDED_THREADS

#include <unwind.h>

#include <chrono>
#include <thread>

extern "C" {

_Unwind_Reason_Code __real___gxx_personality_v0(int version, _Unwind_Action actions,
                                                _Unwind_Exception_Class exception_class,
                                                _Unwind_Exception *exception,
                                                _Unwind_Context *context);

_Unwind_Reason_Code __wrap___gxx_personality_v0(int version, _Unwind_Action actions,
                                                _Unwind_Exception_Class exception_class,
                                                _Unwind_Exception *exception,
                                                _Unwind_Context *context) {
  if (actions & _UA_FORCE_UNWIND)
    for (;;)
      std::this_thread::sleep_for(std::chrono::hours(24));
  return __real___gxx_personality_v0(version, actions, exception_class, exception, context);
}

} // extern "C"

#endif
