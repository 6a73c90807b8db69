#include "boundary/text_index.h"

#include <new>

#include <nanobind/nanobind.h>

#include "common/interrupts.h"
#include "common/utf8.h"

namespace tamblix::boundary {

namespace {

constexpr std::uint64_t POSITION_MASK = 0xffffffffu;

} // namespace

void TextIndex::assign(const std::string_view *texts, std::size_t count) {
  if (count >= POSITION_MASK) throw std::bad_alloc(); // more names than a formula can hold
  std::size_t size = 2;
  while (size < 2 * count) // at most half full: probes stay short
    size *= 2;
  std::vector<std::uint64_t> slots(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < count; ++i) {
    poll_interrupts();
    const Py_hash_t hash = PyObject_Hash(str_of(texts[i]).ptr());
    if (hash == -1) throw nanobind::python_error();
    const auto bits = static_cast<std::uint64_t>(hash);
    std::size_t slot = bits & mask;
    while (slots[slot] != 0)
      slot = (slot + 1) & mask;
    slots[slot] = (bits & ~POSITION_MASK) | (i + 1);
  }
  texts_ = texts;
  slots_ = std::move(slots);
}

bool TextIndex::contains(Py_hash_t hash, std::string_view wanted) const {
  if (slots_.empty()) return false;
  const auto bits = static_cast<std::uint64_t>(hash);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = bits & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const std::uint64_t entry = slots_[slot];
    if ((entry & ~POSITION_MASK) == (bits & ~POSITION_MASK) &&
        texts_[(entry & POSITION_MASK) - 1] == wanted)
      return true;
  }
  return false;
}

} // namespace tamblix::boundary
