// The engine's keyed tables (common/keyed_table.h) with a hash that sends every key
// to one of a few slots, so that the tests reach the ordered route that a probe past
// its bound moves a table to; the keyed hash of bytes under a key of the test's; and
// the comparison of keys of one hash.
#include <cstdint>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/vector.h>

#include "common/keyed_table.h"

namespace nb = nanobind;

namespace {

// How many distinct hashes the keys get (1: every key the same).
std::uint64_t spread = 1;

struct CollidingHash {
  std::uint64_t operator()(std::uint64_t key) const { return key % spread; }
  std::uint64_t operator()(const std::string &key) const { return key.size() % spread; }
};

// Each key's group number, numbered by first appearance, as group_by numbers labels.
template <class Key> std::vector<std::int64_t> group_numbers(const std::vector<Key> &keys) {
  tamblix::KeyedTable<Key, std::int64_t, CollidingHash> table;
  std::int64_t groups = 0;
  std::vector<std::int64_t> numbers;
  for (const Key &key : keys) {
    const auto [kept, added] = table.insert(key, groups + 1);
    groups += added;
    numbers.push_back(kept - 1);
  }
  return numbers;
}

// Whether each query is one of the members, and whether each member was new.
template <class Key>
std::pair<std::vector<bool>, std::vector<bool>> membership(const std::vector<Key> &members,
                                                           const std::vector<Key> &queries) {
  tamblix::KeyedSet<Key, CollidingHash> set;
  std::vector<bool> added, found;
  for (const Key &member : members)
    added.push_back(set.insert(member));
  for (const Key &query : queries)
    found.push_back(set.contains(query));
  return {found, added};
}

} // namespace

void define_colliding_tables(nb::module_ &m) {
  m.def("set_colliding_spread", [](std::uint64_t s) { spread = s; });
  m.def("colliding_group_numbers", &group_numbers<std::uint64_t>);
  m.def("colliding_group_numbers_of_texts", &group_numbers<std::string>);
  m.def("colliding_membership", &membership<std::uint64_t>);
  m.def("colliding_membership_of_texts", &membership<std::string>);
  m.def("keyed_bytes_hash", [](nb::bytes data, std::uint64_t first, std::uint64_t second) {
    return tamblix::keyed_bytes_hash(data.c_str(), data.size(), {first, second});
  });
  // Keys of one size, as the tables compare those of one hash.
  m.def("same_bytes", [](nb::bytes a, nb::bytes b) {
    if (a.size() != b.size()) throw nb::value_error("keys of one size only");
    return tamblix::same_bytes(a.c_str(), b.c_str(), a.size());
  });
}
