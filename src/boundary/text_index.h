// A set of texts, looked up by the host's hash of a text in one flat table: a
// lookup of a str whose hash the host already holds (every dict key's) costs,
// as a rule, one probe and one comparison, however many texts there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <Python.h>

#include "common/unfilled_vector.h"

namespace tamblix::boundary {

class TextIndex {
public:
  // Indexes `texts`, UTF-8 as formula texts are (the views must outlive the
  // index).  Makes each one a str for its hash; polls for interrupts
  // (common/interrupts.h); on an interrupt the index is left as it was.
  void assign(const std::string_view *texts, std::size_t count);
  void clear() {
    texts_ = nullptr;
    slots_.clear();
  }
  // Whether `wanted` (UTF-8) is among the texts; `hash` is the host's hash of
  // the same text as a str.
  bool contains(Py_hash_t hash, std::string_view wanted) const;

private:
  const std::string_view *texts_ = nullptr;
  // Per slot: 0 when empty, otherwise the upper half of the text's hash and
  // its position in texts_ plus one in the lower half.
  UnfilledVector<std::uint64_t> slots_;
};

} // namespace tamblix::boundary
