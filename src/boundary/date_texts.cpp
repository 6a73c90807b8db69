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

void LibraryTexts::open_days(std::uint64_t key) {
  days_ = static_cast<Text *>(std::calloc(window_, sizeof(Text)));
  if (!days_) throw std::bad_alloc();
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
