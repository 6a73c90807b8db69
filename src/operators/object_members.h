// The members of a one-dimensional object array of plain values, as the
// host's set of its entries holds them: an exact int, float or bool is a
// number, an exact str a text, and None (or an empty slot) equals neither.
// Such entries hash and compare without running Python code, and a number
// never equals a text, so membership among them is answered over the numbers
// or over the texts alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/keyed_hash.h"
#include "common/numpy.h"
#include "operators/member_numbers.h"

namespace tamblix::operators {

// The texts of an object array's members, widened to code points in one room
// of ours.
class MemberTexts {
public:
  npy_intp size() const { return static_cast<npy_intp>(ends_.size()); }
  // The most bytes a text holds, which a step that hashes one reads at most.
  std::size_t width_bytes() const { return longest_ * sizeof(char32_t); }
  HashedText operator[](npy_intp i) const {
    const std::size_t start = i ? ends_[i - 1] : 0;
    return {points_.data() + start, ends_[i] - start, key_};
  }

  // Adds a str's code points; false when the room would pass `limit` code
  // points in all.
  bool add(PyObject *str, std::size_t limit);

private:
  std::u32string points_;
  std::vector<std::size_t> ends_;
  std::size_t longest_ = 0;
  const HashKey &key_ = process_hash_key();
};

// What is gathered of the members.
enum class MemberKind { numbers, texts };

struct ObjectMembers {
  std::optional<Numbers> numbers; // when numbers are wanted
  MemberTexts texts;              // when texts are wanted
};

// The members of `arr` of the kind wanted (the others are only looked at),
// read with polls, the array looked at again after each.  Nothing for an array
// of any other shape or entry (whose hash or equality may run Python code),
// an int beyond 64 bits (or beyond 2**53 beside a float: their equality as
// doubles would not be the host's), texts of more code points than a room of
// ours should take, or an array changed by code that a poll ran.
std::optional<ObjectMembers> object_members(PyArrayObject *arr, MemberKind kind);

} // namespace tamblix::operators
