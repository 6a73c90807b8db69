// What a walk that calls a formula function's body for every element of an
// array reads from the host once, rather than again for every element.
//
// A CallScope is open for the span of such a walk (the calls it makes in turn
// included): the element-wise application (framework/elementwise.h) and the
// date family's walks open one.  A value kept meanwhile is given back
// until the outermost scope closes, and dropped then: the next call reads it
// again, so that a host that rebinds it between calls is honoured, while
// within one call it is read once.  Outside any scope nothing is kept.
//
// The scopes and the values are the GIL's to guard, and belong to the thread
// that opened the outermost scope: a walk that another thread runs meanwhile
// (while the first lets the GIL go) keeps nothing, so that it never sees what
// the first read before it began.
#pragma once

#include <Python.h>

#include <pthread.h>

#include <optional>

#include <nanobind/nanobind.h>

namespace tamblix::framework {

namespace nb = nanobind;

// The values a scope keeps, one slot each.
enum class KeptForCall {
  date_class,            // the date library's Date
  date_time_class,       // and its DateTime
  date_text_length,      // the length of its default date text
  date_time_text_length, // and of its default date-time text
  count
};

// The scopes open and what they keep: one state, under the GIL.
struct CallValues {
  int open = 0;
  pthread_t owner{};                                         // while open
  PyObject *kept[static_cast<int>(KeptForCall::count)] = {}; // owned
};
inline CallValues call_values;

class CallScope {
public:
  CallScope();
  ~CallScope();
  CallScope(const CallScope &) = delete;
  CallScope &operator=(const CallScope &) = delete;

private:
  bool counted_; // opened on the thread the scopes belong to
};

// A scope opened where a walk first calls an element's body, for a walk that
// reads most elements natively: one that calls none opens none.
class ScopeOnDemand {
public:
  void open() {
    if (!scope_) scope_.emplace();
  }

private:
  std::optional<CallScope> scope_;
};

// The values kept for the scope open on this thread (none outside a scope of
// this thread's), taken once where several are read or kept.
class KeptValues {
public:
  explicit KeptValues(PyObject **slots) : slots_(slots) {}
  // The value kept in `slot`; empty when none is.
  nb::object get(KeptForCall slot) const {
    return slots_ ? nb::borrow(slots_[static_cast<int>(slot)]) : nb::object();
  }
  // Keeps `value` in `slot` until the outermost scope closes.
  void keep(KeptForCall slot, nb::handle value) {
    if (slots_) Py_XSETREF(slots_[static_cast<int>(slot)], value.inc_ref().ptr());
  }

private:
  PyObject **slots_; // owned values, null for none; null outside a scope
};
inline KeptValues kept_for_call() {
  const bool owned = call_values.open && pthread_equal(call_values.owner, pthread_self());
  return KeptValues(owned ? call_values.kept : nullptr);
}

} // namespace tamblix::framework
