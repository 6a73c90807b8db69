#include "boundary/text_index.h"

#include <new>

#include <nanobind/nanobind.h>

#include "common/interrupts.h"
#include "common/utf8.h"

namespace tamblix::boundary {

namespace {

constexpr std::uint64_t POSITION_MASK = 0xffffffffu;

// Whether a filled slot holds `wanted`, whose hash is `bits`.
bool same_text(std::uint64_t entry, std::uint64_t bits, const std::string_view *texts,
               std::string_view wanted) {
  return (entry & ~POSITION_MASK) == (bits & ~POSITION_MASK) &&
         texts[(entry & POSITION_MASK) - 1] == wanted;
}

} // namespace

void TextIndex::assign(const std::string_view *texts, std::size_t count) {
  if (count >= POSITION_MASK) throw std::bad_alloc(); // more names than a formula can hold
  std::size_t size = 2;
  while (size < 2 * count) // at most half full: probes stay short
    size *= 2;
  // Sized by the names' uses, repeats among them: cleared with polls.
  UnfilledVector<std::uint64_t> slots(size);
  polled_steps(static_cast<std::int64_t>(size), READS_PER_UNIT,
               [&](std::int64_t slot) { slots[static_cast<std::size_t>(slot)] = 0; });
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < count; ++i) {
    poll_interrupts();
    if (i > 0 && texts[i] == texts[i - 1]) continue; // a name used again at once
    const Py_hash_t hash = PyObject_Hash(str_of(texts[i]).ptr());
    if (hash == -1) throw nanobind::python_error();
    const auto bits = static_cast<std::uint64_t>(hash);
    std::size_t slot = bits & mask;
    // A text met before (a name used again) keeps its first slot: repeats
    // cost no longer probes.
    while (slots[slot] != 0 && !same_text(slots[slot], bits, texts, texts[i]))
      slot = (slot + 1) & mask;
    if (slots[slot] == 0) slots[slot] = (bits & ~POSITION_MASK) | (i + 1);
  }
  texts_ = texts;
  slots_ = std::move(slots);
}

bool TextIndex::contains(Py_hash_t hash, std::string_view wanted) const {
  if (slots_.empty()) return false;
  const auto bits = static_cast<std::uint64_t>(hash);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = bits & mask; slots_[slot] != 0; slot = (slot + 1) & mask)
    if (same_text(slots_[slot], bits, texts_, wanted)) return true;
  return false;
}

} // namespace tamblix::boundary
