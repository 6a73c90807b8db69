#include "boundary/date_texts.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "boundary/types.h"

namespace tamblix::boundary {

namespace {

PyTypeObject *library_type(Py_ssize_t index) {
  PyObject *types = resolved_late_types().date_types;
  return types ? reinterpret_cast<PyTypeObject *>(PyTuple_GET_ITEM(types, index)) : nullptr;
}

// Adds the references owed to `entry`'s text.  Under the GIL, one addition
// to the count does what as many increments would.
template <typename Text> void pay(Text &entry) {
  if (entry.owed) Py_SET_REFCNT(entry.text, Py_REFCNT(entry.text) + entry.owed);
  entry.owed = 0;
}

} // namespace

LibraryTexts::LibraryTexts() : known_{library_type(0), library_type(1)} {}

LibraryTexts::~LibraryTexts() {
  for (Text *day : used_days_)
    Py_DECREF(day->text);
  for (Text *block : blocks_)
    std::free(block);
  for (Slot &slot : slots_)
    Py_XDECREF(slot.text.text);
}

void LibraryTexts::open_days(std::uint64_t key) {
  first_day_ = key - std::min<std::uint64_t>(key, WINDOW_DAYS / 2);
  day_count_ = WINDOW_DAYS;
}

LibraryTexts::Text *LibraryTexts::new_block() {
  auto *block = static_cast<Text *>(std::calloc(BLOCK_DAYS, sizeof(Text)));
  if (!block) throw std::bad_alloc();
  return block;
}

void LibraryTexts::settle() {
  for (Text *day : used_days_)
    pay(*day);
  for (Slot &slot : slots_)
    pay(slot.text);
}

void LibraryTexts::grow() {
  std::vector<Slot> old =
      std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(64, 2 * slots_.size())));
  shift_ = 64 - __builtin_ctzll(slots_.size());
  for (Slot &slot : old) {
    if (!slot.text.text) continue;
    std::size_t index = index_of(slot.key);
    while (slots_[index].text.text)
      index = (index + 1) & (slots_.size() - 1);
    slots_[index] = slot;
  }
}

} // namespace tamblix::boundary
