// The texts of the library's own Date and DateTime values leaving the engine,
// written here as their `strftime()` writes them while the class keeps the
// method it installed (a subclass, or a class whose method was replaced, is left
// to the host's call).  A column of results holds mostly a few thousand days:
// each distinct value's text is made once per conversion and shared, texts
// being immutable.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/interrupts.h"
#include "platform/dates/installed.h"
#include "platform/dates/text_forms.h"

namespace tamblix::boundary {

namespace nb = nanobind;

class LibraryTexts {
public:
  // `elements`: how many values may be asked for (the table of days is sized to it).
  explicit LibraryTexts(Py_ssize_t elements);
  LibraryTexts(const LibraryTexts &) = delete;
  LibraryTexts &operator=(const LibraryTexts &) = delete;
  ~LibraryTexts();

  // The text, or an empty object for a value of any other kind.
  nb::object text(PyObject *value) {
    Text *text = text_of(value);
    return text ? nb::borrow(text->text) : nb::object();
  }

  // The text as a reference owed, or null for a value of any other kind.  The
  // owed references are added by `settle()`, which must come before any Python
  // code can reach what holds them; until then this object keeps the texts
  // alive.  Counting in the table, not in each text, keeps a pass over a long
  // column within the cache.
  PyObject *owed_text(PyObject *value) {
    Text *text = text_of(value);
    if (!text) return nullptr;
    ++text->owed;
    return text->text;
  }

  // Adds the references owed_text handed out since the last settle.
  void settle();

private:
  struct Text {
    PyObject *text = nullptr; // owned
    Py_ssize_t owed = 0;
  };
  struct Slot {
    std::uint64_t key = 0;
    Text text;
  };
  PyTypeObject *known_[2];
  PyTypeObject *native_[2] = {nullptr, nullptr}; // checked since Python code last ran
  std::uint64_t checks_ = interrupt_checks_made();
  // Dates near the first one met, by their key less `first_day_`: calloc'd, a
  // page is touched only where a date falls.
  std::size_t window_;
  std::uint64_t first_day_ = 0;
  std::size_t day_count_ = 0; // 0 until the first date
  Text *days_ = nullptr;
  std::vector<std::uint32_t> used_days_;
  // Any other value: a slot per hash, its text replaced by the next value that
  // falls there (values met once, date-times say, need no table as large as
  // the column).
  static constexpr int SLOT_BITS = 12;
  std::vector<Slot> slots_;

  // The value's entry, its text made on first need; null for a value of any other kind.
  Text *text_of(PyObject *value) {
    // Inlined into the walks: a date of the type checked last, whose day's text
    // is made already.
    if (Py_TYPE(value) == native_[0] && checks_ == interrupt_checks_made()) {
      const std::uint64_t day = dates::default_text_key(value, false) - first_day_;
      if (day < day_count_ && days_[day].text) return &days_[day];
    }
    return any_text_of(value);
  }

  // text_of for any value.
  Text *any_text_of(PyObject *value);
  void open_days(std::uint64_t key);
  static PyObject *new_text(PyObject *value, bool timed) {
    PyObject *text = dates::default_text_of(value, timed);
    if (!text) throw nb::python_error();
    return text;
  }
  static void release(Text &entry);
  void forget_types() {
    native_[0] = native_[1] = nullptr;
    checks_ = interrupt_checks_made();
  }
};

} // namespace tamblix::boundary
