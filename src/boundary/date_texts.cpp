/*
 * Makes and shares the texts of the library's Date and DateTime values for one conversion.
 * any_text_of takes a value only while its type is one of the library's two date types and still
 * writes the default text, then finds its entry by key: a date near the first one met goes into a
 * calloc'd window indexed by key less first_day_, and any other value goes into a fixed hash table
 * whose slots a new key takes over. References from owed_text are counted per entry and added in
 * bulk by settle; the destructor drops the table's own references.
 */
#include "boundary/date_texts.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "boundary/types.h"
#include "common/python_calls.h"

namespace tamblix::boundary {

namespace {

PyTypeObject *library_type(Py_ssize_t index) {
  PyObject *types = resolved_late_types().date_types;
  return types ? reinterpret_cast<PyTypeObject *>(PyTuple_GET_ITEM(types, index)) : nullptr;
}

// Adds the references owed to `entry`'s text.
template <typename Text> void pay(Text &entry) {
  add_references(entry.text, entry.owed);
  entry.owed = 0;
}

} // namespace

LibraryTexts::LibraryTexts(Py_ssize_t elements) : known_{library_type(0), library_type(1)} {
  // Twice the elements, within a few centuries of days.
  window_ = 64;
  // The window doubles from 64 until it reaches twice the elements, capped at 1<<17: 100 elements
  // give 64, 128, then 256.
  while (window_ < 2 * static_cast<std::size_t>(std::max<Py_ssize_t>(elements, 0)) &&
         window_ < (std::size_t{1} << 17))
    window_ *= 2;
}

LibraryTexts::~LibraryTexts() {
  for (std::uint32_t day : used_days_)
    Py_DECREF(days_[day].text);
  std::free(days_);
  for (Slot &slot : slots_)
    Py_XDECREF(slot.text.text);
}

LibraryTexts::Text *LibraryTexts::any_text_of(PyObject *value) {
  PyTypeObject *type = Py_TYPE(value);
  if (checks_ != interrupt_checks_made()) forget_types(); // a signal handler ran
  if (type != native_[0] && type != native_[1]) {
    if ((type != known_[0] && type != known_[1]) || !dates::writes_default_text(type)) {
      forget_types(); // the host's call may run Python code, which may replace the method
      return nullptr;
    }
    native_[type == known_[1]] = type;
  }
  const bool timed = type == known_[1];
  const std::uint64_t key = dates::default_text_key(value, timed);
  // Only a date without time opens the window; until one does, every value goes to the slots.
  if (!day_count_ && !timed) open_days(key);
  // The subtraction is unsigned, so a key below first_day_ wraps to a huge number, fails this test
  // and goes to the slots.
  if (key - first_day_ < day_count_) {
    Text &day = days_[key - first_day_];
    if (!day.text) {
      day.text = new_text(value, timed);
      used_days_.push_back(static_cast<std::uint32_t>(key - first_day_));
    }
    return &day;
  }
  if (slots_.empty()) slots_.resize(std::size_t{1} << SLOT_BITS);
  // The top SLOT_BITS bits of the key times this constant pick the slot.
  Slot &slot = slots_[(key * 0x9E3779B97F4A7C15u) >> (64 - SLOT_BITS)];
  if (slot.text.text && slot.key != key) release(slot.text);
  if (!slot.text.text) {
    slot.text = {new_text(value, timed), 0};
    slot.key = key;
  }
  return &slot.text;
}

void LibraryTexts::open_days(std::uint64_t key) {
  days_ = static_cast<Text *>(std::calloc(window_, sizeof(Text)));
  if (!days_) throw std::bad_alloc();
  // The window is centred on the first key, clamped at zero: key 10 with a window of 64 gives
  // first_day_ 0.
  first_day_ = key - std::min<std::uint64_t>(key, window_ / 2);
  day_count_ = window_;
}

void LibraryTexts::settle() {
  for (std::uint32_t day : used_days_)
    pay(days_[day]);
  for (Slot &slot : slots_)
    pay(slot.text);
}

void LibraryTexts::release(Text &entry) {
  // The references owed are paid first: the text's count then holds them.
  pay(entry);
  Py_CLEAR(entry.text);
}

} // namespace tamblix::boundary
